/*
 * Computes a field from its source and a parameter by one arithmetic operation, in scaled 64-bit
 * currency or in single precision, and writes by solving that operation for the source. The base
 * class fetches the operands, rounds if asked and delivers, while the four operations supply only
 * arithmetic: Apply for reading, Invert for writing. Results are formed in a wider type and
 * checked before narrowing. Where the arithmetic reports false, a read has no value and a write
 * throws.
 */
#include "calcfields/math_fields.h"

#include <cmath>
#include <limits>

#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"

namespace morvex {

namespace {

using int128 = __int128;

// num ÷ den rounded to the nearest integer, halves to even; den ≠ 0.
int128 DivRoundHalfEven(int128 num, int128 den) {
  // Moves the sign into `num`, so that the remainder can be compared with a positive `den`.
  if (den < 0) num = -num, den = -den;
  int128 q = num / den;
  int128 r = num % den;  // carries the sign of num
  const int128 twice = 2 * (r < 0 ? -r : r);
  // 5 ÷ 2 is a tie with the even quotient 2 and stays; 7 ÷ 2 goes from 3 to 4 and -7 ÷ 2 from -3
  // to -4. The direction comes from `num`, because the quotient may be 0: -2 ÷ 3 has to become -1.
  if (twice > den || (twice == den && (q & 1) != 0)) q += num < 0 ? -1 : 1;
  return q;
}

// Narrows a 128-bit raw amount to 64 bits; out of range it returns false and leaves `result`
// untouched.
bool StoreCurrency(int128 raw, TCurrency& result) {
  if (raw < std::numeric_limits<int64_t>::min() || raw > std::numeric_limits<int64_t>::max())
    return false;
  result = TCurrency::FromRaw(static_cast<int64_t>(raw));
  return true;
}

// A single result of extended-precision arithmetic; false when it is no finite single.
bool StoreSingle(long double v, float& result) {
  // The range is tested before the cast, since converting a value outside the range of float is
  // undefined.
  if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max()) return false;
  result = static_cast<float>(v);
  return true;
}

// Tells two failures apart: text that is no number gets StrToFloat's own error, while a number
// such as 1e50, too large for a single, gets the range message.
float StrToSingleOrDie(const std::string& text) {
  float v;
  if (TryStrToSingle(text, v)) return v;
  StrToFloat(text);  // raises the conversion's message for a text that is no number
  throw EConvertError(Format(u8"Число \"%s\" вне диапазона"_w, {text}));
}

}  // namespace

bool CurrencyMul(TCurrency x, TCurrency y, TCurrency& result) {
  // The product of two raw amounts carries the scale twice, so one division by kScale brings it
  // back. Two 64-bit factors cannot overflow 128 bits.
  return StoreCurrency(DivRoundHalfEven(int128{x.Raw} * y.Raw, TCurrency::kScale), result);
}

bool CurrencyDiv(TCurrency x, TCurrency y, TCurrency& result) {
  if (y.Raw == 0) return false;
  // The dividend is scaled up first, because dividing raw by raw would cancel the scale and lose
  // the fraction.
  return StoreCurrency(DivRoundHalfEven(int128{x.Raw} * TCurrency::kScale, y.Raw), result);
}

bool CurrencyAdd(TCurrency x, TCurrency y, TCurrency& result) {
  return StoreCurrency(int128{x.Raw} + y.Raw, result);
}

bool CurrencySub(TCurrency x, TCurrency y, TCurrency& result) {
  return StoreCurrency(int128{x.Raw} - y.Raw, result);
}

// --- TAbstractMathOpField -------------------------------------------------------------------

void TAbstractMathOpField::OwnInit(IXmlNode* node) {
  TCustomCalcField::OwnInit(node);
  FParamCurrency = TCurrency{};
  FParamSingle = 0;
  FIsCurrency = NodeAsBoolean(node, "@is-currency", true);
  FTruncateFractional = NodeAsBoolean(node, "@truncate-fractional", false);
  const std::string param = NodeAsStr(node, "@param", "0");
  // The text is tried as a field name before it is read as a number, so a field that happens to be
  // named "10" would win over the number 10.
  FParamFieldId = LookupField(param);
  if (FParamFieldId != 0) return;
  // A constant is parsed here once, in the arithmetic chosen, so malformed text fails Init and not
  // a later read.
  if (FIsCurrency)
    FParamCurrency = StrToCurr(param);
  else
    FParamSingle = StrToSingleOrDie(param);
}

// A parameter field without a value counts as 0: a product becomes 0, a sum keeps the source, and
// a quotient has no value.
TCurrency TAbstractMathOpField::CurrencyParam(TRecId rec_id) {
  if (FParamFieldId == 0) return FParamCurrency;
  TCurrency y;
  return GetMorvex()->GetFieldValue(rec_id, FParamFieldId, vtCurrency, &y) ? y : TCurrency{};
}

float TAbstractMathOpField::SingleParam(TRecId rec_id) {
  if (FParamFieldId == 0) return FParamSingle;
  float y;
  return GetMorvex()->GetFieldValue(rec_id, FParamFieldId, vtSingle, &y) ? y : 0.0f;
}

bool TAbstractMathOpField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  IMorvex* mx = GetMorvex();
  if (FIsCurrency) {
    TCurrency x, result;
    // A missing source also counts as 0, so source plus 5 still gives 5 for such a record.
    if (!mx->GetFieldValue(rec_id, SourceFieldId(), vtCurrency, &x)) x = TCurrency{};
    if (!ApplyCurrency(x, CurrencyParam(rec_id), result)) return false;
    if (FTruncateFractional) result = RoundCurrencyToUnits(result);
    return SetOutValue(result, value_type, fld_value);
  }
  float x, result;
  if (!mx->GetFieldValue(rec_id, SourceFieldId(), vtSingle, &x)) x = 0;
  if (!ApplySingle(x, SingleParam(rec_id), result)) return false;
  // The fraction is rounded, not cut off: 2.7 becomes 3.
  if (FTruncateFractional) result = static_cast<float>(RoundHalfEven(result));
  return SetOutValue(result, value_type, fld_value);
}

void TAbstractMathOpField::OwnSetValue(const TVariant& value) {
  // A write carries no record id, so the parameter is taken from the record in edit, the one whose
  // source field is written.
  const TRecId rec_id = GetMorvex()->CurEditRecId();
  const std::string_view kCannotSet = u8"Не могу установить значение поля"_w;
  if (FIsCurrency) {
    TCurrency result;
    // With multiplication by 4, writing 20 stores 5 in the source; with a parameter of 0 no source
    // fits and the write fails.
    if (!InvertCurrency(VarToCurr(value), CurrencyParam(rec_id), result))
      throw EMorvexError(std::string(kCannotSet));
    if (FTruncateFractional) result = RoundCurrencyToUnits(result);
    TCustomCalcField::OwnSetValue(TVariant(result));
    return;
  }
  float result;
  if (!InvertSingle(VarToSingle(value), SingleParam(rec_id), result))
    throw EMorvexError(std::string(kCannotSet));
  // Rounding applies to the source, so the value read back may differ: 10 written through a factor
  // of 4 gives 2.5, is stored as 2 and reads as 8.
  if (FTruncateFractional) result = static_cast<float>(RoundHalfEven(result));
  TCustomCalcField::OwnSetValue(TVariant(result));
}

// --- The four operations --------------------------------------------------------------------

bool TMulField::ApplySingle(float x, float y, float& result) {
  // Widening one operand makes the whole operation long double; StoreSingle then narrows it.
  return StoreSingle(static_cast<long double>(x) * y, result);
}
bool TMulField::ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencyMul(x, y, result);
}
bool TMulField::InvertSingle(float x, float y, float& result) {
  // Zero is refused before dividing, as CurrencyDiv does itself for the currency form.
  return y != 0 && StoreSingle(static_cast<long double>(x) / y, result);
}
bool TMulField::InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencyDiv(x, y, result);
}

bool TDivField::ApplySingle(float x, float y, float& result) {
  return y != 0 && StoreSingle(static_cast<long double>(x) / y, result);
}
bool TDivField::ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencyDiv(x, y, result);
}
bool TDivField::InvertSingle(float x, float y, float& result) {
  // With a divisor of 4, writing 5 stores 20, which reads back as 5.
  return StoreSingle(static_cast<long double>(x) * y, result);
}
bool TDivField::InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencyMul(x, y, result);
}

bool TAddField::ApplySingle(float x, float y, float& result) {
  return StoreSingle(static_cast<long double>(x) + y, result);
}
bool TAddField::ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencyAdd(x, y, result);
}
bool TAddField::InvertSingle(float x, float y, float& result) {
  return StoreSingle(static_cast<long double>(x) - y, result);
}
bool TAddField::InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencySub(x, y, result);
}

// The source is the left operand, so the parameter is taken away from it; with parameter 3,
// writing 7 stores 10.
bool TSubField::ApplySingle(float x, float y, float& result) {
  return StoreSingle(static_cast<long double>(x) - y, result);
}
bool TSubField::ApplyCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencySub(x, y, result);
}
bool TSubField::InvertSingle(float x, float y, float& result) {
  return StoreSingle(static_cast<long double>(x) + y, result);
}
bool TSubField::InvertCurrency(TCurrency x, TCurrency y, TCurrency& result) {
  return CurrencyAdd(x, y, result);
}

}  // namespace morvex
