#include "remote/curl_library.h"

#include <string>

#include "foundation/shared_library.h"
#include "remote/http_transport.h"

namespace morvex {

namespace {

// The library as loaded, or the loader's message of why it is not.
struct TLoadedCurl {
  TCurlLibrary Functions{};
  std::string Failure;
};

TLoadedCurl Load() {
  TLoadedCurl loaded;
  // The soname of libcurl's ABI, the same since libcurl 7.16.
  TSharedLibrary lib("libcurl.so.4", "libcurl");
  TCurlLibrary& f = loaded.Functions;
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
  loaded.Failure = lib.Failure();
  return loaded;
}

}  // namespace

const TCurlLibrary& CurlLibrary() {
  // Initialised once, by the first caller, whatever thread it runs on.
  static const TLoadedCurl loaded = Load();
  if (!loaded.Failure.empty()) throw ESocketError(loaded.Failure);
  return loaded.Functions;
}

}  // namespace morvex
