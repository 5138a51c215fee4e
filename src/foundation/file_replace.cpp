#include "foundation/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace morvex {

namespace fs = std::filesystem;

namespace {

int MakeFolders(const fs::path& folder) {
  if (folder.empty()) return 0;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return 0;
  if (int err = MakeFolders(folder.parent_path())) return err;
  return ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST ? errno : 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

}  // namespace

int ReplaceFile(const fs::path& file, std::string_view bytes, bool private_folders) {
  if (private_folders) {
    if (int err = MakeFolders(file.parent_path())) return err;
  }
  std::string temp = file.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  int err = 0;
  if (!private_folders && ::fchmod(fd, 0644) != 0) err = errno;
  if (!err) err = WriteAll(fd, bytes);
  if (!err && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
  if (err) ::unlink(temp.c_str());
  return err;
}

}  // namespace morvex
