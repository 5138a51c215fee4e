/*
 * Keeps the first failure as text instead of throwing, so callers may look up several names and
 * check once at the end.
 */
#include "foundation/shared_library.h"

#include <dlfcn.h>

namespace morvex {

TSharedLibrary::TSharedLibrary(const char* soname, const char* prefix)
    : FHandle(dlopen(soname, RTLD_NOW | RTLD_LOCAL)), FSoname(soname), FPrefix(prefix) {
  if (FHandle) return;
  // dlerror() can return null; the soname then stands in.
  const char* why = dlerror();
  FFailure = FPrefix + ": " + (why ? why : soname);
}

void* TSharedLibrary::Symbol(const char* name) {
  if (!FHandle) return nullptr;
  void* symbol = dlsym(FHandle, name);
  if (!symbol && FFailure.empty()) FFailure = FPrefix + ": " + name + " not found in " + FSoname;
  return symbol;
}

}  // namespace morvex
