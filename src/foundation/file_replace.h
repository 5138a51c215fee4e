// Replacing a whole file so that a reader sees the old file or the new one, never half of one.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

namespace morvex {

// Writes `bytes` to a temporary file beside `file` (a file-system path), flushes it to disk
// and renames it over `file`. With `private_folders`, missing folders of the path are created
// first, each readable by the user only (mode 0700), and the file is the user's only (0600);
// otherwise the file gets mode 0644. Returns 0, or the errno of the step that failed, the
// temporary file then removed and `file` untouched.
int ReplaceFile(const std::filesystem::path& file, std::string_view bytes, bool private_folders);

// An exclusive lock for a read-modify-replace of `file` by several processes at once: an
// advisory lock (flock) on the lock file "<file>.lock" beside it, which is made when missing
// (with `private_folders`, the folders too, as ReplaceFile makes them; the lock file is then
// the user's only) and never removed, held until the object goes. Without it, of two processes
// that read the file at once, the one that writes last loses the other's change.
class TReplaceLock {
 public:
  // How long a lock that another process holds is waited for.
  static constexpr std::chrono::milliseconds kWait{10000};

  // Takes the lock, waiting at most `wait`. Fails with EOSError "Не могу заблокировать файл
  // \"<lock file>\": <system message>", or ending in "файл занят другим процессом дольше <n>
  // мс" when the wait ran out. The file name reaches messages as Windows-1251.
  explicit TReplaceLock(const std::filesystem::path& file, bool private_folders,
                        std::chrono::milliseconds wait = kWait);
  ~TReplaceLock();
  TReplaceLock(const TReplaceLock&) = delete;
  TReplaceLock& operator=(const TReplaceLock&) = delete;

 private:
  int FFd = -1;
};

}  // namespace morvex
