/* The client helper: registry look-ups, module loading, object creation. */
#define _POSIX_C_SOURCE 200809L

#include "morvex/morvex_client.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static HRESULT CopyOut(const char* text, size_t len, char* out, size_t size) {
  if (len + 1 > size) return MORVEX_E_BUFFERTOOSMALL;
  memcpy(out, text, len);
  out[len] = '\0';
  return S_OK;
}

static HRESULT JoinOut(const char* folder, const char* tail, char* out, size_t size) {
  size_t a = strlen(folder), b = strlen(tail);
  if (a + b + 1 > size) return MORVEX_E_BUFFERTOOSMALL;
  memcpy(out, folder, a);
  memcpy(out + a, tail, b + 1);
  return S_OK;
}

static const char* NonEmptyEnv(const char* name) {
  const char* v = getenv(name);
  return v && *v ? v : NULL;
}

HRESULT MorvexRegistryFileName(char* name, size_t size) {
  const char* v;
  if ((v = NonEmptyEnv("MORVEX_REGISTRY_FILE"))) return CopyOut(v, strlen(v), name, size);
  if ((v = NonEmptyEnv("XDG_CONFIG_HOME"))) return JoinOut(v, "/morvex/registry.txt", name, size);
  if ((v = NonEmptyEnv("HOME"))) return JoinOut(v, "/.config/morvex/registry.txt", name, size);
  return E_FAIL;
}

/* What the library allows a registry file, as for definitions: 64 MiB. */
static const size_t kMaxRegistryFileSize = (size_t)64 << 20;

/* The registry file for reading: a regular file only, opened without waiting (a FIFO would
   block the open, a device never end), of at most kMaxRegistryFileSize bytes. NULL with
   S_FALSE when it does not exist, with REGDB_E_READREGDB when it cannot be read, is no
   regular file or is larger. */
static FILE* OpenRegistryFile(const char* file_name, HRESULT* hr) {
  int fd = open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *hr = errno == ENOENT || errno == ENOTDIR ? S_FALSE : REGDB_E_READREGDB;
    return NULL;
  }
  struct stat st;
  int flags = fcntl(fd, F_GETFL);
  FILE* file = NULL;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (size_t)st.st_size <= kMaxRegistryFileSize &&
      flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
    file = fdopen(fd, "r");
  if (!file) {
    close(fd);
    *hr = REGDB_E_READREGDB;
  }
  return file;
}

HRESULT MorvexQueryRegistry(const char* key, char* value, size_t size) {
  char file_name[4096];
  HRESULT hr = MorvexRegistryFileName(file_name, sizeof(file_name));
  if (FAILED(hr)) return hr;
  if (size > 0) value[0] = '\0';
  FILE* file = OpenRegistryFile(file_name, &hr);
  if (!file) return hr;

  size_t key_len = strlen(key);
  char* line = NULL;
  size_t capacity = 0;
  ssize_t len;
  hr = S_FALSE;
  size_t total = 0;
  while ((len = getline(&line, &capacity, file)) >= 0) {
    total += (size_t)len;
    if (total > kMaxRegistryFileSize) {
      hr = REGDB_E_READREGDB;
      break;
    }
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    if (line[0] == '#' || (size_t)len <= key_len || line[key_len] != '=') continue;
    if (strncasecmp(line, key, key_len) != 0) continue;
    hr = CopyOut(line + key_len + 1, (size_t)len - key_len - 1, value, size);
    break;
  }
  if (hr == S_FALSE && ferror(file)) hr = REGDB_E_READREGDB;
  free(line);
  fclose(file);
  return hr;
}

void MorvexStringFromGUID(const GUID* g, char text[39]) {
  snprintf(text, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", (unsigned)g->Data1,
           (unsigned)g->Data2, (unsigned)g->Data3, g->Data4[0], g->Data4[1], g->Data4[2],
           g->Data4[3], g->Data4[4], g->Data4[5], g->Data4[6], g->Data4[7]);
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Reads `digits` hexadecimal digits at text[*at], moving *at past them. */
static int ReadHex(const char* text, size_t* at, int digits, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexValue(text[(*at)++]);
    if (d < 0) return 0;
    v = v * 16 + (uint32_t)d;
  }
  *out = v;
  return 1;
}

HRESULT MorvexGUIDFromString(const char* text, GUID* guid) {
  if (strlen(text) != 38 || text[0] != '{' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-' || text[37] != '}')
    return CO_E_CLASSSTRING;
  size_t at = 1;
  uint32_t d1, d2, d3, b;
  if (!ReadHex(text, &at, 8, &d1) || !(++at, ReadHex(text, &at, 4, &d2)) ||
      !(++at, ReadHex(text, &at, 4, &d3)))
    return CO_E_CLASSSTRING;
  ++at;
  for (int i = 0; i < 8; ++i) {
    if (i == 2) ++at;
    if (!ReadHex(text, &at, 2, &b)) return CO_E_CLASSSTRING;
    guid->Data4[i] = (uint8_t)b;
  }
  guid->Data1 = d1;
  guid->Data2 = (uint16_t)d2;
  guid->Data3 = (uint16_t)d3;
  return S_OK;
}

HRESULT MorvexCLSIDFromProgID(const char* name, CLSID* clsid) {
  if (name[0] == '{') return MorvexGUIDFromString(name, clsid);
  char key[512], value[64];
  HRESULT hr = JoinOut(name, "\\CLSID", key, sizeof(key));
  if (FAILED(hr)) return CO_E_CLASSSTRING;
  hr = MorvexQueryRegistry(key, value, sizeof(value));
  if (hr == S_FALSE || hr == MORVEX_E_BUFFERTOOSMALL) return CO_E_CLASSSTRING;
  if (FAILED(hr)) return hr;
  return MorvexGUIDFromString(value, clsid);
}

/* Looks up one export; 0 when it is missing. */
static int Export(void* handle, const char* name, void** fn) {
  *fn = dlsym(handle, name);
  return *fn != NULL;
}

HRESULT MorvexLoadModuleFile(const char* path, MorvexModule* m) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) return CO_E_DLLNOTFOUND;
  memset(m, 0, sizeof(*m));
  m->Handle = handle;
  if (!Export(handle, "DllGetClassObject", (void**)&m->DllGetClassObject) ||
      !Export(handle, "DllCanUnloadNow", (void**)&m->DllCanUnloadNow) ||
      !Export(handle, "DllRegisterServer", (void**)&m->DllRegisterServer) ||
      !Export(handle, "DllUnregisterServer", (void**)&m->DllUnregisterServer) ||
      !Export(handle, "MorvexGetFactory", (void**)&m->GetFactory) ||
      !Export(handle, "MorvexSysAllocString", (void**)&m->SysAllocString) ||
      !Export(handle, "MorvexSysAllocStringLen", (void**)&m->SysAllocStringLen) ||
      !Export(handle, "MorvexSysFreeString", (void**)&m->SysFreeString) ||
      !Export(handle, "MorvexSysStringLen", (void**)&m->SysStringLen) ||
      !Export(handle, "MorvexVariantInit", (void**)&m->VariantInit) ||
      !Export(handle, "MorvexVariantClear", (void**)&m->VariantClear) ||
      !Export(handle, "MorvexGetErrorInfo", (void**)&m->GetErrorInfo)) {
    dlclose(handle);
    memset(m, 0, sizeof(*m));
    return CO_E_ERRORINDLL;
  }
  return S_OK;
}

HRESULT MorvexLoadModule(const CLSID* clsid, MorvexModule* module) {
  char key[64], path[4096];
  MorvexStringFromGUID(clsid, key + 6);
  memcpy(key, "CLSID\\", 6);
  strcat(key, "\\InprocServer32");
  HRESULT hr = MorvexQueryRegistry(key, path, sizeof(path));
  if (hr == S_FALSE) return REGDB_E_CLASSNOTREG;
  if (FAILED(hr)) return hr;
  return MorvexLoadModuleFile(path, module);
}

HRESULT MorvexGetClassObject(const CLSID* clsid, const IID* riid, void** ppv) {
  MorvexModule module;
  HRESULT hr = MorvexLoadModule(clsid, &module);
  if (FAILED(hr)) return hr;
  return module.DllGetClassObject(clsid, riid, ppv);
}

HRESULT MorvexCreateInstance(const CLSID* clsid, const IID* riid, void** ppv) {
  *ppv = NULL;
  IClassFactory* factory = NULL;
  HRESULT hr = MorvexGetClassObject(clsid, &IID_IClassFactory, (void**)&factory);
  if (FAILED(hr)) return hr;
  hr = factory->lpVtbl->CreateInstance(factory, NULL, riid, ppv);
  factory->lpVtbl->Release(factory);
  return hr;
}
