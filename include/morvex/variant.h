// TVariant: the OLE variant of this library, and the conversions between its kinds.
//
// A variant is empty, null, a 32-bit integer, a 64-bit integer, a single, a double, a currency, a
// boolean, a date, a narrow text (Windows-1251, code 256), a wide text (UTF-16, code 8) or an
// interface reference. Conversions follow the rules of OLE automation: texts are read as numbers
// with the regional settings (the point is accepted too), numbers are written with them.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "morvex/com.h"
#include "morvex/export.h"
#include "morvex/types.h"

namespace morvex {

// Variant type codes (VARTYPE), with 256 for the narrow text of this library.
enum TVarType : uint16_t {
  varEmpty = 0,
  varNull = 1,
  varInteger = 3,
  varSingle = 4,
  varDouble = 5,
  varCurrency = 6,
  varDate = 7,
  varOleStr = 8,
  varBoolean = 11,
  varUnknown = 13,
  varInt64 = 20,
  varString = 256,
};

struct TNull {
  friend constexpr bool operator==(TNull, TNull) { return true; }
};

class MORVEX_API TVariant {
 public:
  TVariant() = default;
  TVariant(TNull) : FValue(TNull{}) {}
  TVariant(int32_t v) : FValue(v) {}    // NOLINT: a variant takes any value implicitly
  TVariant(int64_t v) : FValue(v) {}    // NOLINT
  TVariant(float v) : FValue(v) {}      // NOLINT
  TVariant(double v) : FValue(v) {}     // NOLINT
  TVariant(TCurrency v) : FValue(v) {}  // NOLINT
  TVariant(TDateTime v) : FValue(v) {}  // NOLINT
  // Only a real bool: a pointer must never become a boolean variant.
  template <std::same_as<bool> B>
  TVariant(B v) : FValue(v) {}                                // NOLINT
  TVariant(std::string v) : FValue(std::move(v)) {}           // NOLINT: Windows-1251 text
  TVariant(std::string_view v) : FValue(std::string(v)) {}    // NOLINT
  TVariant(const char* v) : FValue(std::string(v)) {}         // NOLINT
  TVariant(std::u16string v) : FValue(std::move(v)) {}        // NOLINT
  TVariant(const char16_t* v) : FValue(std::u16string(v)) {}  // NOLINT
  TVariant(TComPtr<IInterface> v) : FValue(std::move(v)) {}   // NOLINT

  static TVariant Null() { return TVariant(TNull{}); }

  TVarType VarType() const;
  bool IsEmpty() const { return FValue.index() == 0; }
  bool IsNull() const { return std::holds_alternative<TNull>(FValue); }
  // Empty or null: "no value" for every consumer of the library.
  bool IsEmptyOrNull() const { return IsEmpty() || IsNull(); }
  bool IsNarrowText() const { return std::holds_alternative<std::string>(FValue); }

  // Direct access to a kind that the caller has checked with VarType().
  int32_t AsIntegerRaw() const { return std::get<int32_t>(FValue); }
  const std::string& AsNarrowRaw() const { return std::get<std::string>(FValue); }
  const std::u16string& AsWideRaw() const { return std::get<std::u16string>(FValue); }
  const TComPtr<IInterface>& AsInterfaceRaw() const {
    return std::get<TComPtr<IInterface>>(FValue);
  }

  // Calls f with the held value: std::monostate (empty), TNull, int32_t, float, double,
  // TCurrency, TDateTime, bool, std::string, std::u16string, TComPtr<IInterface> or int64_t.
  template <class F>
  decltype(auto) Visit(F&& f) const {
    return std::visit(std::forward<F>(f), FValue);
  }

  // Makes the variant a narrow text, reusing its buffer when it holds one already.
  void AssignNarrow(std::string_view s);
  void Clear() { FValue = std::monostate{}; }

  friend bool operator==(const TVariant& a, const TVariant& b) { return a.FValue == b.FValue; }

 private:
  std::variant<std::monostate, TNull, int32_t, float, double, TCurrency, TDateTime, bool,
               std::string, std::u16string, TComPtr<IInterface>, int64_t>
      FValue;
};

// Conversions of a variant. The Try... forms return false when the value does not convert
// (empty and null do not convert to numbers; they convert to the empty text); the plain
// forms raise EConvertError with a message naming the value.
MORVEX_API bool TryVarToInt(const TVariant& v, int32_t& out);
MORVEX_API bool TryVarToInt64(const TVariant& v, int64_t& out);
MORVEX_API bool TryVarToSingle(const TVariant& v, float& out);
MORVEX_API bool TryVarToDouble(const TVariant& v, double& out);
MORVEX_API bool TryVarToCurr(const TVariant& v, TCurrency& out);
MORVEX_API bool TryVarToStr(const TVariant& v, std::string& out);  // Windows-1251
MORVEX_API bool TryVarToWide(const TVariant& v, std::u16string& out);
MORVEX_API int32_t VarToInt(const TVariant& v);
MORVEX_API int64_t VarToInt64(const TVariant& v);
MORVEX_API float VarToSingle(const TVariant& v);
MORVEX_API double VarToDouble(const TVariant& v);
MORVEX_API TCurrency VarToCurr(const TVariant& v);
MORVEX_API std::string VarToStr(const TVariant& v);
MORVEX_API std::u16string VarToWide(const TVariant& v);

// A text as a value to store: narrow text when Windows-1251 holds all of it, as every table
// takes it; wide text otherwise, so that a table refuses the value naming the character it
// cannot store rather than storing '?'.
MORVEX_API TVariant TextToStore(std::u16string_view text);

// Equality as OLE automation compares: numbers by value, texts exactly (narrow and wide alike),
// a text and a number as numbers, null equal only to null, empty equal to empty, 0 and the
// empty text. No value when the two cannot be compared (a text that is no number against a
// number, an interface against anything but itself).
MORVEX_API std::optional<bool> VarEquals(const TVariant& a, const TVariant& b);

}  // namespace morvex
