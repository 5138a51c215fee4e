/*
 * Fills a table of libarchive function pointers at run time; ArchiveLibrary passes Resolve to
 * LibraryFunctions together with the file to load and the name for messages.
 */
#include "tables/archive_library.h"

#include "foundation/shared_library.h"
#include "morvex/errors.h"

namespace morvex {

namespace {

// The && chain stops at the first name that is not found and leaves the pointers after it unset,
// so the table is usable only when the whole chain succeeds. C symbols carry no type: each
// pointer's signature in TArchiveLibrary must agree with libarchive's own declaration.
void Resolve(TSharedLibrary& lib, TArchiveLibrary& f) {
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
}

}  // namespace

const TArchiveLibrary& ArchiveLibrary() {
  return LibraryFunctions<EMorvexError>("libarchive.so.13", "libarchive", Resolve);
}

}  // namespace morvex
