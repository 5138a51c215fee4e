/*
 * Allocates the length-prefixed strings of the C interface and converts values between VARIANT and
 * TVariant. One raw allocator serves both the C functions, which report a failure as null, and the
 * C++ side, which turns that null into std::bad_alloc. Incoming values have an indirection
 * resolved first and are then switched on their kind; outgoing ones are built by visiting the
 * TVariant. Results bound for a caller's variable are tested with AcceptsByRef and then moved by
 * StoreByRef. Strings and interfaces placed in a VARIANT belong to it until MorvexVariantClear or
 * such a move.
 */
#include "server/automation.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "server/com_object.h"

namespace morvex::server {

namespace {

// A BSTR block: the length in bytes, the characters, a NUL character.
constexpr size_t kPrefix = sizeof(uint32_t);
// The largest length whose byte count, with the closing NUL, still fits the 32-bit prefix:
// 2147483646 characters make 4294967292 bytes, and 4294967294 with the NUL.
constexpr uint32_t kMaxChars = (std::numeric_limits<uint32_t>::max() - 2) / 2;

// Returns a pointer to the characters, not to the start of the block, so only MorvexSysFreeString
// may release it. For "abc" the block takes 4 + 6 + 2 = 12 bytes and the prefix holds 6, the NUL
// not counted.
BSTR AllocRaw(const OLECHAR* text, uint32_t len) noexcept {
  if (len > kMaxChars) return nullptr;
  size_t bytes = size_t{len} * sizeof(OLECHAR);
  auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
  if (!block) return nullptr;
  uint32_t stored = static_cast<uint32_t>(bytes);
  std::memcpy(block, &stored, kPrefix);
  auto* chars = reinterpret_cast<OLECHAR*>(block + kPrefix);
  // A null text asks for a buffer of len zeroed characters, which the caller can fill in.
  if (text)
    std::memcpy(chars, text, bytes);
  else
    std::memset(chars, 0, bytes);
  chars[len] = 0;
  return chars;
}

[[noreturn]] void FailKind(VARTYPE vt) {
  throw TComFailure{DISP_E_TYPEMISMATCH,
                    Format(u8"Тип значения VARIANT %d не поддерживается"_w, {int{vt}})};
}

// The value a byref VARIANT addresses, as a plain VARIANT that borrows its BSTR or interface.
VARIANT ReadThrough(const VARIANT& v) {
  VARIANT plain{};
  plain.vt = static_cast<VARTYPE>(v.vt & ~VT_BYREF);
  // Checked before the switch, since each case below dereferences the address.
  if (!v.u.byref) FailKind(v.vt);
  switch (plain.vt) {
    case VT_I1:
      plain.u.cVal = *static_cast<const int8_t*>(v.u.byref);
      break;
    case VT_UI1:
      plain.u.bVal = *v.u.pbVal;
      break;
    case VT_I2:
      plain.u.iVal = *v.u.piVal;
      break;
    case VT_UI2:
      plain.u.uiVal = *static_cast<const uint16_t*>(v.u.byref);
      break;
    case VT_I4:
    case VT_INT:
      plain.u.lVal = *v.u.plVal;
      break;
    case VT_UI4:
    case VT_UINT:
      plain.u.ulVal = *static_cast<const uint32_t*>(v.u.byref);
      break;
    case VT_I8:
      plain.u.llVal = *v.u.pllVal;
      break;
    case VT_R4:
      plain.u.fltVal = *v.u.pfltVal;
      break;
    case VT_R8:
      plain.u.dblVal = *v.u.pdblVal;
      break;
    case VT_CY:
      plain.u.cyVal = *v.u.pcyVal;
      break;
    case VT_DATE:
      plain.u.date = *v.u.pdate;
      break;
    case VT_BOOL:
      plain.u.boolVal = *v.u.pboolVal;
      break;
    case VT_BSTR:
      plain.u.bstrVal = *v.u.pbstrVal;
      break;
    case VT_UNKNOWN:
      plain.u.punkVal = *v.u.ppunkVal;
      break;
    case VT_DISPATCH:
      plain.u.pdispVal = *v.u.ppdispVal;
      break;
    // The inner VARIANT is returned as it stands, so unlike the other cases the result may itself
    // be byref.
    case VT_VARIANT:
      return *v.u.pvarVal;
    default:
      FailKind(v.vt);
  }
  return plain;
}

}  // namespace

BSTR AllocBstr(std::u16string_view text) {
  // Tested before the cast to 32 bits, which would otherwise cut a length of 4294967297 down to 1.
  if (text.size() > kMaxChars) throw std::bad_alloc();
  BSTR b = AllocRaw(text.data(), static_cast<uint32_t>(text.size()));
  if (!b) throw std::bad_alloc();
  return b;
}

std::u16string_view BstrView(BSTR text) {
  if (!text) return {};
  // The length comes from the prefix, so NUL characters inside the text are kept.
  return std::u16string_view(text, MorvexSysStringLen(text));
}

TVariant VariantToNative(const VARIANT& v) {
  if (v.vt & VT_BYREF) {
    VARIANT plain = ReadThrough(v);
    // Only one level of indirection is followed: a byref VARIANT that leads to another byref one
    // is refused, which also bounds the recursion below.
    if (plain.vt & VT_BYREF) FailKind(plain.vt);
    return VariantToNative(plain);
  }
  switch (v.vt) {
    case VT_EMPTY:
      return TVariant();
    case VT_NULL:
      return TVariant::Null();
    case VT_I1:
      return TVariant(int32_t{v.u.cVal});
    case VT_UI1:
      return TVariant(int32_t{v.u.bVal});
    case VT_I2:
      return TVariant(int32_t{v.u.iVal});
    case VT_UI2:
      return TVariant(int32_t{v.u.uiVal});
    case VT_I4:
    case VT_INT:
      return TVariant(v.u.lVal);
    case VT_UI4:
    case VT_UINT:
      // 2147483647 passes; 2147483648 would turn negative as an int32_t, so it fails instead.
      if (v.u.ulVal > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) FailKind(v.vt);
      return TVariant(static_cast<int32_t>(v.u.ulVal));
    case VT_I8:
      return TVariant(v.u.llVal);
    case VT_R4:
      return TVariant(v.u.fltVal);
    case VT_R8:
      return TVariant(v.u.dblVal);
    case VT_CY:
      // The scaled 64-bit integer is carried over as it is, so no rounding through a floating type
      // occurs.
      return TVariant(TCurrency::FromRaw(v.u.cyVal.int64));
    case VT_DATE:
      return TVariant(TDateTime{v.u.date});
    case VT_BOOL:
      // Any nonzero value counts as true, not only VARIANT_TRUE.
      return TVariant(v.u.boolVal != VARIANT_FALSE);
    case VT_BSTR:
      // The characters are copied, so the BSTR stays with the owner of the VARIANT.
      return TVariant(std::u16string(BstrView(v.u.bstrVal)));
    case VT_UNKNOWN:
      return TVariant(NativeFromCom(v.u.punkVal));
    case VT_DISPATCH:
      return TVariant(NativeFromCom(reinterpret_cast<IUnknown*>(v.u.pdispVal)));
    default:
      FailKind(v.vt);
  }
}

void NativeToVariant(const TVariant& value, VARIANT* out) {
  *out = VARIANT{};
  // The branches must cover each type that TVariant can hold: one left out reaches the
  // static_assert at the end and stops the build.
  value.Visit([out](const auto& x) {
    using T = std::decay_t<decltype(x)>;
    if constexpr (std::is_same_v<T, std::monostate>) {
      out->vt = VT_EMPTY;
    } else if constexpr (std::is_same_v<T, TNull>) {
      out->vt = VT_NULL;
    } else if constexpr (std::is_same_v<T, int32_t>) {
      out->vt = VT_I4;
      out->u.lVal = x;
    } else if constexpr (std::is_same_v<T, int64_t>) {
      out->vt = VT_I8;
      out->u.llVal = x;
    } else if constexpr (std::is_same_v<T, float>) {
      out->vt = VT_R4;
      out->u.fltVal = x;
    } else if constexpr (std::is_same_v<T, double>) {
      out->vt = VT_R8;
      out->u.dblVal = x;
    } else if constexpr (std::is_same_v<T, TCurrency>) {
      out->vt = VT_CY;
      out->u.cyVal.int64 = x.Raw;
    } else if constexpr (std::is_same_v<T, TDateTime>) {
      out->vt = VT_DATE;
      out->u.date = x.Value;
    } else if constexpr (std::is_same_v<T, bool>) {
      out->vt = VT_BOOL;
      out->u.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE;
    } else if constexpr (std::is_same_v<T, std::string>) {
      // The kind is set only after the allocation succeeds. If it throws, `out` is still VT_EMPTY
      // and clearing it frees nothing.
      out->u.bstrVal = AllocBstr(Win1251ToWide(x));
      out->vt = VT_BSTR;
    } else if constexpr (std::is_same_v<T, std::u16string>) {
      out->u.bstrVal = AllocBstr(x);
      out->vt = VT_BSTR;
    } else {
      static_assert(std::is_same_v<T, TComPtr<IInterface>>);
      out->u.punkVal = ComFromNative(x.Get());
      out->vt = VT_UNKNOWN;
    }
  });
}

bool AcceptsByRef(const VARIANT& target, VARTYPE vt) {
  // The kind must match exactly: a VT_I4 result is not accepted by a VT_BYREF|VT_I2 target.
  return target.u.byref && (target.vt == (VT_BYREF | VT_VARIANT) || target.vt == (VT_BYREF | vt));
}

void StoreByRef(const VARIANT& target, VARIANT& value) {
  if (target.vt == (VT_BYREF | VT_VARIANT)) {
    // Releases the old content first, because the plain assignment that follows would lose its
    // string or interface.
    MorvexVariantClear(target.u.pvarVal);
    *target.u.pvarVal = value;
  } else {
    // A typed target takes these four kinds only; another one raises before anything is moved, and
    // `value` keeps its content.
    switch (value.vt) {
      case VT_I4:
        *target.u.plVal = value.u.lVal;
        break;
      case VT_BOOL:
        *target.u.pboolVal = value.u.boolVal;
        break;
      case VT_BSTR:
        MorvexSysFreeString(*target.u.pbstrVal);
        *target.u.pbstrVal = value.u.bstrVal;
        break;
      case VT_UNKNOWN:
        if (*target.u.ppunkVal) (*target.u.ppunkVal)->lpVtbl->Release(*target.u.ppunkVal);
        *target.u.ppunkVal = value.u.punkVal;
        break;
      default:
        FailKind(value.vt);
    }
  }
  // Ownership has passed to the target, so `value` is marked empty; clearing it later would
  // otherwise free the same string or interface a second time.
  value.vt = VT_EMPTY;
}

}  // namespace morvex::server

using morvex::server::AllocRaw;

extern "C" {

BSTR MorvexSysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  // The text ends at its first NUL; MorvexSysAllocStringLen is the one to use for text that
  // contains NULs.
  size_t len = std::char_traits<char16_t>::length(text);
  if (len > morvex::server::kMaxChars) return nullptr;
  return AllocRaw(text, static_cast<uint32_t>(len));
}

BSTR MorvexSysAllocStringLen(const OLECHAR* text, uint32_t len) { return AllocRaw(text, len); }

void MorvexSysFreeString(BSTR text) {
  // Steps back over the prefix to the address that malloc returned.
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - morvex::server::kPrefix);
}

uint32_t MorvexSysStringLen(BSTR text) {
  if (!text) return 0;
  uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<unsigned char*>(text) - morvex::server::kPrefix,
              sizeof(bytes));
  return bytes / sizeof(OLECHAR);
}

void MorvexVariantInit(VARIANT* v) {
  if (v) *v = VARIANT{};
}

HRESULT MorvexVariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // Byref kinds match no case here, since their VT_BYREF bit is part of vt, so the variable they
  // address is left alone and only the VARIANT is reset.
  switch (v->vt) {
    case VT_BSTR:
      MorvexSysFreeString(v->u.bstrVal);
      break;
    case VT_UNKNOWN:
      if (v->u.punkVal) v->u.punkVal->lpVtbl->Release(v->u.punkVal);
      break;
    case VT_DISPATCH:
      if (v->u.pdispVal) v->u.pdispVal->lpVtbl->Release(v->u.pdispVal);
      break;
    default:
      break;
  }
  *v = VARIANT{};
  return S_OK;
}

}  // extern "C"
