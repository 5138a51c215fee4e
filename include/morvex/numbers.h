// Numbers to and from Windows-1251 text.
//
// Parsing accepts the regional decimal separator and also the point, since dBASE files and
// servers write numbers with a point. Blanks (codes 0 to 32) around the number are allowed;
// an empty or blank text is not a number. Every Try... returns false instead of failing and
// leaves `v` unchanged then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/export.h"
#include "morvex/types.h"

namespace morvex {

// Optional sign and decimal digits, within the range of the target.
MORVEX_API bool TryStrToInt(std::string_view s, int32_t& v);
MORVEX_API bool TryStrToInt64(std::string_view s, int64_t& v);
// Optional sign, digits with at most one decimal mark, optional exponent (e or E, sign,
// digits). At least one digit before or after the mark. No thousands separators, no "inf" or
// "nan", no hexadecimal. Correctly rounded; false when the value overflows the type, zero
// (with the sign) when it underflows.
MORVEX_API bool TryStrToFloat(std::string_view s, double& v);
MORVEX_API bool TryStrToSingle(std::string_view s, float& v);
// As TryStrToFloat, read exactly in decimal and rounded to four places, halves to even;
// false outside the range of TCurrency.
MORVEX_API bool TryStrToCurr(std::string_view s, TCurrency& v);

// Fails as FailInt64Range when `s` (blanks around it, an optional sign and decimal digits) is
// an integer beyond the range of int64_t, which TryStrToInt64 does not read; does nothing for
// any other text. For readers of 64-bit integers that must not take such a value for none.
MORVEX_API void CheckInt64Range(std::string_view s);
// Fails with EConvertError "Число \"<text>\" не помещается в 64-битное целое".
[[noreturn]] MORVEX_API void FailInt64Range(std::string_view text);

// The failing forms raise EConvertError with a message that quotes the text.
MORVEX_API int32_t StrToInt(std::string_view s);
MORVEX_API double StrToFloat(std::string_view s);
MORVEX_API TCurrency StrToCurr(std::string_view s);

// Rounding to the nearest integer, halves to the even neighbour.
MORVEX_API double RoundHalfEven(double v);
// A currency value rounded to whole units (a multiple of 10000 raw), halves to even. The few
// values at the very ends of the range whose rounding would leave it round toward zero.
MORVEX_API TCurrency RoundCurrencyToUnits(TCurrency v);

// Texts for people and for text fields, with the regional decimal separator: the shortest
// text that reads back to the same value, but at most 15 significant digits for doubles and 7
// for singles (rounded there, so 0.1 + 0.2 gives "0,3" and 16777216.0f "16777220"). Plain
// notation when the rounded value's magnitude is from 1e-5 up to below 1e15, otherwise one
// digit before the mark and an exponent: "1,5E20", "1E-7". Zero is "0" whatever its sign;
// infinities and NaN give "INF", "-INF", "NAN". Currency without trailing zeros: "3,525",
// "4", "-0,0001".
MORVEX_API std::string IntToStr(int64_t v);
MORVEX_API std::string FloatToStr(double v);
MORVEX_API std::string SingleToStr(float v);
MORVEX_API std::string CurrToStr(TCurrency v);

// Numeric literals for SQL text: the same forms with a point as the decimal mark.
MORVEX_API std::string ConvertSingleToStr(float v);
MORVEX_API std::string ConvertCurrencyToStr(TCurrency v);

}  // namespace morvex
