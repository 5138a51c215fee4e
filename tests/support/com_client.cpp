/*
 * Converts between the two GUID structures and wraps the module's calls with fixed string
 * ownership. BSTRs made for arguments collect in FStrings until the client ends; those received
 * from calls are copied and freed at once.
 */
#include "support/com_client.h"

namespace morvex::testing {

GUID ToGuid(const TGUID& g) {
  GUID r{g.D1, g.D2, g.D3, {}};
  std::copy(g.D4, g.D4 + 8, r.Data4);
  return r;
}

TGUID ToTGuid(const GUID& g) {
  TGUID r{g.Data1, g.Data2, g.Data3, {}};
  std::copy(g.Data4, g.Data4 + 8, r.D4);
  return r;
}

std::string GuidText(const GUID& g) {
  // Room for the 38 characters of a GUID in braces and the final zero.
  char text[39];
  MorvexStringFromGUID(&g, text);
  return text;
}

TComClient::~TComClient() {
  for (BSTR b : FStrings) M.SysFreeString(b);
}

BSTR TComClient::Bstr(std::u16string_view text) {
  BSTR b = M.SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
  FStrings.push_back(b);
  return b;
}

std::u16string TComClient::Text(BSTR b) {
  // The length comes from the BSTR, so zeros inside the text are kept.
  std::u16string text(b ? b : u"", M.SysStringLen(b));
  M.SysFreeString(b);
  return text;
}

HRESULT TComClient::Factory(const TGUID& clsid, TRef<IClassFactory>& factory) {
  GUID g = ToGuid(clsid);
  return M.DllGetClassObject(&g, &IID_IClassFactory, factory.Out());
}

std::u16string TComClient::LastErrorDescription() {
  TRef<IErrorInfo> info;
  if (M.GetErrorInfo(0, info.OutTyped()) != S_OK) return u"<none>";
  BSTR description = nullptr;
  if (info->lpVtbl->GetDescription(info.Get(), &description) != S_OK) return u"<no description>";
  return Text(description);
}

}  // namespace morvex::testing
