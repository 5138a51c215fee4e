// libarchive, loaded when the first dictionary package is unpacked rather than when the
// library is: a process that reads no package (most of them) does not pay for loading it and
// what it pulls in (its compression and ACL libraries), most of a millisecond of every start.
#pragma once

#include <archive.h>
#include <archive_entry.h>

namespace morvex {

// The functions of libarchive's reading interface that the package reader calls.
struct TArchiveLibrary {
  archive* (*ReadNew)();
  int (*ReadSupportFormatTar)(archive*);
  int (*ReadSupportFormatZip)(archive*);
  int (*ReadSupportFilterGzip)(archive*);
  int (*ReadSupportFilterBzip2)(archive*);
  int (*ReadSupportFilterXz)(archive*);
  int (*ReadOpenFd)(archive*, int, size_t);
  int (*ReadNextHeader)(archive*, archive_entry**);
  la_ssize_t (*ReadData)(archive*, void*, size_t);
  int (*ReadFree)(archive*);
  const char* (*ErrorString)(archive*);
  const char* (*EntryPathnameUtf8)(archive_entry*);
  const char* (*EntryPathname)(archive_entry*);
  __LA_MODE_T (*EntryFiletype)(archive_entry*);
  int (*EntrySizeIsSet)(archive_entry*);
  la_int64_t (*EntrySize)(archive_entry*);
  const char* (*EntryHardlink)(archive_entry*);
};

// Loads libarchive (its ABI 13, "libarchive.so.13") on the first call; it stays loaded for the
// life of the process. A libarchive that cannot be loaded, or that lacks one of the functions,
// fails this call and every later one with EMorvexError "libarchive: <the loader's message>".
const TArchiveLibrary& ArchiveLibrary();

}  // namespace morvex
