/*
 * Opens and reads regular files, reporting failures as error numbers that FileErrorText turns into
 * text and the Fail functions into exceptions. ReadRegularFile gets its descriptor from
 * OpenRegularFile, and TFileDescriptor closes it on each early return.
 */
#include "foundation/file_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "morvex/errors.h"
#include "morvex/text.h"

namespace morvex {

TFileDescriptor::~TFileDescriptor() {
  if (FFd >= 0) ::close(FFd);
}

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
  if (this != &other) {
    if (FFd >= 0) ::close(FFd);
    FFd = other.Release();
  }
  return *this;
}

// FFd becomes -1 before the result is known, so the destructor does not close the same number
// again after a failure, when it may already belong to another file.
bool TFileDescriptor::Close() { return ::close(std::exchange(FFd, -1)) == 0; }

std::string FileErrorText(int err) {
  if (err == kNotRegularFile) return std::string(u8"не является обычным файлом"_w);
  return SysErrorMessage(err);
}

int OpenRegularFile(const std::filesystem::path& path, int flags, struct stat& st, int& err) {
  // Errors below are copied from errno before this object's destructor runs, since its close could
  // change errno.
  TFileDescriptor fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    err = errno;
    return -1;
  }
  // Examines the open descriptor rather than the path, so the file checked is the file that will
  // be read even if the path is replaced meanwhile.
  if (::fstat(fd.Get(), &st) != 0) {
    err = errno;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    err = kNotRegularFile;
    return -1;
  }
  // A regular file never blocks anyway; the mode goes so that the descriptor is an ordinary one.
  const int status = ::fcntl(fd.Get(), F_GETFL);
  if (status < 0 || ::fcntl(fd.Get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    err = errno;
    return -1;
  }
  return fd.Release();
}

int ReadRegularFile(const std::filesystem::path& path, int64_t max_size, std::string& bytes,
                    int64_t& size) {
  struct stat st;
  int err = 0;
  TFileDescriptor fd(OpenRegularFile(path, O_RDONLY, st, err));
  if (fd.Get() < 0) return err;
  size = st.st_size;
  // Refuses a large file before memory is reserved; `bytes` is then unchanged, while a later
  // failure leaves in it what was read so far.
  if (size > max_size) return EFBIG;
  bytes.clear();
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Counted before appending, so `bytes` never exceeds `max_size` when the file grows. With a
    // limit of 100000, a second full read makes 131072 and gives EFBIG with 65536 bytes kept.
    size = static_cast<int64_t>(bytes.size()) + n;
    if (size > max_size) return EFBIG;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

void FailOpenFile(std::string_view file_name, int err) {
  throw EOSError(Format(u8"Не могу открыть файл \"%s\": %s"_w, {file_name, FileErrorText(err)}));
}

void FailFileTooLarge(std::string_view file_name, int64_t size) {
  throw EOSError(
      Format(u8"Файл \"%s\" слишком велик (%d байт)"_w, {file_name, static_cast<long long>(size)}));
}

}  // namespace morvex
