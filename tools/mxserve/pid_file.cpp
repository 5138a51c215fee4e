#include "pid_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mxserve {

namespace {

[[noreturn]] void Fail(const std::string& path, int error) {
  throw std::runtime_error("--pid-file: cannot write " + path + ": " + std::strerror(error));
}

}  // namespace

TPidFile::TPidFile(std::string path)
    : FPath(std::move(path)), FText(std::to_string(::getpid()) + "\n") {
  const int fd = ::open(FPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) Fail(FPath, errno);
  const ssize_t written = ::write(fd, FText.data(), FText.size());
  int error = written < 0 ? errno : written != static_cast<ssize_t>(FText.size()) ? ENOSPC : 0;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(FPath.c_str());
    Fail(FPath, error);
  }
}

TPidFile::~TPidFile() {
  const int fd = ::open(FPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  char text[32];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n == static_cast<ssize_t>(FText.size()) && FText.compare(0, FText.size(), text, n) == 0)
    ::unlink(FPath.c_str());
}

}  // namespace mxserve
