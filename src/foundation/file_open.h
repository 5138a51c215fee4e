// Opening the files the library reads: regular files only, and never a wait.
//
// A FIFO blocks `open` until a writer comes, a terminal blocks `read`, a device such as
// /dev/zero never ends. So every file the library reads (data files, limit index files,
// definitions, the settings storage, the registry file, packages) is opened with O_NONBLOCK,
// examined, and refused unless it is a regular file, before a byte of it is read.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace morvex {

// Closes a descriptor on every way out of a scope.
class TFileDescriptor {
 public:
  explicit TFileDescriptor(int fd = -1) : FFd(fd) {}
  ~TFileDescriptor();
  TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;

  int Get() const { return FFd; }
  // Hands the descriptor over; the object no longer closes it.
  int Release() { return std::exchange(FFd, -1); }
  // Closes now, so that a failing close is seen; false with errno set.
  bool Close();

 private:
  int FFd;
};

// The error of a file that exists but is no regular file (a folder, a FIFO, a device, a
// socket). No errno has this value.
inline constexpr int kNotRegularFile = -1;

// The text of an error of these routines, Windows-1251: "не является обычным файлом" for
// kNotRegularFile, the system's message (SysErrorMessage) for an errno.
std::string FileErrorText(int err);

// Opens `path` with `flags` (O_RDONLY or O_RDWR; O_CLOEXEC and, while opening, O_NONBLOCK are
// added) and examines it. A regular file gives its descriptor, in blocking mode again, and
// `st`; anything else gives -1 and `err`: the errno of the step that failed, or
// kNotRegularFile (the descriptor then closed again).
int OpenRegularFile(const std::filesystem::path& path, int flags, struct stat& st, int& err);

// Reads the whole of the regular file `path` into `bytes`. Returns 0, or the error: as
// OpenRegularFile gives it, an errno of reading, or EFBIG when the file holds more than
// `max_size` bytes (also when it grows past that while it is read); `size` then tells the
// size found.
int ReadRegularFile(const std::filesystem::path& path, int64_t max_size, std::string& bytes,
                    int64_t& size);

// Fails with EOSError "Не могу открыть файл \"<file_name>\": <FileErrorText(err)>";
// `file_name` is Windows-1251.
[[noreturn]] void FailOpenFile(std::string_view file_name, int err);
// Fails with EOSError "Файл \"<file_name>\" слишком велик (<size> байт)".
[[noreturn]] void FailFileTooLarge(std::string_view file_name, int64_t size);

}  // namespace morvex
