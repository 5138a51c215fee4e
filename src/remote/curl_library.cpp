#include "remote/curl_library.h"

#include "foundation/shared_library.h"
#include "remote/http_transport.h"

namespace morvex {

namespace {

void Resolve(TSharedLibrary& lib, TCurlLibrary& f) {
  CURLcode (*global_init)(long) = nullptr;
  if (lib.Resolve("curl_global_init", global_init) && lib.Resolve("curl_easy_init", f.EasyInit) &&
      lib.Resolve("curl_easy_setopt", f.EasySetopt) &&
      lib.Resolve("curl_easy_perform", f.EasyPerform) &&
      lib.Resolve("curl_easy_getinfo", f.EasyGetinfo) &&
      lib.Resolve("curl_easy_cleanup", f.EasyCleanup) &&
      lib.Resolve("curl_easy_strerror", f.EasyStrerror) &&
      lib.Resolve("curl_slist_append", f.SlistAppend) &&
      lib.Resolve("curl_slist_free_all", f.SlistFreeAll))
    global_init(CURL_GLOBAL_DEFAULT);
}

}  // namespace

const TCurlLibrary& CurlLibrary() {
  // The soname of libcurl's ABI, the same since libcurl 7.16.
  return LibraryFunctions<ESocketError>("libcurl.so.4", "libcurl", Resolve);
}

}  // namespace morvex
