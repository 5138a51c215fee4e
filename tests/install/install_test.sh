#!/usr/bin/env bash
# install_test.sh BUILD_DIR CXX [PYTHON]: the installed library as a user meets it, two ways.
# - `cmake --install --prefix`: client.cpp built against that tree only, through find_package
#   and through pkg-config with the variables doc/library.md names for such a prefix, and run;
#   libmorvex.so exports the public names and nothing of its inside; the installed mxview runs;
#   with PYTHON (the interpreter the module was built for), the installed module reads a view.
# - The Debian packages of cpack (when dpkg-deb and dpkg-shlibdeps are there): each holds what
#   it should, stripped, with its dependencies; lintian, when installed, reports no error and
#   no warning that doc/packages.md does not list. Unpacked into a scratch root, they give the
#   first program of doc/library.md, built from that page against the root with CMake and with
#   pkg-config, and run; the programs, the service's options and the module work from there.
set -euo pipefail
build=$1
cxx=$2
python=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")

fail() {
  echo "install_test: $*" >&2
  exit 1
}

# build_client SOURCE_FOLDER OUT TREE: the program of SOURCE_FOLDER (its CMakeLists.txt and one
# .cpp) built against the installed TREE (a prefix) twice: OUT/cmake/<name> through
# find_package, OUT/<name> through pkg-config's compiler line, with the variables a prefix of
# one's own needs.
build_client() {
  local folder=$1 out=$2 tree=$3 name cpp
  cpp=$(find "$folder" -maxdepth 1 -name '*.cpp' | head -n1)
  name=$(basename "$cpp" .cpp)
  CMAKE_PREFIX_PATH=$tree cmake -S "$folder" -B "$out/cmake" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/cmake" >/dev/null
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 -O1 "$cpp" -o "$out/$name" \
    $(PKG_CONFIG_PATH=$tree/$libdir/pkgconfig pkg-config --cflags --libs morvex)
}

# check_python SITE TREE: the module of SITE imports with the library of TREE, not the build's,
# and opens a view.
check_python() {
  [ -f "$1/morvex/__init__.py" ] || fail "the Python module is not in $1"
  (cd "$work" && PYTHONPATH=$1 PYTHONDONTWRITEBYTECODE=1 "$python" - "$1" "$2" <<'PY'
import sys
import morvex
site, tree = sys.argv[1:]
assert morvex.__file__.startswith(site), morvex.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libmorvex.so" in line}
assert libraries and all(lib.startswith(tree) for lib in libraries), libraries
assert len(morvex.open('<morvex class="MX.Morvex"/>')) == 0
PY
  )
}

# --- cmake --install --prefix ----------------------------------------------------------------

cmake --install "$build" --prefix "$prefix" >/dev/null

# The library exports the C entry points, the names of namespace morvex and their type
# information, and no implementation class or template code of the standard library.
lib=$(find "$prefix/$libdir" -name 'libmorvex.so.*.*.*' | head -n1)
[ -n "$lib" ] || fail "the library is not in $prefix/$libdir"
exports=$(nm -DC --defined-only "$lib" | cut -d' ' -f3-)
for name in DllGetClassObject MorvexGetFactory 'morvex::MorvexFactory()' \
  'typeinfo for morvex::EMorvexError' 'typeinfo for morvex::EConvertError'; do
  grep -qxF "$name" <<<"$exports" || fail "$name is not exported"
done
stray=$(grep -vE '^(Dll|Morvex)[A-Za-z]*$|^((typeinfo( name)?|vtable|VTT) for |(non-)?virtual thunk to )?morvex::' <<<"$exports" || true)
inner=$(grep -E 'morvex::(TMorvex|TDBFTable|TXMLTable|TMorvexFactory|server::)' <<<"$exports" || true)
if [ -n "$stray$inner" ]; then
  echo "install_test: libmorvex.so exports what is no public name:" >&2
  printf '%s\n%s\n' "$stray" "$inner" | sed '/^$/d' | head -n 20 >&2
  exit 1
fi

mkdir "$work/client"
build_client "$here" "$work/client" "$prefix"
"$work/client/cmake/client"
LD_LIBRARY_PATH=$prefix/$libdir "$work/client/client"
# The installed programs find their library beside them.
"$prefix/bin/mxview" --version
"$prefix/bin/mxserve" --version
if [ -n "$python" ]; then
  check_python "$(dirname "$(dirname "$(find "$prefix" -path '*/morvex/__init__.py')")")" "$prefix"
fi

# --- The Debian packages ---------------------------------------------------------------------

if ! command -v dpkg-deb >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  echo "install_test: dpkg-deb or dpkg-shlibdeps is missing; the packages are not tried"
  exit 0
fi
(cd "$build" && cpack -B "$work/deb" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$libdir" = "lib/$multiarch" ] || fail "the library goes to $libdir, not lib/$multiarch"
usrlib=./usr/lib/$multiarch

# Package -> what it must hold; the library's package holds nothing else.
declare -A holds=(
  [libmorvex0]="$usrlib/libmorvex.so.0 $usrlib/libmorvex.so.$version"
  [libmorvex-dev]="./usr/include/morvex/interfaces.h $usrlib/libmorvex.so $usrlib/libmorvex_client.a
    $usrlib/cmake/morvex/morvexConfig.cmake $usrlib/pkgconfig/morvex.pc $usrlib/pkgconfig/morvex-client.pc"
  [morvex-tools]="./usr/bin/mxview ./usr/bin/mxserve ./usr/share/man/man1/mxview.1.gz
    ./usr/share/man/man1/mxserve.1.gz ./usr/lib/systemd/system/mxserve.service ./etc/default/mxserve"
  [morvex-doc]="./usr/share/doc/morvex/README.md ./usr/share/doc/morvex/doc/library.md"
  [libmorvex0-dbgsym]="" [morvex-tools-dbgsym]=""
)
if [ -n "$python" ]; then
  holds[python3-morvex]="./usr/lib/python3/dist-packages/morvex/__init__.py"
  holds[python3-morvex-dbgsym]=""
fi
for package in "${!holds[@]}"; do
  file=$(find "$work/deb" -maxdepth 1 -name "${package}_${version}_*.*deb")
  [ -n "$file" ] || fail "cpack made no package $package"
  contents=$(dpkg-deb -c "$file" | awk '{print $6}')
  case $package in
    *-dbgsym) wanted="./usr/share/doc/$package ./usr/lib/debug/.build-id/" ;;
    *) wanted="./usr/share/doc/$package/copyright ./usr/share/doc/$package/changelog.gz" ;;
  esac
  for path in ${holds[$package]} $wanted; do
    grep -q "^$path" <<<"$contents" || fail "$package lacks $path"
  done
done
contents=$(dpkg-deb -c "$(find "$work/deb" -maxdepth 1 -name "libmorvex0_${version}_*.deb")" |
  awk '$1 !~ /^d/ {print $6}')
extra=$(grep -vE "^($usrlib/libmorvex\.so\.[0-9.]+|\./usr/share/doc/libmorvex0/.*)$" <<<"$contents" || true)
[ -z "$extra" ] || fail "libmorvex0 holds more than the library: $extra"
declare -A depends=([libmorvex0]=libxml2 [libmorvex-dev]="libmorvex0 (= $version)"
  [morvex-tools]=libmicrohttpd [python3-morvex]=python3)
for package in "${!depends[@]}"; do
  file=$(find "$work/deb" -maxdepth 1 -name "${package}_${version}_*.deb")
  [ -z "$file" ] && [ "$package" = python3-morvex ] && continue
  dpkg-deb -f "$file" Depends | grep -qF "${depends[$package]}" ||
    fail "$package does not depend on ${depends[$package]}"
done

if command -v lintian >/dev/null; then
  report=$(lintian --tag-display-limit 0 "$work"/deb/*.deb "$work"/deb/*.ddeb 2>&1 |
    grep -v 'running with root privileges' || true)
  grep '^E:' <<<"$report" >&2 && fail "lintian reports errors"
  for tag in $(sed -n 's/^W: [^:]*: \([a-z0-9.+-]*\).*/\1/p' <<<"$report" | sort -u); do
    grep -qF "\`$tag\`" "$source/doc/packages.md" ||
      fail "lintian warns $tag, which doc/packages.md does not list: $(grep -F " $tag" <<<"$report")"
  done
else
  echo "install_test: lintian is not installed; the packages are not checked by it"
fi

root=$work/root
for deb in "$work"/deb/*.deb; do dpkg-deb -x "$deb" "$root"; done
for binary in "$root/$usrlib/libmorvex.so.$version" "$root/usr/bin/mxview" "$root/usr/bin/mxserve"; do
  readelf -S "$binary" | grep -q '\.debug_info' && fail "$binary is not stripped"
done
zcat "$root/usr/share/doc/libmorvex0/changelog.gz" | head -n1 | grep -qF "morvex ($version)" ||
  fail "cmake/debian/changelog has no entry for $version"

# The first program of doc/library.md, from the page, against the packages' tree.
mkdir -p "$work/first"
awk '/^## A first program/ {on = 1} on && /^```cpp$/ {code = 1; next} code && /^```$/ {exit}
     code {print}' "$source/doc/library.md" >"$work/first/first_program.cpp"
awk '/^## A first program/ {on = 1} on && /^```cmake$/ {code = 1; next} code && /^```$/ {exit}
     code {print}' "$source/doc/library.md" >"$work/first/CMakeLists.txt"
build_client "$work/first" "$work/first" "$root/usr"
mkdir -p "$work/улицы"
cat >"$work/улицы/вид.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<morvex class="MX.Morvex">
  <table class="MX.XMLTable">
    <fields><field name="id"/><field name="street"/></fields>
    <records><record id="1" street="Ленина"/><record id="2" street="Ёлочная"/></records>
  </table>
</morvex>
XML
# The one built with CMake has the library's folder as its run path; the other is told it.
for program in "$work/first/cmake/first_program" "$work/first/first_program"; do
  [ "$program" = "$work/first/first_program" ] && export LD_LIBRARY_PATH=$root/$usrlib
  out=$("$program" "$work/улицы/вид.xml")
  [ "$out" = $'Ленина\nЁлочная' ] || fail "$program printed: $out"
  status=0
  err=$("$program" "$work/nosuch.xml" 2>&1) || status=$?
  [ $status -eq 1 ] && [[ $err == "first_program: Не могу открыть файл \"$work/nosuch.xml\""* ]] ||
    fail "$program on a missing file: status $status, $err"
done
unset LD_LIBRARY_PATH

[ "$("$root/usr/bin/mxview" --version)" = "mxview $version" ] || fail "mxview --version"
[ "$("$root/usr/bin/mxserve" --version)" = "mxserve $version" ] || fail "mxserve --version"
# The service's options make a command line that mxserve takes (--help: parsed, not run).
(
  set -a
  # shellcheck disable=SC1091
  . "$root/etc/default/mxserve"
  # shellcheck disable=SC2086
  "$root/usr/bin/mxserve" $MXSERVE_OPTIONS --help >/dev/null
) || fail "mxserve does not take the options of /etc/default/mxserve"
if command -v systemd-analyze >/dev/null; then
  complaints=$(systemd-analyze verify --man=no "$root/usr/lib/systemd/system/mxserve.service" 2>&1 |
    grep -v 'Command /usr/bin/mxserve is not executable' || true)
  [ -z "$complaints" ] || fail "systemd-analyze verify mxserve.service: $complaints"
fi
if [ -n "$python" ]; then
  check_python "$root/usr/lib/python3/dist-packages" "$root"
fi
echo "install_test: ok"
