/* The client side of libMorvex: finds a class in the registry file, loads the module that
 * serves it and creates its objects, as CLSIDFromProgID, CoGetClassObject and
 * CoCreateInstance do on Windows. A client program needs this header, morvex/morvex_com.h and
 * the static library morvex_client, nothing else: it does not link libmorvex.so.
 *
 * The registry file is what DllRegisterServer writes (doc/com_server.md): one "key=value"
 * a line, keys shaped as the Windows registry's below HKEY_CLASSES_ROOT and compared without
 * regard to ASCII letter case.
 *
 * Every routine here may be called from any thread. Modules, once loaded, stay loaded for
 * the life of the process.
 */
#pragma once

#include <stddef.h>

#include "morvex/morvex_com.h"

#ifdef __cplusplus
extern "C" {
#endif

#define REGDB_E_READREGDB ((HRESULT)0x80040150)
#define MORVEX_E_BUFFERTOOSMALL ((HRESULT)0x8007007A)

/* The registry file's name: $MORVEX_REGISTRY_FILE when set, else
 * $XDG_CONFIG_HOME/morvex/registry.txt, else $HOME/.config/morvex/registry.txt. S_OK and the
 * name NUL-terminated in name[size]; MORVEX_E_BUFFERTOOSMALL; E_FAIL when none of the three
 * variables is set. */
HRESULT MorvexRegistryFileName(char* name, size_t size);

/* The value of `key` (such as "CLSID\\{...}\\InprocServer32"): S_OK and the value
 * NUL-terminated in value[size]; S_FALSE and "" when the file or the key does not exist;
 * REGDB_E_READREGDB when the file exists but cannot be read, is no regular file or is larger
 * than 64 MiB (a FIFO or a device is never waited for); MORVEX_E_BUFFERTOOSMALL. */
HRESULT MorvexQueryRegistry(const char* key, char* value, size_t size);

/* "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, NUL-terminated. */
void MorvexStringFromGUID(const GUID* guid, char text[39]);
/* Parses that form, in either letter case; CO_E_CLASSSTRING for any other text. */
HRESULT MorvexGUIDFromString(const char* text, GUID* guid);

/* The class identifier of a ProgID ("libMorvex.Morvex") through the registry, or of the braced
 * text of a class identifier. CO_E_CLASSSTRING for a ProgID that is not registered; the
 * failures of MorvexQueryRegistry. */
HRESULT MorvexCLSIDFromProgID(const char* name, CLSID* clsid);

/* A loaded module: its handle and its exports. */
typedef struct MorvexModule {
  void* Handle;
  HRESULT (*DllGetClassObject)(const CLSID* rclsid, const IID* riid, void** ppv);
  HRESULT (*DllCanUnloadNow)(void);
  HRESULT (*DllRegisterServer)(void);
  HRESULT (*DllUnregisterServer)(void);
  HRESULT (*GetFactory)(const IID* riid, void** ppv);
  BSTR (*SysAllocString)(const OLECHAR* text);
  BSTR (*SysAllocStringLen)(const OLECHAR* text, uint32_t len);
  void (*SysFreeString)(BSTR text);
  uint32_t (*SysStringLen)(BSTR text);
  void (*VariantInit)(VARIANT* v);
  HRESULT (*VariantClear)(VARIANT* v);
  HRESULT (*GetErrorInfo)(uint32_t dwReserved, IErrorInfo** pperrinfo);
} MorvexModule;

/* Loads the module file and finds its exports (what an installer does before it calls
 * DllRegisterServer). CO_E_DLLNOTFOUND when the file does not load, CO_E_ERRORINDLL when an
 * export is missing. */
HRESULT MorvexLoadModuleFile(const char* path, MorvexModule* module);
/* Loads the module registered for the class (its InprocServer32). REGDB_E_CLASSNOTREG when
 * the class is not registered; the failures of MorvexLoadModuleFile. */
HRESULT MorvexLoadModule(const CLSID* clsid, MorvexModule* module);

/* The class factory of the class as riid, from the module registered for it: the result of
 * the module's DllGetClassObject, or a failure of MorvexLoadModule. */
HRESULT MorvexGetClassObject(const CLSID* clsid, const IID* riid, void** ppv);
/* A new object of the class as riid: *ppv null on failure, which is a failure of
 * MorvexGetClassObject or of the factory's CreateInstance (whose error information the
 * module's GetErrorInfo gives). */
HRESULT MorvexCreateInstance(const CLSID* clsid, const IID* riid, void** ppv);

#ifdef __cplusplus
}
#endif
