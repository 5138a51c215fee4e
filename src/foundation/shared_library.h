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

}  // namespace morvex
