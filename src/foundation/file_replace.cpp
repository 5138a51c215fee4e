/*
 * Replaces files through a temporary file and a rename, and provides the lock that keeps
 * read-modify-replace cycles apart. ReplaceFile does not take the lock itself: a caller that
 * changes existing content holds a TReplaceLock from before its read until ReplaceFile has
 * returned. Both create private folders through MakeFolders.
 */
#include "foundation/file_replace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "morvex/errors.h"
#include "morvex/text.h"

namespace morvex {

namespace fs = std::filesystem;

namespace {

// Creates parents first; the recursion ends at an existing folder or at the empty parent of a
// relative path. EEXIST is accepted because another process may create the folder between the
// check and mkdir.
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
    // Treated as a full disk, since retrying a write that makes no progress could loop forever.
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
  // The same folder means the same file system, which rename needs. mkstemp replaces the X's with
  // a unique ending and creates the file with mode 0600, so only the non-private case changes the
  // mode.
  std::string temp = file.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno;
  int err = 0;
  if (!private_folders && ::fchmod(fd, 0644) != 0) err = errno;
  if (!err) err = WriteAll(fd, bytes);
  // Must come before the rename: otherwise a crash could leave the final name on a file whose data
  // never reached the disk.
  if (!err && ::fsync(fd) != 0) err = errno;
  // Closes after a failure too, but `err` keeps the first error.
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(temp.c_str(), file.c_str()) != 0) err = errno;
  if (err) ::unlink(temp.c_str());
  return err;
}

TReplaceLock::TReplaceLock(const fs::path& file, bool private_folders,
                           std::chrono::milliseconds wait) {
  // The lock is taken on a separate file because ReplaceFile puts a new inode under the name of
  // `file`, and a lock on the old inode would no longer exclude anyone who opens the new one.
  fs::path lock_file = file;
  lock_file += ".lock";
  auto fail = [&](const std::string& why) {
    throw EOSError(Format(u8"Не могу заблокировать файл \"%s\": %s"_w,
                          {Utf8ToWin1251(lock_file.string()), why}));
  };
  if (private_folders)
    if (int err = MakeFolders(file.parent_path())) fail(SysErrorMessage(err));
  FFd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
               private_folders ? 0600 : 0644);
  if (FFd < 0) fail(SysErrorMessage(errno));
  // Polled rather than waited for in flock, so that the wait has a bound; the pauses grow from
  // a millisecond, as a lock is mostly held for one write of a small file.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // The pauses run 1, 2, 4, 8, 16, 32, then 50 ms, so the wait may overrun the deadline by about
  // one pause. A `wait` of zero still makes one attempt.
  std::chrono::milliseconds pause{1};
  while (::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err == EINTR) continue;
    // The descriptor is closed by hand before `fail` throws, because the destructor does not run
    // for an object whose constructor failed.
    if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      ::close(FFd);
      fail(err == EWOULDBLOCK ? Format(u8"файл занят другим процессом дольше %d мс"_w,
                                       {static_cast<long long>(wait.count())})
                              : SysErrorMessage(err));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

TReplaceLock::~TReplaceLock() { ::close(FFd); }  // also drops the lock

}  // namespace morvex
