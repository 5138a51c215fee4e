#include "tables/archive_library.h"

#include <string>

#include "foundation/shared_library.h"
#include "morvex/errors.h"

namespace morvex {

namespace {

// The library as loaded, or the loader's message of why it is not.
struct TLoadedArchive {
  TArchiveLibrary Functions{};
  std::string Failure;
};

TLoadedArchive Load() {
  TLoadedArchive loaded;
  TSharedLibrary lib("libarchive.so.13", "libarchive");
  TArchiveLibrary& f = loaded.Functions;
  lib.Resolve("archive_read_new", f.ReadNew) &&
      lib.Resolve("archive_read_support_format_tar", f.ReadSupportFormatTar) &&
      lib.Resolve("archive_read_support_format_zip", f.ReadSupportFormatZip) &&
      lib.Resolve("archive_read_support_filter_gzip", f.ReadSupportFilterGzip) &&
      lib.Resolve("archive_read_support_filter_bzip2", f.ReadSupportFilterBzip2) &&
      lib.Resolve("archive_read_support_filter_xz", f.ReadSupportFilterXz) &&
      lib.Resolve("archive_read_open_fd", f.ReadOpenFd) &&
      lib.Resolve("archive_read_next_header", f.ReadNextHeader) &&
      lib.Resolve("archive_read_data", f.ReadData) &&
      lib.Resolve("archive_read_free", f.ReadFree) &&
      lib.Resolve("archive_error_string", f.ErrorString) &&
      lib.Resolve("archive_entry_pathname_utf8", f.EntryPathnameUtf8) &&
      lib.Resolve("archive_entry_pathname", f.EntryPathname) &&
      lib.Resolve("archive_entry_filetype", f.EntryFiletype) &&
      lib.Resolve("archive_entry_size_is_set", f.EntrySizeIsSet) &&
      lib.Resolve("archive_entry_size", f.EntrySize) &&
      lib.Resolve("archive_entry_hardlink", f.EntryHardlink);
  loaded.Failure = lib.Failure();
  return loaded;
}

}  // namespace

const TArchiveLibrary& ArchiveLibrary() {
  // Initialised once, by the first caller, whatever thread it runs on.
  static const TLoadedArchive loaded = Load();
  if (!loaded.Failure.empty()) throw EMorvexError(loaded.Failure);
  return loaded.Functions;
}

}  // namespace morvex
