// The fast value form: a value written into, or read from, a caller's variable whose type a
// `value_type` code names (vtInteger int32_t, vtInt64 int64_t, vtSingle float, vtCurrency
// TCurrency, vtWideString std::u16string, vtVariant TVariant, vtString std::string in
// Windows-1251).
//
// Output routines (SetOut...) assign to the variable, reusing its buffer for texts, and return
// true when the value was delivered in the requested type, false when it cannot be represented
// in it (an empty text is no number). Input routines (GetIn...) only read the variable.
// Neither kind ever fails; an unknown value_type is simply false.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/export.h"
#include "morvex/types.h"
#include "morvex/variant.h"

namespace morvex {

MORVEX_API bool SetOutValue(int32_t value, int32_t value_type, void* fld_value);
// Text as stored (Windows-1251); to numbers it is parsed with the regional settings.
MORVEX_API bool SetOutValue(std::string_view value, int32_t value_type, void* fld_value);
MORVEX_API bool SetOutValue(float value, int32_t value_type, void* fld_value);
MORVEX_API bool SetOutValue(TCurrency value, int32_t value_type, void* fld_value);
MORVEX_API bool SetOutVariantValue(const TVariant& value, int32_t value_type, void* fld_value);

MORVEX_API bool GetInValue(const void* fld_value, int32_t value_type, int32_t& value);
MORVEX_API bool GetInValue(const void* fld_value, int32_t value_type, int64_t& value);
MORVEX_API bool GetInValue(const void* fld_value, int32_t value_type, std::u16string& value);
MORVEX_API bool GetInValue(const void* fld_value, int32_t value_type, std::string& value);
MORVEX_API bool GetInVariantValue(const void* fld_value, int32_t value_type, TVariant& value);

// Compound identifiers: level in bits 31..24, ordinal in bits 23..0. A view's level is 1, or
// its base's plus 1, and at most kMaxLevel: defining a view over a view of that level fails.
inline constexpr int32_t kMaxOrdinal = 0xFFFFFF;
inline constexpr int32_t kMaxLevel = 255;
// -2 stays -2 (a table's new record); an ordinal outside 0..kMaxOrdinal is an assertion
// failure.
MORVEX_API int32_t MakeCompoundId(uint8_t level, int32_t ordinal);
inline int32_t ExtractCompoundIdOrd(int32_t id) {
  return static_cast<int32_t>(static_cast<uint32_t>(id) & kMaxOrdinal);
}
inline int32_t ExtractCompoundIdLevel(int32_t id) {
  return static_cast<int32_t>(static_cast<uint32_t>(id) >> 24);
}
// Short texts naming identifiers inside messages: "1:5" for level 1, ordinal 5; the
// reserved identifiers by their names ("mxfRecId", "ruid", "rec_time", "mxEditRecNew", ...).
MORVEX_API std::string FieldIdToStr(TFieldId id);
MORVEX_API std::string RecIdToStr(TRecId id);

}  // namespace morvex
