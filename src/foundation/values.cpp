/*
 * Converts values between typed memory, given as an untyped pointer with a vt code, and the C++
 * types that callers hold. The SetOutValue overloads write one source type into whatever type the
 * code asks for, and the GetInValue overloads read the other way. Pairs without a direct route
 * pass through a TVariant and its TryVarTo functions, whose rules then decide rounding and range.
 * The pointer is cast on the word of the code alone, so the two must agree; an unknown code gives
 * false. Compound ids and typed field reads build on the same codes.
 */
#include "morvex/values.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/numbers.h"
#include "morvex/text.h"

MX_UNIT("UMorvexUtils");

namespace morvex {

namespace {

// Writes the decimal digits of v into the caller's string without a temporary.
void AssignInt(std::string& out, int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room and `ec` needs no check. No NUL is written; `end` alone marks the length.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.assign(buf, end);
}

// Refuses NaN, infinities and results outside 32 bits, leaving `out` untouched. The range is
// tested after rounding and before the cast, because casting an out-of-range double to an integer
// is undefined.
bool RoundToInt(double d, int32_t& out) {
  if (!std::isfinite(d)) return false;
  double r = RoundHalfEven(d);
  if (r < std::numeric_limits<int32_t>::min() || r > std::numeric_limits<int32_t>::max())
    return false;
  out = static_cast<int32_t>(r);
  return true;
}

}  // namespace

// An integer fits every target type, so only an unknown code fails. A float keeps 24 significant
// bits, though: 16777217 arrives in a vtSingle as 16777216.
bool SetOutValue(int32_t value, int32_t value_type, void* fld_value) {
  switch (value_type) {
    case vtInteger:
      *static_cast<int32_t*>(fld_value) = value;
      return true;
    case vtInt64:
      *static_cast<int64_t*>(fld_value) = value;
      return true;
    case vtSingle:
      *static_cast<float*>(fld_value) = static_cast<float>(value);
      return true;
    case vtCurrency:
      *static_cast<TCurrency*>(fld_value) = TCurrency::FromUnits(value);
      return true;
    case vtWideString:
      *static_cast<std::u16string*>(fld_value) = Win1251ToWide(IntToStr(value));
      return true;
    case vtVariant:
      *static_cast<TVariant*>(fld_value) = TVariant(value);
      return true;
    case vtString:
      AssignInt(*static_cast<std::string*>(fld_value), value);
      return true;
    default:
      return false;
  }
}

// Numeric targets parse the text and report a failed parse as false. The vtVariant target keeps
// the text as a text, even when it looks like a number.
bool SetOutValue(std::string_view value, int32_t value_type, void* fld_value) {
  switch (value_type) {
    case vtInteger:
      return TryStrToInt(value, *static_cast<int32_t*>(fld_value));
    case vtInt64:
      return TryStrToInt64(value, *static_cast<int64_t*>(fld_value));
    case vtSingle:
      return TryStrToSingle(value, *static_cast<float*>(fld_value));
    case vtCurrency:
      return TryStrToCurr(value, *static_cast<TCurrency*>(fld_value));
    case vtWideString:
      *static_cast<std::u16string*>(fld_value) = Win1251ToWide(value);
      return true;
    case vtVariant:
      // AssignNarrow reuses the string already held by the variant, which spares an allocation
      // when one variant receives many texts in turn.
      static_cast<TVariant*>(fld_value)->AssignNarrow(value);
      return true;
    case vtString:
      static_cast<std::string*>(fld_value)->assign(value);
      return true;
    default:
      return false;
  }
}

bool SetOutValue(float value, int32_t value_type, void* fld_value) {
  switch (value_type) {
    case vtInteger:
      return RoundToInt(value, *static_cast<int32_t*>(fld_value));
    case vtInt64:
      // Wrapping the float in a variant borrows the rounding and range test of TryVarToInt64;
      // vtCurrency below does the same with TryVarToCurr.
      return TryVarToInt64(TVariant(value), *static_cast<int64_t*>(fld_value));
    case vtSingle:
      *static_cast<float*>(fld_value) = value;
      return true;
    case vtCurrency:
      return TryVarToCurr(TVariant(value), *static_cast<TCurrency*>(fld_value));
    case vtWideString:
      *static_cast<std::u16string*>(fld_value) = Win1251ToWide(SingleToStr(value));
      return true;
    case vtVariant:
      *static_cast<TVariant*>(fld_value) = TVariant(value);
      return true;
    case vtString:
      *static_cast<std::string*>(fld_value) = SingleToStr(value);
      return true;
    default:
      return false;
  }
}

// Only vtInteger can fail among the known codes, when the rounded amount exceeds 32 bits; whole
// units of a currency always fit in 64.
bool SetOutValue(TCurrency value, int32_t value_type, void* fld_value) {
  switch (value_type) {
    case vtInteger:
      return TryVarToInt(TVariant(value), *static_cast<int32_t*>(fld_value));
    case vtInt64:
      return TryVarToInt64(TVariant(value), *static_cast<int64_t*>(fld_value));
    case vtSingle:
      *static_cast<float*>(fld_value) =
          static_cast<float>(static_cast<double>(value.Raw) / TCurrency::kScale);
      return true;
    case vtCurrency:
      *static_cast<TCurrency*>(fld_value) = value;
      return true;
    case vtWideString:
      *static_cast<std::u16string*>(fld_value) = Win1251ToWide(CurrToStr(value));
      return true;
    case vtVariant:
      *static_cast<TVariant*>(fld_value) = TVariant(value);
      return true;
    case vtString:
      *static_cast<std::string*>(fld_value) = CurrToStr(value);
      return true;
    default:
      return false;
  }
}

bool SetOutVariantValue(const TVariant& value, int32_t value_type, void* fld_value) {
  // A text keeps the text rules, so that every source converts texts alike.
  if (value.IsNarrowText())
    return SetOutValue(std::string_view(value.AsNarrowRaw()), value_type, fld_value);
  // Empty and Null fail for the numeric targets but give an empty text and true for the two string
  // targets. An interface is accepted by vtVariant alone, which takes a copy of any kind.
  switch (value_type) {
    case vtInteger:
      return TryVarToInt(value, *static_cast<int32_t*>(fld_value));
    case vtInt64:
      return TryVarToInt64(value, *static_cast<int64_t*>(fld_value));
    case vtSingle:
      return TryVarToSingle(value, *static_cast<float*>(fld_value));
    case vtCurrency:
      return TryVarToCurr(value, *static_cast<TCurrency*>(fld_value));
    case vtWideString:
      return TryVarToWide(value, *static_cast<std::u16string*>(fld_value));
    case vtVariant:
      *static_cast<TVariant*>(fld_value) = value;
      return true;
    case vtString:
      return TryVarToStr(value, *static_cast<std::string*>(fld_value));
    default:
      return false;
  }
}

// The 64-bit case is copied directly; all others go through a variant. With an unknown code the &&
// stops before the conversion, so `value` stays as it was.
bool GetInValue(const void* fld_value, int32_t value_type, int64_t& value) {
  if (value_type == vtInt64) {
    value = *static_cast<const int64_t*>(fld_value);
    return true;
  }
  TVariant v;
  return GetInVariantValue(fld_value, value_type, v) && TryVarToInt64(v, value);
}

// Fractions are rounded and values beyond 32 bits are refused: a vtInt64 holding 3000000000
// returns false instead of wrapping.
bool GetInValue(const void* fld_value, int32_t value_type, int32_t& value) {
  switch (value_type) {
    case vtInteger:
      value = *static_cast<const int32_t*>(fld_value);
      return true;
    case vtInt64:
      return TryVarToInt(TVariant(*static_cast<const int64_t*>(fld_value)), value);
    case vtSingle:
      return RoundToInt(*static_cast<const float*>(fld_value), value);
    case vtCurrency:
      return TryVarToInt(TVariant(*static_cast<const TCurrency*>(fld_value)), value);
    case vtWideString:
      return TryStrToInt(WideToWin1251(*static_cast<const std::u16string*>(fld_value)), value);
    case vtVariant:
      return TryVarToInt(*static_cast<const TVariant*>(fld_value), value);
    case vtString:
      return TryStrToInt(*static_cast<const std::string*>(fld_value), value);
    default:
      return false;
  }
}

bool GetInValue(const void* fld_value, int32_t value_type, std::u16string& value) {
  switch (value_type) {
    case vtWideString:
      value = *static_cast<const std::u16string*>(fld_value);
      return true;
    case vtString:
      value = Win1251ToWide(*static_cast<const std::string*>(fld_value));
      return true;
    // Numbers and variants take their text form from TryVarToStr by way of TryVarToWide, so a
    // variant holding Null reads as an empty text with true.
    default: {
      TVariant v;
      return GetInVariantValue(fld_value, value_type, v) && TryVarToWide(v, value);
    }
  }
}

bool GetInValue(const void* fld_value, int32_t value_type, std::string& value) {
  switch (value_type) {
    case vtString:
      value = *static_cast<const std::string*>(fld_value);
      return true;
    case vtWideString:
      value = WideToWin1251(*static_cast<const std::u16string*>(fld_value));
      return true;
    // The same route as in the wide overload, without the last widening step; only an interface in
    // the variant or an unknown code fails here.
    default: {
      TVariant v;
      return GetInVariantValue(fld_value, value_type, v) && TryVarToStr(v, value);
    }
  }
}

// The common first step of the other readers: it wraps the value without converting it. On an
// unknown code `value` is not touched.
bool GetInVariantValue(const void* fld_value, int32_t value_type, TVariant& value) {
  switch (value_type) {
    case vtInteger:
      value = TVariant(*static_cast<const int32_t*>(fld_value));
      return true;
    case vtInt64:
      value = TVariant(*static_cast<const int64_t*>(fld_value));
      return true;
    case vtSingle:
      value = TVariant(*static_cast<const float*>(fld_value));
      return true;
    case vtCurrency:
      value = TVariant(*static_cast<const TCurrency*>(fld_value));
      return true;
    case vtWideString:
      value = TVariant(*static_cast<const std::u16string*>(fld_value));
      return true;
    case vtVariant:
      value = *static_cast<const TVariant*>(fld_value);
      return true;
    case vtString:
      value = TVariant(*static_cast<const std::string*>(fld_value));
      return true;
    default:
      return false;
  }
}

// Packs the level into the top 8 bits and the ordinal below it: level 2 with ordinal 5 gives 2 *
// 16777216 + 5 = 33554437. The shift is done unsigned because a level of 128 or more reaches the
// sign bit; such ids are negative.
int32_t MakeCompoundId(uint8_t level, int32_t ordinal) {
  // The marker for a new record passes through whatever the level is. It has to be tested before
  // the assertion on the ordinal's range.
  if (ordinal == mxEditRecNew) return mxEditRecNew;
  MX_ASSERT(ordinal >= 0 && ordinal <= kMaxOrdinal);
  return static_cast<int32_t>((static_cast<uint32_t>(level) << 24) |
                              static_cast<uint32_t>(ordinal));
}

namespace {
// Shows the packed number and then its parts, so level 2 with ordinal 5 reads "33554437 (2:5)".
std::string CompoundIdToStr(int32_t id) {
  return Format("%d (%d:%d)", {id, ExtractCompoundIdLevel(id), ExtractCompoundIdOrd(id)});
}
}  // namespace

// The special ids are matched first, since splitting them into level and ordinal would tell a
// reader nothing.
std::string FieldIdToStr(TFieldId id) {
  switch (id) {
    case mxfNone:
      return "mxfNone";
    case mxfRecId:
      return "mxfRecId";
    case mxfRecName:
      return "mxfRecName";
    case mxfRecTime:
      return "rec_time";
    default:
      return CompoundIdToStr(id);
  }
}

// mxEditRecNew is the one value that MakeCompoundId returns unpacked, so it needs its own case
// here.
std::string RecIdToStr(TRecId id) {
  switch (id) {
    case mxEditRecNone:
      return "mxEditRecNone";
    case mxEditRecNew:
      return "mxEditRecNew";
    default:
      return CompoundIdToStr(id);
  }
}

// The overloads tie the vt code to the type of `value`, so a caller cannot pair a code with the
// wrong pointer. `mx` is dereferenced unchecked and must not be null.
bool GetFieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, std::string& value) {
  return mx->GetFieldValue(rec_id, fld_id, vtString, &value);
}

bool GetFieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, int32_t& value) {
  return mx->GetFieldValue(rec_id, fld_id, vtInteger, &value);
}

// After a failed read the field is read again as text, so that CheckInt64Range can raise its own
// error for an integer too long for 64 bits. Any other failure returns false.
bool GetInt64FieldValue(IMorvex* mx, TRecId rec_id, TFieldId fld_id, int64_t& value) {
  if (mx->GetFieldValue(rec_id, fld_id, vtInt64, &value)) return true;
  std::string text;
  if (mx->GetFieldValue(rec_id, fld_id, vtString, &text)) CheckInt64Range(text);
  return false;
}

}  // namespace morvex
