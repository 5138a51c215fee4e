#include "tables/dic_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "foundation/file_open.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "tables/archive_library.h"

namespace morvex {

namespace fs = std::filesystem;

namespace {

fs::path FsPath(std::string_view name) { return fs::path(Win1251ToUtf8(name)); }
std::string PathText(const fs::path& path) { return Utf8ToWin1251(path.string()); }

class TArchiveReader {
 public:
  TArchiveReader() : FLib(ArchiveLibrary()), FArchive(FLib.ReadNew()) {
    FLib.ReadSupportFormatTar(FArchive);
    FLib.ReadSupportFormatZip(FArchive);
    FLib.ReadSupportFilterGzip(FArchive);
    FLib.ReadSupportFilterBzip2(FArchive);
    FLib.ReadSupportFilterXz(FArchive);
  }
  ~TArchiveReader() { FLib.ReadFree(FArchive); }
  TArchiveReader(const TArchiveReader&) = delete;
  TArchiveReader& operator=(const TArchiveReader&) = delete;

  archive* Get() const { return FArchive; }

 private:
  const TArchiveLibrary& FLib;
  archive* FArchive;
};

[[noreturn]] void FailWrite(std::string_view what, const fs::path& path, int err) {
  throw EOSError(Format(what, {PathText(path), SysErrorMessage(err)}));
}

[[noreturn]] void FailDamaged(std::string_view package, archive* a) {
  const char* error = ArchiveLibrary().ErrorString(a);
  throw EMorvexError(Format(u8"Пакет \"%s\" поврежден: %s"_w,
                            {package, Utf8ToWin1251(error ? error : "unknown error")}));
}

void LogRefused(std::string_view package, std::string_view entry, std::string_view reason) {
  LogMsgFmt(kLogFailure, u8"Пакет \"%s\": элемент \"%s\" пропущен: %s"_w,
            {package, Utf8ToWin1251(entry), reason});
}

// The entry's path made plain and relative ("./a//b/" -> "a/b"; empty for the folder itself),
// or false when it would leave the folder: an absolute path or a ".." part.
bool PlainRelativePath(std::string_view name, fs::path& relative) {
  if (name.empty() || name.front() == '/') return false;
  relative.clear();
  while (!name.empty()) {
    size_t end = name.find('/');
    std::string_view part = name.substr(0, end);
    name = end == std::string_view::npos ? std::string_view() : name.substr(end + 1);
    if (part == "..") return false;
    if (!part.empty() && part != ".") relative /= part;
  }
  return true;
}

// True when a part of `relative` already stands in `folder` as a symbolic link, through which
// a write could land anywhere. The parts beyond the first missing one are made by us.
bool PassesThroughLink(const fs::path& folder, const fs::path& relative) {
  fs::path path = folder;
  for (const fs::path& part : relative) {
    path /= part;
    std::error_code ec;
    fs::file_status status = fs::symlink_status(path, ec);
    if (fs::is_symlink(status)) return true;
    if (!fs::exists(status)) return false;
  }
  return false;
}

// One unpacking of a package: it writes every file under a temporary name beside its place and
// renames them all into place only when the whole package has been read within its limit. When
// it fails before, it removes the temporary files and the folders it made, so that nothing of
// a package is left that was not unpacked whole.
class TUnpacking {
 public:
  TUnpacking(std::string_view package, fs::path root, int64_t max_unpacked)
      : FPackage(package), FRoot(std::move(root)), FLimit(max_unpacked) {}
  ~TUnpacking();
  TUnpacking(const TUnpacking&) = delete;
  TUnpacking& operator=(const TUnpacking&) = delete;

  const fs::path& Root() const { return FRoot; }
  // Makes `path` with every missing folder above it.
  void MakeFolder(const fs::path& path);
  // Counts an entry (every entry weighs as much as a tar header, so that millions of empty
  // ones count too) and the size its header declares, failing past the limit.
  void CountEntry(int64_t declared_size);
  // Writes the current entry's data for `target`.
  void WriteEntryData(archive* a, const fs::path& target);
  // Puts every file written into place.
  void Commit();

 private:
  static constexpr int64_t kEntryWeight = 512;
  void Count(int64_t bytes);

  std::string FPackage;
  fs::path FRoot;
  int64_t FLimit;
  int64_t FTotal = 0;
  std::vector<fs::path> FMadeFolders;
  // The temporary file of each target, in the order first written.
  std::vector<std::pair<fs::path, fs::path>> FPending;
  bool FCommitted = false;
};

TUnpacking::~TUnpacking() {
  if (FCommitted) return;
  for (const auto& [target, part] : FPending) ::unlink(part.c_str());
  for (auto it = FMadeFolders.rbegin(); it != FMadeFolders.rend(); ++it) ::rmdir(it->c_str());
}

void TUnpacking::MakeFolder(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec) || path.empty()) return;
  MakeFolder(path.parent_path());
  if (::mkdir(path.c_str(), 0777) == 0) {
    FMadeFolders.push_back(path);
    return;
  }
  if (errno != EEXIST || !fs::is_directory(path, ec))
    FailWrite(u8"Не могу создать папку \"%s\": %s"_w, path, errno == EEXIST ? ENOTDIR : errno);
}

void TUnpacking::Count(int64_t bytes) {
  FTotal += bytes;
  if (FTotal > FLimit)
    throw EMorvexError(
        Format(u8"Пакет \"%s\" распаковывается больше чем в %d байт; предел "
               u8"поднимает атрибут max-unpacked-size"_w,
               {FPackage, static_cast<long long>(FLimit)}));
}

void TUnpacking::CountEntry(int64_t declared_size) {
  Count(kEntryWeight);
  // What the header promises is checked before a byte is written; what the data holds is
  // counted as it comes, whatever the header said.
  if (declared_size > FLimit - FTotal) Count(declared_size);
}

void TUnpacking::WriteEntryData(archive* a, const fs::path& target) {
  static constexpr std::string_view kCannotWrite = u8"Не могу записать файл \"%s\": %s"_w;
  auto pending = std::find_if(FPending.begin(), FPending.end(),
                              [&](const auto& p) { return p.first == target; });
  // A name the package holds twice: the later entry's data wins, as it would on disk.
  fs::path part = pending != FPending.end() ? pending->second : fs::path();
  TFileDescriptor fd;
  if (pending != FPending.end()) {
    fd = TFileDescriptor(::open(part.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  } else {
    // A name of its own, which no entry of the package can have taken.
    for (int n = 0; fd.Get() < 0; ++n) {
      part = target;
      part += ".part" + std::to_string(n);
      fd = TFileDescriptor(
          ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
      if (fd.Get() < 0 && errno != EEXIST) FailWrite(kCannotWrite, target, errno);
    }
    FPending.emplace_back(target, part);
  }
  if (fd.Get() < 0) FailWrite(kCannotWrite, target, errno);
  char buffer[65536];
  for (;;) {
    la_ssize_t n = ArchiveLibrary().ReadData(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) FailDamaged(FPackage, a);
    Count(n);
    for (la_ssize_t done = 0; done < n;) {
      ssize_t written = ::write(fd.Get(), buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) FailWrite(kCannotWrite, target, errno);
      done += written;
    }
  }
  if (!fd.Close()) FailWrite(kCannotWrite, target, errno);
}

void TUnpacking::Commit() {
  for (const auto& [target, part] : FPending) {
    std::error_code ec;
    fs::rename(part, target, ec);
    if (ec) FailWrite(u8"Не могу записать файл \"%s\": %s"_w, target, ec.value());
  }
  FCommitted = true;
}

}  // namespace

std::string DicPath(std::string_view package) { return std::string(package) + ".d"; }

std::string NormalDir(std::string_view dir) {
  std::string result(dir);
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

bool IsRegularFile(std::string_view file_name) {
  std::error_code ec;
  return fs::is_regular_file(FsPath(file_name), ec);
}

int64_t DefaultUnpackLimit(int64_t package_size) {
  return std::min(kMaxUnpackedSize, kMaxUnpackRatio * package_size);
}

bool ExtractPackage(std::string_view package, std::string_view folder,
                    std::vector<std::string>& files, std::optional<int64_t> max_unpacked) {
  files.clear();
  const fs::path package_path = FsPath(package);
  struct stat st;
  int err = 0;
  TFileDescriptor fd(OpenRegularFile(package_path, O_RDONLY, st, err));
  if (fd.Get() < 0) FailOpenFile(PathText(package_path), err);

  const TArchiveLibrary& lib = ArchiveLibrary();
  TArchiveReader reader;
  archive* a = reader.Get();
  // Opening reads the start of the file and recognises the format, or finds none.
  if (lib.ReadOpenFd(a, fd.Get(), 65536) != ARCHIVE_OK) return false;

  TUnpacking unpacking(package, FsPath(folder),
                       max_unpacked.value_or(DefaultUnpackLimit(st.st_size)));
  unpacking.MakeFolder(unpacking.Root());
  std::vector<std::string> written;
  for (;;) {
    archive_entry* entry = nullptr;
    int r = lib.ReadNextHeader(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) FailDamaged(package, a);

    const char* utf8 = lib.EntryPathnameUtf8(entry);
    if (!utf8) utf8 = lib.EntryPathname(entry);
    const std::string_view name = utf8 ? utf8 : "";
    const mode_t type = lib.EntryFiletype(entry);
    const bool is_folder = type == AE_IFDIR;
    unpacking.CountEntry(lib.EntrySizeIsSet(entry) ? lib.EntrySize(entry) : 0);
    if ((type != AE_IFREG && !is_folder) || lib.EntryHardlink(entry)) {
      LogRefused(package, name, u8"не файл и не папка"_w);
      continue;
    }
    fs::path relative;
    if (!PlainRelativePath(name, relative) || PassesThroughLink(unpacking.Root(), relative)) {
      LogRefused(package, name, u8"путь выходит за папку словаря"_w);
      continue;
    }
    if (relative.empty()) continue;  // the folder itself
    const fs::path target = unpacking.Root() / relative;
    if (is_folder) {
      unpacking.MakeFolder(target);
      continue;
    }
    unpacking.MakeFolder(target.parent_path());
    unpacking.WriteEntryData(a, target);
    written.push_back(PathText(relative));
  }
  unpacking.Commit();
  files = std::move(written);
  return true;
}

}  // namespace morvex
