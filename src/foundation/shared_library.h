// A library the library loads on first use rather than links (libcurl, libarchive, PCRE2), so
// that a process that never needs it does not pay for loading it at every start.
#pragma once

#include <string>

namespace morvex {

// Loads the library `soname` (dlopen, its names kept local to it) and resolves its functions by
// name. The library stays loaded for the life of the process.
class TSharedLibrary {
 public:
  // `prefix` starts every failure text ("libcurl: ...").
  TSharedLibrary(const char* soname, const char* prefix);

  // Sets `function` to the library's function `name`; false, with Failure() telling why, when
  // the library is not loaded or lacks it.
  template <class TFunction>
  bool Resolve(const char* name, TFunction& function) {
    function = reinterpret_cast<TFunction>(Symbol(name));
    return function != nullptr;
  }
  // Empty while every step succeeded; otherwise "<prefix>: <the loader's message>" of the first
  // step that failed.
  const std::string& Failure() const { return FFailure; }

 private:
  void* Symbol(const char* name);

  void* FHandle = nullptr;
  std::string FSoname;
  std::string FPrefix;
  std::string FFailure;
};

// The functions of a library as `resolve` takes them from it, the library loaded by the first
// caller for TFunctions, whatever thread that is; the library or one of its functions missing,
// this call and every later one throw TError with "<prefix>: <the loader's message>".
template <class TError, class TFunctions>
const TFunctions& LibraryFunctions(const char* soname, const char* prefix,
                                   void (*resolve)(TSharedLibrary&, TFunctions&)) {
  struct TLoaded {
    TFunctions Functions{};
    std::string Failure;
  };
  static const TLoaded loaded = [&] {
    TLoaded l;
    TSharedLibrary library(soname, prefix);
    resolve(library, l.Functions);
    l.Failure = library.Failure();
    return l;
  }();
  if (!loaded.Failure.empty()) throw TError(loaded.Failure);
  return loaded.Functions;
}

}  // namespace morvex
