// The automation side of the COM boundary: BSTRs, VARIANTs and their conversion to the
// library's own text and TVariant, and the one failure that marshalling raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/morvex_com.h"
#include "morvex/variant.h"

namespace morvex::server {

// A failure that the boundary itself decides rather than the library object: a parameter
// that cannot be turned into what the method takes (a VARIANT of a kind the library has no
// value for, a null out pointer), a class that is not there. The call answers with Code;
// Position is the argument's index in DISPPARAMS::rgvarg when a late-bound call is being
// decoded, -1 otherwise. Message is Windows-1251.
struct TComFailure {
  HRESULT Code;
  std::string Message;
  int32_t Position = -1;
};

// A new BSTR holding `text`; std::bad_alloc when there is no memory.
BSTR AllocBstr(std::u16string_view text);
// The characters of a BSTR; a null BSTR is the empty text.
std::u16string_view BstrView(BSTR text);

// The same GUID in the layout of the C interface and of the library.
constexpr GUID ToGuid(const TGUID& g) {
  GUID r{g.D1, g.D2, g.D3, {}};
  for (int i = 0; i < 8; ++i) r.Data4[i] = g.D4[i];
  return r;
}
constexpr TGUID ToTGuid(const GUID& g) {
  TGUID r{g.Data1, g.Data2, g.Data3, {}};
  for (int i = 0; i < 8; ++i) r.D4[i] = g.Data4[i];
  return r;
}
constexpr bool SameGuid(const GUID& a, const TGUID& b) { return ToTGuid(a) == b; }
constexpr bool operator==(const GUID& a, const GUID& b) { return ToTGuid(a) == ToTGuid(b); }

// VARIANT -> TVariant. Byref variants are read through; VT_UNKNOWN and VT_DISPATCH give the
// library object behind one of our objects (or a stand-in for a client's object). Integer
// kinds become the 32-bit integer (VT_UI4 and VT_UINT past its range fail), VT_BOOL a bool.
// Other kinds fail with TComFailure{DISP_E_TYPEMISMATCH}.
TVariant VariantToNative(const VARIANT& v);
// TVariant -> VARIANT: `out` is overwritten (its old content is not freed). Narrow text
// becomes a BSTR of its UTF-16, an interface one of our objects (VT_UNKNOWN).
void NativeToVariant(const TVariant& value, VARIANT* out);

// Whether `target` is a byref VARIANT that can take a value of kind `vt`: VT_BYREF|vt or
// VT_BYREF|VT_VARIANT, with a non-null address.
bool AcceptsByRef(const VARIANT& target, VARTYPE vt);
// Moves `value` into the variable that `target` addresses (AcceptsByRef holds), freeing what
// that variable held.
void StoreByRef(const VARIANT& target, VARIANT& value);

}  // namespace morvex::server
