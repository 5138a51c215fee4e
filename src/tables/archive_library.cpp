#include "tables/archive_library.h"

#include <dlfcn.h>

#include <string>

#include "morvex/errors.h"

namespace morvex {

namespace {

constexpr const char* kArchiveSoname = "libarchive.so.13";

// The library as loaded, or the loader's message of why it is not.
struct TLoadedArchive {
  TArchiveLibrary Functions{};
  std::string Failure;
};

template <class TFunction>
bool Resolve(void* handle, const char* name, TFunction& function, std::string& failure) {
  function = reinterpret_cast<TFunction>(dlsym(handle, name));
  if (!function) failure = std::string("libarchive: ") + name + " not found in " + kArchiveSoname;
  return function != nullptr;
}

TLoadedArchive Load() {
  TLoadedArchive loaded;
  // Kept local to the library: libarchive's names do not become the process's.
  void* handle = dlopen(kArchiveSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    loaded.Failure = std::string("libarchive: ") + (why ? why : kArchiveSoname);
    return loaded;
  }
  TArchiveLibrary& f = loaded.Functions;
  std::string& failure = loaded.Failure;
  Resolve(handle, "archive_read_new", f.ReadNew, failure) &&
      Resolve(handle, "archive_read_support_format_tar", f.ReadSupportFormatTar, failure) &&
      Resolve(handle, "archive_read_support_format_zip", f.ReadSupportFormatZip, failure) &&
      Resolve(handle, "archive_read_support_filter_gzip", f.ReadSupportFilterGzip, failure) &&
      Resolve(handle, "archive_read_support_filter_bzip2", f.ReadSupportFilterBzip2, failure) &&
      Resolve(handle, "archive_read_support_filter_xz", f.ReadSupportFilterXz, failure) &&
      Resolve(handle, "archive_read_open_fd", f.ReadOpenFd, failure) &&
      Resolve(handle, "archive_read_next_header", f.ReadNextHeader, failure) &&
      Resolve(handle, "archive_read_data", f.ReadData, failure) &&
      Resolve(handle, "archive_read_free", f.ReadFree, failure) &&
      Resolve(handle, "archive_error_string", f.ErrorString, failure) &&
      Resolve(handle, "archive_entry_pathname_utf8", f.EntryPathnameUtf8, failure) &&
      Resolve(handle, "archive_entry_pathname", f.EntryPathname, failure) &&
      Resolve(handle, "archive_entry_filetype", f.EntryFiletype, failure) &&
      Resolve(handle, "archive_entry_size_is_set", f.EntrySizeIsSet, failure) &&
      Resolve(handle, "archive_entry_size", f.EntrySize, failure) &&
      Resolve(handle, "archive_entry_hardlink", f.EntryHardlink, failure);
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
