// DllRegisterServer and DllUnregisterServer: the type library and every class in the
// registry file.
#include <dlfcn.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "morvex/classes.h"
#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/morvex_client.h"
#include "morvex/morvex_com.h"
#include "morvex/text.h"
#include "server/automation.h"
#include "server/class_factories.h"
#include "server/error_info.h"
#include "server/registry_file.h"

namespace morvex::server {

namespace {

// A GUID in braces takes 32 digits, 4 hyphens and 2 braces; the 39th character is for the closing
// NUL.
std::string GuidText(const TGUID& g) {
  GUID guid = ToGuid(g);
  char text[39];
  MorvexStringFromGUID(&guid, text);
  return text;
}

// The full path of this module as the dynamic loader has it.
std::string ModuleFileName() {
  Dl_info info;
  // dladdr finds the loaded module that contains the given address, so the address must be that of
  // a function in this library.
  if (!::dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) || !info.dli_fname)
    throw EMorvexError(std::string(u8"Не могу определить файл модуля"_w));
  // The loader may report a relative path. It is made absolute against the current folder of this
  // process, because the registry entry is read by others with other current folders.
  return std::filesystem::absolute(info.dli_fname).lexically_normal().string();
}

std::string TypeLibKey() { return "TypeLib\\" + GuidText(morvex::LIBID_libMorvex); }

std::string ClassKey(const TServerClass& cls) { return "CLSID\\" + GuidText(cls.Clsid); }

// A ProgID is a key of its own beside CLSID, so each class needs two removals. The sum tells
// DllUnregisterServer whether anything changed.
int RemoveEntries(TRegistryFile& registry) {
  int removed = registry.RemoveTree(TypeLibKey());
  for (const TServerClass& cls : ServerClasses())
    removed += registry.RemoveTree(ClassKey(cls)) + registry.RemoveTree(ProgIdOf(cls.Coclass));
  return removed;
}

// The type library under its LIBID (version 1.0, locale 1033), then per class its server,
// threading model, ProgID and the ProgID's link back.
void AddEntries(TRegistryFile& registry, const std::string& module) {
  std::string lib = TypeLibKey() + "\\1.0";
  registry.Add(lib, "libMorvex Library");
  // The locale is written in hexadecimal: 1033 is 0x409.
  registry.Add(lib + "\\409\\linux64", module);
  registry.Add(lib + "\\FLAGS", "0");
  registry.Add(lib + "\\HELPDIR", std::filesystem::path(module).parent_path().string());
  for (const TServerClass& cls : ServerClasses()) {
    std::string key = ClassKey(cls);
    std::string prog_id = ProgIdOf(cls.Coclass);
    registry.Add(key, cls.Coclass);
    registry.Add(key + "\\InprocServer32", module);
    // For any other threading model the entry is left out.
    if (cls.Threading == TThreadingModel::Apartment)
      registry.Add(key + "\\InprocServer32\\ThreadingModel", "Apartment");
    registry.Add(key + "\\ProgID", prog_id);
    registry.Add(prog_id, cls.Coclass);
    registry.Add(prog_id + "\\CLSID", GuidText(cls.Clsid));
  }
}

}  // namespace

}  // namespace morvex::server

extern "C" {

// Old entries are removed before the new ones are added, so registering twice leaves no duplicates
// and a moved module replaces its old path. Save comes last: an exception before it leaves the
// file unchanged.
HRESULT DllRegisterServer(void) {
  using namespace morvex::server;
  try {
    std::string module = ModuleFileName();
    TRegistryFile registry(RegistryFileName());
    RemoveEntries(registry);
    AddEntries(registry, module);
    registry.Save();
    return S_OK;
  } catch (...) {
    // No exception may leave a C entry point, so each failure ends here as an HRESULT.
    FailCall(IID_NULL, u"libMorvex");
    return E_FAIL;
  }
}

HRESULT DllUnregisterServer(void) {
  using namespace morvex::server;
  try {
    TRegistryFile registry(RegistryFileName());
    // When nothing was removed the file is not rewritten, and the call still succeeds, so
    // unregistering twice is no error.
    if (RemoveEntries(registry) > 0) registry.Save();
    return S_OK;
  } catch (...) {
    FailCall(IID_NULL, u"libMorvex");
    return E_FAIL;
  }
}

}  // extern "C"
