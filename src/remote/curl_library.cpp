#include "remote/curl_library.h"

#include <dlfcn.h>

#include <string>

#include "remote/http_transport.h"

namespace morvex {

namespace {

// The soname of libcurl's ABI, the same since libcurl 7.16.
constexpr const char* kCurlSoname = "libcurl.so.4";

// The library as loaded, or the loader's message of why it is not.
struct TLoadedCurl {
  TCurlLibrary Functions{};
  std::string Failure;
};

template <class TFunction>
bool Resolve(void* handle, const char* name, TFunction& function, std::string& failure) {
  function = reinterpret_cast<TFunction>(dlsym(handle, name));
  if (!function) failure = std::string("libcurl: ") + name + " not found in " + kCurlSoname;
  return function != nullptr;
}

TLoadedCurl Load() {
  TLoadedCurl loaded;
  // Kept local to the library: libcurl's names do not become the process's.
  void* handle = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    loaded.Failure = std::string("libcurl: ") + (why ? why : kCurlSoname);
    return loaded;
  }
  TCurlLibrary& f = loaded.Functions;
  std::string& failure = loaded.Failure;
  CURLcode (*global_init)(long) = nullptr;
  if (!Resolve(handle, "curl_global_init", global_init, failure) ||
      !Resolve(handle, "curl_easy_init", f.EasyInit, failure) ||
      !Resolve(handle, "curl_easy_setopt", f.EasySetopt, failure) ||
      !Resolve(handle, "curl_easy_perform", f.EasyPerform, failure) ||
      !Resolve(handle, "curl_easy_getinfo", f.EasyGetinfo, failure) ||
      !Resolve(handle, "curl_easy_cleanup", f.EasyCleanup, failure) ||
      !Resolve(handle, "curl_easy_strerror", f.EasyStrerror, failure) ||
      !Resolve(handle, "curl_slist_append", f.SlistAppend, failure) ||
      !Resolve(handle, "curl_slist_free_all", f.SlistFreeAll, failure))
    return loaded;
  global_init(CURL_GLOBAL_DEFAULT);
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
