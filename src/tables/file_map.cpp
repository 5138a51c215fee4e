/*
 * Gives the tables two ways into a file: TFileMapView maps the whole of it read-only, and
 * TPostFile reads and writes through a locked descriptor of its own. Both are opened through
 * OpenRegularFile and keep their offsets within a 32-bit size. The view raises exceptions on
 * failure, while the post file hands errno values back to its caller.
 */
#include "tables/file_map.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "foundation/file_open.h"
#include "morvex/errors.h"
#include "morvex/text.h"

MX_UNIT("UFileMap");

namespace morvex {

namespace {

// FSize is an int32_t, so this bound keeps the cast to it exact.
constexpr int64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

class TPostFile final : public IPostFile {
 public:
  explicit TPostFile(int fd) : FFd(fd) {}
  ~TPostFile() override { ::close(FFd); }  // also drops the lock

  // Makes no system call, because pread and pwrite are given FPos each time. Position 2147483647
  // is still accepted; 2147483648 gives EFBIG.
  int Seek(int64_t position) override {
    if (position < 0) return EINVAL;
    if (position > kMaxFileSize) return EFBIG;
    FPos = position;
    return 0;
  }

  int Size(int64_t& size) override {
    struct stat st;
    if (::fstat(FFd, &st) != 0) return errno;
    size = st.st_size;
    return 0;
  }

  int Read(void* buffer, size_t len, size_t& done) override {
    done = 0;
    ssize_t n = ::pread(FFd, buffer, len, FPos);
    if (n < 0) return errno;
    done = static_cast<size_t>(n);
    FPos += n;
    return 0;
  }

  int Write(const void* buffer, size_t len) override {
    const char* p = static_cast<const char*>(buffer);
    while (len > 0) {
      // If 60 of 100 bytes go out at position 500, the next turn writes the remaining 40 at 560.
      ssize_t n = ::pwrite(FFd, p, len, FPos);
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      // Without this a write that makes no progress would loop forever.
      if (n == 0) return ENOSPC;
      p += n;
      len -= static_cast<size_t>(n);
      FPos += n;
    }
    return 0;
  }

 private:
  int FFd;
  int64_t FPos = 0;
};

}  // namespace

TFileMapView::TFileMapView(std::string file_name) : FFileName(std::move(file_name)) {
  struct stat st;
  int err = 0;
  TFileDescriptor fd(OpenRegularFile(Win1251ToUtf8(FFileName), O_RDONLY, st, err));
  if (fd.Get() < 0) FailOpenFile(FFileName, err);
  if (st.st_size > kMaxFileSize) FailFileTooLarge(FFileName, st.st_size);
  // Stored before the early return for an empty file, since Unchanged compares them for that file
  // too.
  FDevice = st.st_dev;
  FInode = st.st_ino;
  // mmap refuses a length of 0; an empty file simply has no bytes to access.
  if (st.st_size == 0) return;
  void* data = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.Get(), 0);
  if (data == MAP_FAILED) FailOpenFile(FFileName, errno);
  FData = data;
  FSize = static_cast<int32_t>(st.st_size);
  FRange = std::make_unique<TMappedRange>(FData, static_cast<size_t>(FSize), FFileName);
}

TFileMapView::~TFileMapView() {
  // Members are destroyed only after this body, so without the reset the range would still be
  // listed when its addresses are unmapped and free for another mapping.
  FRange.reset();
  if (FData) ::munmap(FData, static_cast<size_t>(FSize));
}

const char* TFileMapView::Access(int64_t offset, int64_t len) const {
  MX_ASSERT(CanAccess(offset, len));
  return FData ? static_cast<const char*>(FData) + offset : nullptr;
}

bool TFileMapView::Unchanged() const {
  // Opened as the constructor opens it, so that a file that can no longer be read is not taken
  // for unchanged.
  struct stat st;
  int err = 0;
  TFileDescriptor fd(OpenRegularFile(Win1251ToUtf8(FFileName), O_RDONLY, st, err));
  return fd.Get() >= 0 && st.st_dev == FDevice && st.st_ino == FInode && st.st_size == FSize;
}

std::unique_ptr<IPostFile> OpenPostFile(const std::string& file_name, int& err) {
  struct stat st;
  TFileDescriptor fd(OpenRegularFile(Win1251ToUtf8(file_name), O_RDWR, st, err));
  if (fd.Get() < 0) return nullptr;
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
    err = errno;
    return nullptr;
  }
  // TPostFile closes the descriptor from here on; closing it here as well would drop the lock.
  return std::make_unique<TPostFile>(fd.Release());
}

}  // namespace morvex
