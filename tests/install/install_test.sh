#!/usr/bin/env bash
# install_test.sh BUILD_DIR CXX [PYTHON]: installs the build into a fresh prefix, builds
# client.cpp against the installed tree only, once through find_package (CMake) and once
# through pkg-config, runs both, and runs the installed mxview; with PYTHON (the interpreter the
# Python package was built for), imports the installed package and reads a view through it.
# Also checks that libmorvex.so exports the public names and nothing of its inside, and that
# cpack makes the Debian package.
set -euo pipefail
build=$1
cxx=$2
python=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# The library exports the C entry points, the names of namespace morvex and their type
# information, and no implementation class or template code of the standard library.
lib=$(find "$prefix" -name 'libmorvex.so.*.*.*' | head -n1)
exports=$(nm -DC --defined-only "$lib" | cut -d' ' -f3-)
for name in DllGetClassObject MorvexGetFactory 'morvex::MorvexFactory()' \
  'typeinfo for morvex::EMorvexError' 'typeinfo for morvex::EConvertError'; do
  grep -qxF "$name" <<<"$exports" || { echo "install_test: $name is not exported" >&2; exit 1; }
done
stray=$(grep -vE '^(Dll|Morvex)[A-Za-z]*$|^((typeinfo( name)?|vtable|VTT) for |(non-)?virtual thunk to )?morvex::' <<<"$exports" || true)
inner=$(grep -E 'morvex::(TMorvex|TDBFTable|TXMLTable|TMorvexFactory|server::)' <<<"$exports" || true)
if [ -n "$stray$inner" ]; then
  echo "install_test: libmorvex.so exports what is no public name:" >&2
  printf '%s\n%s\n' "$stray" "$inner" | sed '/^$/d' | head -n 20 >&2
  exit 1
fi

# With CMake: find_package(morvex CONFIG) and morvex::morvex.
cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/cmake" >/dev/null
"$work/cmake/client"

# With pkg-config: the compiler line a Makefile would have.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
"$cxx" -std=c++20 -O1 "$here/client.cpp" -o "$work/client" $(pkg-config --cflags --libs morvex) \
  -Wl,-rpath,"$(pkg-config --variable=libdir morvex)"
"$work/client"

# The installed front end finds its library beside it.
"$prefix/bin/mxview" --version

# The installed Python package imports with the installed library, not the build's.
if [ -n "$python" ]; then
  init=$(find "$prefix" -path '*/dist-packages/morvex/__init__.py' | head -n1)
  [ -n "$init" ] || { echo "install_test: the Python package is not installed" >&2; exit 1; }
  site=$(dirname "$(dirname "$init")")
  (cd "$work" && PYTHONPATH=$site PYTHONDONTWRITEBYTECODE=1 "$python" - "$site" "$prefix" <<'PY'
import sys
import morvex
site, prefix = sys.argv[1:]
assert morvex.__file__.startswith(site), morvex.__file__
with open("/proc/self/maps") as maps:
    libraries = {line.split()[-1] for line in maps if "libmorvex.so" in line}
assert libraries and all(lib.startswith(prefix) for lib in libraries), libraries
assert len(morvex.open('<morvex class="MX.Morvex"/>')) == 0
PY
  )
fi

# The Debian package holds the same tree under /usr and depends on the libraries it links.
if command -v dpkg-deb >/dev/null && command -v dpkg-shlibdeps >/dev/null; then
  (cd "$build" && cpack -B "$work/deb" >/dev/null)
  deb=$(find "$work/deb" -maxdepth 1 -name 'morvex_*.deb' | head -n1)
  contents=$(dpkg-deb -c "$deb")
  for path in ./usr/lib/libmorvex.so.0 ./usr/bin/mxview ./usr/include/morvex/interfaces.h \
    ./usr/lib/cmake/morvex/morvexConfig.cmake ./usr/lib/pkgconfig/morvex.pc; do
    grep -qF " $path" <<<"$contents" || { echo "install_test: the package lacks $path" >&2; exit 1; }
  done
  if [ -n "$python" ]; then
    grep -qE ' \./usr/lib/python3\.[0-9]+/dist-packages/morvex/__init__\.py$' <<<"$contents" ||
      { echo "install_test: the package lacks the Python package" >&2; exit 1; }
  fi
  dpkg-deb -f "$deb" Depends | grep -q libxml2 ||
    { echo "install_test: the package does not depend on libxml2" >&2; exit 1; }
fi
