// File access of the file tables: a read-only mapping that lives as long as the table, and the
// short-lived file that a post writes through.
//
// The two are separate descriptors of one file. The mapping is shared, so it shows what the
// writer puts into the file at once; only its length is fixed when it is made, and a table
// that wants to see records appended behind that length maps the file anew.
//
// File names are Windows-1251 narrow text, as every text of the library; they reach the file
// system as UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tables/mapped_ranges.h"

namespace morvex {

// The whole of one file, mapped read-only. Closed by destroying it.
//
// The view guards every access against the length it mapped. It cannot guard against a file
// that another process cuts shorter while it is mapped: the bytes behind the new end must not
// be touched (the system stops the process with SIGBUS), which is why the tables map anew at
// Refresh and never read beyond what the new mapping holds. Its range is listed for the SIGBUS
// guard of morvex/mapped_files.h, which turns such a fault into a message naming the file.
class TFileMapView {
 public:
  // Opens `file_name` and maps all of it. A file that cannot be opened or examined fails with
  // EOSError "Не могу открыть файл \"<name>\": <system message>", one that is no regular file
  // (a FIFO, a device, a folder) with the same message ending in "не является обычным файлом",
  // never waiting for it; a file of 2 GiB or more fails with EOSError "Файл \"<name>\" слишком
  // велик (<size> байт)". An empty file opens with nothing mapped: Size() is 0 and no range is
  // accessible.
  explicit TFileMapView(std::string file_name);
  ~TFileMapView();
  TFileMapView(const TFileMapView&) = delete;
  TFileMapView& operator=(const TFileMapView&) = delete;

  // The name the view was opened with, as given.
  const std::string& FileName() const { return FFileName; }
  // The file's size in bytes when it was mapped.
  int32_t Size() const { return FSize; }
  // Whether the `len` bytes at `offset` lie inside the mapping; false for negative arguments.
  bool CanAccess(int64_t offset, int64_t len) const {
    return offset >= 0 && len >= 0 && offset <= FSize - len;
  }
  // The mapped bytes at `offset`; requires CanAccess(offset, len) (assertion failure
  // otherwise). The pointer is valid while the view lives.
  const char* Access(int64_t offset, int64_t len) const;
  // Whether FileName() still opens the very file mapped (same device and inode) at the size
  // mapped, so that a new mapping would show the same bytes as this one. False when the file
  // cannot be opened or examined, has been replaced (by a rename, say) or changed its size.
  bool Unchanged() const;

 private:
  std::string FFileName;
  int32_t FSize = 0;
  void* FData = nullptr;  // none for an empty file
  uint64_t FDevice = 0;
  uint64_t FInode = 0;
  std::unique_ptr<TMappedRange> FRange;  // while FData is mapped
};

// The file a post writes through: open for reading and writing and locked against every other
// writer for as long as the object lives; destroying it closes the file and drops the lock.
// Reads and writes happen at a current position that Seek sets and they advance.
//
// Each call reports 0 for success or the errno of the failure.
class IPostFile {
 public:
  virtual ~IPostFile() = default;
  // Sets the position. Positions outside 0 to 2^31 - 1 (beyond what a table can map) fail
  // with EINVAL (negative) or EFBIG.
  virtual int Seek(int64_t position) = 0;
  // The file's size now, which another process may have changed since the table mapped it.
  virtual int Size(int64_t& size) = 0;
  // Reads up to `len` bytes; `done` tells how many came (fewer at the end of the file).
  virtual int Read(void* buffer, size_t len, size_t& done) = 0;
  // Writes all `len` bytes, normally in one system call; a write that stops short is
  // continued, so that a failure reports the system's reason (EFBIG, ENOSPC, ...).
  virtual int Write(const void* buffer, size_t len) = 0;
};

// Opens a post file: `err` is set and the result empty when it cannot be opened.
using TPostFileOpener =
    std::function<std::unique_ptr<IPostFile>(const std::string& file_name, int& err)>;

// The real opener: an existing regular file only (none is created; anything else gives
// kNotRegularFile of foundation/file_open.h), for reading and writing, then an exclusive
// advisory lock (flock) taken without waiting, so that a file that another writer holds fails
// with EWOULDBLOCK. Readers are not locked out.
std::unique_ptr<IPostFile> OpenPostFile(const std::string& file_name, int& err);

}  // namespace morvex
