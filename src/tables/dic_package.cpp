#include "tables/dic_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "foundation/file_open.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"

namespace morvex {

namespace fs = std::filesystem;

namespace {

fs::path FsPath(std::string_view name) { return fs::path(Win1251ToUtf8(name)); }
std::string PathText(const fs::path& path) { return Utf8ToWin1251(path.string()); }

class TArchiveReader {
 public:
  TArchiveReader() : FArchive(archive_read_new()) {
    archive_read_support_format_tar(FArchive);
    archive_read_support_format_zip(FArchive);
    archive_read_support_filter_gzip(FArchive);
    archive_read_support_filter_bzip2(FArchive);
    archive_read_support_filter_xz(FArchive);
  }
  ~TArchiveReader() { archive_read_free(FArchive); }
  TArchiveReader(const TArchiveReader&) = delete;
  TArchiveReader& operator=(const TArchiveReader&) = delete;

  archive* Get() const { return FArchive; }

 private:
  archive* FArchive;
};

[[noreturn]] void FailWrite(std::string_view what, const fs::path& path, int err) {
  throw EOSError(Format(what, {PathText(path), SysErrorMessage(err)}));
}

[[noreturn]] void FailDamaged(std::string_view package, archive* a) {
  const char* error = archive_error_string(a);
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

void MakeFolder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) FailWrite(u8"Не могу создать папку \"%s\": %s"_w, path, ec.value());
}

// Removes a temporary file unless it was renamed into place.
class TTemporaryFile {
 public:
  explicit TTemporaryFile(fs::path path) : FPath(std::move(path)) {}
  ~TTemporaryFile() {
    if (!FKept) ::unlink(FPath.c_str());
  }
  TTemporaryFile(const TTemporaryFile&) = delete;
  TTemporaryFile& operator=(const TTemporaryFile&) = delete;

  const fs::path& Path() const { return FPath; }
  void Keep() { FKept = true; }

 private:
  fs::path FPath;
  bool FKept = false;
};

// Writes the current entry's data to `target` through a temporary file beside it.
void WriteEntryData(std::string_view package, archive* a, const fs::path& target) {
  static constexpr std::string_view kCannotWrite = u8"Не могу записать файл \"%s\": %s"_w;
  fs::path part_path = target;
  part_path += ".part";
  TFileDescriptor fd(
      ::open(part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.Get() < 0) FailWrite(kCannotWrite, target, errno);
  TTemporaryFile part(std::move(part_path));
  char buffer[65536];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) FailDamaged(package, a);
    for (la_ssize_t done = 0; done < n;) {
      ssize_t written = ::write(fd.Get(), buffer + done, static_cast<size_t>(n - done));
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) FailWrite(kCannotWrite, target, errno);
      done += written;
    }
  }
  if (!fd.Close()) FailWrite(kCannotWrite, target, errno);
  std::error_code ec;
  fs::rename(part.Path(), target, ec);
  if (ec) FailWrite(kCannotWrite, target, ec.value());
  part.Keep();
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

bool ExtractPackage(std::string_view package, std::string_view folder,
                    std::vector<std::string>& files) {
  files.clear();
  const fs::path package_path = FsPath(package);
  struct stat st;
  int err = 0;
  TFileDescriptor fd(OpenRegularFile(package_path, O_RDONLY, st, err));
  if (fd.Get() < 0) FailOpenFile(PathText(package_path), err);

  TArchiveReader reader;
  archive* a = reader.Get();
  // Opening reads the start of the file and recognises the format, or finds none.
  if (archive_read_open_fd(a, fd.Get(), 65536) != ARCHIVE_OK) return false;

  const fs::path root = FsPath(folder);
  MakeFolder(root);
  for (;;) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(a, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) FailDamaged(package, a);

    const char* utf8 = archive_entry_pathname_utf8(entry);
    if (!utf8) utf8 = archive_entry_pathname(entry);
    const std::string_view name = utf8 ? utf8 : "";
    const mode_t type = archive_entry_filetype(entry);
    const bool is_folder = type == AE_IFDIR;
    if ((type != AE_IFREG && !is_folder) || archive_entry_hardlink(entry)) {
      LogRefused(package, name, u8"не файл и не папка"_w);
      continue;
    }
    fs::path relative;
    if (!PlainRelativePath(name, relative) || PassesThroughLink(root, relative)) {
      LogRefused(package, name, u8"путь выходит за папку словаря"_w);
      continue;
    }
    if (relative.empty()) continue;  // the folder itself
    const fs::path target = root / relative;
    if (is_folder) {
      MakeFolder(target);
      continue;
    }
    MakeFolder(target.parent_path());
    WriteEntryData(package, a, target);
    files.push_back(PathText(relative));
  }
  return true;
}

}  // namespace morvex
