/* A client program in C: registers the module as an installer would, then finds the classes
 * through the registry only, makes a view over a dBASE file from a definition text and reads
 * it by late-bound calls, and reads the message of a failing call from the error information.
 * Exit status 0 when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "morvex/morvex_client.h"

static int failures = 0;
static MorvexModule server;

#define CHECK(cond)                                                            \
  do {                                                                         \
    if (!(cond)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                              \
    }                                                                          \
  } while (0)

#define REQUIRE(cond)                                                                   \
  do {                                                                                  \
    if (!(cond)) {                                                                      \
      fprintf(stderr, "%s:%d: required check failed: %s\n", __FILE__, __LINE__, #cond); \
      exit(1);                                                                          \
    }                                                                                   \
  } while (0)

static void Put16(unsigned char* at, unsigned v) {
  at[0] = (unsigned char)(v & 0xFF);
  at[1] = (unsigned char)(v >> 8);
}

static void Put32(unsigned char* at, unsigned long v) {
  Put16(at, (unsigned)(v & 0xFFFF));
  Put16(at + 2, (unsigned)(v >> 16));
}

/* A dBASE III file with the numeric field ID (5) and the text field NAME (10): a 32-byte
 * header, one 32-byte descriptor per field, 0x0D, the records (a flag byte and the values
 * padded to their fields) and 0x1A. */
static void WriteDbf(const char* path) {
  static const char* const kRecords[][2] = {{"1", "Ann"}, {"2", "Bob"}, {"3", "Cid"}};
  const unsigned header_length = 32 + 2 * 32 + 1, record_length = 1 + 5 + 10;
  unsigned char header[32] = {0x03, 124, 1, 15};
  Put32(header + 4, 3);
  Put16(header + 8, header_length);
  Put16(header + 10, record_length);
  unsigned char id[32] = {'I', 'D'}, name[32] = {'N', 'A', 'M', 'E'};
  id[11] = 'N';
  id[16] = 5;
  name[11] = 'C';
  name[16] = 10;

  FILE* f = fopen(path, "wb");
  REQUIRE(f);
  fwrite(header, 1, sizeof(header), f);
  fwrite(id, 1, sizeof(id), f);
  fwrite(name, 1, sizeof(name), f);
  fputc(0x0D, f);
  for (int i = 0; i < 3; ++i) fprintf(f, " %5s%-10s", kRecords[i][0], kRecords[i][1]);
  fputc(0x1A, f);
  REQUIRE(fclose(f) == 0);
}

/* A BSTR of ASCII text. */
static BSTR Ascii(const char* text) {
  size_t len = strlen(text);
  BSTR b = server.SysAllocStringLen(NULL, (uint32_t)len);
  for (size_t i = 0; i < len; ++i) b[i] = (OLECHAR)(unsigned char)text[i];
  return b;
}

static int SameText(BSTR b, const OLECHAR* text) {
  size_t len = 0;
  while (text[len]) ++len;
  return b && server.SysStringLen(b) == len && memcmp(b, text, len * sizeof(OLECHAR)) == 0;
}

/* A late-bound call by name; args[] in parameter order. */
static HRESULT Call(IDispatch* obj, const OLECHAR* member, uint16_t flags, VARIANT* args,
                    uint32_t count, VARIANT* result, EXCEPINFO* excep) {
  OLECHAR* names[1] = {(OLECHAR*)member};
  DISPID id;
  HRESULT hr = obj->lpVtbl->GetIDsOfNames(obj, &IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  VARIANT reversed[4];
  for (uint32_t i = 0; i < count; ++i) reversed[i] = args[count - 1 - i];
  DISPPARAMS params = {reversed, NULL, count, 0};
  if (result) server.VariantInit(result);
  return obj->lpVtbl->Invoke(obj, id, &IID_NULL, 0, flags, &params, result, excep, NULL);
}

static int32_t CallInt(IDispatch* obj, const OLECHAR* member, VARIANT* args, uint32_t count) {
  VARIANT result;
  HRESULT hr =
      Call(obj, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, args, count, &result, NULL);
  CHECK(hr == S_OK);
  CHECK(result.vt == VT_I4);
  return result.vt == VT_I4 ? result.u.lVal : -1;
}

static VARIANT I4(int32_t v) {
  VARIANT r;
  memset(&r, 0, sizeof(r));
  r.vt = VT_I4;
  r.u.lVal = v;
  return r;
}

static VARIANT Str(BSTR b) {
  VARIANT r;
  memset(&r, 0, sizeof(r));
  r.vt = VT_BSTR;
  r.u.bstrVal = b;
  return r;
}

int main(void) {
  char folder[] = "/tmp/morvex_c_client.XXXXXX";
  REQUIRE(mkdtemp(folder));
  char registry[256], dbf[256], definition[512];
  snprintf(registry, sizeof(registry), "%s/registry.txt", folder);
  snprintf(dbf, sizeof(dbf), "%s/people.dbf", folder);
  setenv("MORVEX_REGISTRY_FILE", registry, 1);
  WriteDbf(dbf);

  /* The installer's part. */
  MorvexModule installer;
  REQUIRE(MorvexLoadModuleFile(MORVEX_MODULE_FILE, &installer) == S_OK);
  REQUIRE(installer.DllRegisterServer() == S_OK);

  /* From here on the registry leads to the classes. */
  CLSID document_class, view_class;
  REQUIRE(MorvexCLSIDFromProgID("libMorvex.XMLDocument", &document_class) == S_OK);
  REQUIRE(MorvexCLSIDFromProgID("libMorvex.Morvex", &view_class) == S_OK);
  REQUIRE(MorvexLoadModule(&view_class, &server) == S_OK);

  IDispatch* document = NULL;
  IDispatch* view = NULL;
  REQUIRE(MorvexCreateInstance(&document_class, &IID_IDispatch, (void**)&document) == S_OK);
  REQUIRE(MorvexCreateInstance(&view_class, &IID_IDispatch, (void**)&view) == S_OK);

  snprintf(definition, sizeof(definition),
           "<morvex class=\"MX.Morvex\"><table class=\"MX.DBFTable\" file=\"%s\"/></morvex>", dbf);
  VARIANT arg = Str(Ascii(definition));
  REQUIRE(Call(document, u"LoadXML", DISPATCH_METHOD, &arg, 1, NULL, NULL) == S_OK);
  server.VariantClear(&arg);
  VARIANT element;
  REQUIRE(Call(document, u"DocumentElement", DISPATCH_PROPERTYGET, NULL, 0, &element, NULL) ==
          S_OK);
  REQUIRE(element.vt == VT_UNKNOWN && element.u.punkVal);
  /* Init is IXMLDefinable's; the object's IDispatch reaches it by name. */
  REQUIRE(Call(view, u"Init", DISPATCH_METHOD, &element, 1, NULL, NULL) == S_OK);
  server.VariantClear(&element);

  /* The deletion flag "_" is the table's first field. */
  CHECK(CallInt(view, u"FieldCount", NULL, 0) == 3);
  CHECK(CallInt(view, u"RecordCount", NULL, 0) == 3);
  arg = Str(Ascii("name"));
  int32_t name_field = CallInt(view, u"FieldIdByName", &arg, 1);
  server.VariantClear(&arg);
  VARIANT position = I4(1);
  int32_t second = CallInt(view, u"RecIdByIdx", &position, 1);
  VARIANT args[2] = {I4(second), I4(name_field)};
  VARIANT value;
  CHECK(Call(view, u"FieldValue", DISPATCH_METHOD, args, 2, &value, NULL) == S_OK);
  CHECK(value.vt == VT_BSTR && SameText(value.u.bstrVal, u"Bob"));
  server.VariantClear(&value);

  /* A bad call: its message comes as the exception information and as the thread's error
   * information. */
  static const OLECHAR kMessage[] = u"TMorvex.FieldIdByName: Не могу найти поле \"nosuch\"";
  EXCEPINFO excep;
  memset(&excep, 0, sizeof(excep));
  arg = Str(Ascii("nosuch"));
  CHECK(Call(view, u"FieldIdByName", DISPATCH_METHOD, &arg, 1, &value, &excep) == DISP_E_EXCEPTION);
  server.VariantClear(&arg);
  CHECK(SameText(excep.bstrDescription, kMessage));
  server.SysFreeString(excep.bstrDescription);
  server.SysFreeString(excep.bstrSource);
  server.SysFreeString(excep.bstrHelpFile);
  IErrorInfo* info = NULL;
  CHECK(server.GetErrorInfo(0, &info) == S_OK && info);
  if (info) {
    BSTR description = NULL;
    CHECK(info->lpVtbl->GetDescription(info, &description) == S_OK);
    CHECK(SameText(description, kMessage));
    server.SysFreeString(description);
    info->lpVtbl->Release(info);
  }

  view->lpVtbl->Release(view);
  document->lpVtbl->Release(document);
  CHECK(server.DllCanUnloadNow() == S_OK);

  CHECK(installer.DllUnregisterServer() == S_OK);
  CHECK(MorvexCLSIDFromProgID("libMorvex.Morvex", &view_class) == CO_E_CLASSSTRING);
  unlink(dbf);
  unlink(registry);
  rmdir(folder);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
