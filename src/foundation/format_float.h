// Numbers as text through a pattern, in the syntax that definitions use for number formats.
//
// A pattern holds up to three sections separated by ';': for positive numbers, for negative
// numbers, for zero. Without a negative section (or with an empty one) a negative number is
// written with the first section behind a '-'; a negative section is written without the
// sign, so "0,00;(0,00)" is possible. The zero section, when present and not empty, is used
// for numbers that are zero once rounded as their own section asks; otherwise zero is written
// with the first section, without a sign.
//
// Inside a section:
//   0        a digit placeholder that always shows a digit (0 when the number has none there)
//   #        a digit placeholder that shows a digit only where the number has one
//   .        the place of the regional decimal separator; later points are ignored. The
//            separator is written only when fraction digits follow it
//   ,        anywhere in a section (and never written itself): group the integer digits by
//            three with the regional thousands separator
//   E+ E- e+ e-  scientific notation: the placeholders before the point give the number of
//            mantissa digits; the exponent is written with at least as many digits as '0's
//            follow the sign (1 to 4); E+ always writes the exponent's sign, E- only a '-'
//   "..." '...'  literal text
//   anything else is written as it stands (also pattern characters after the exponent).
// The integer part is never cut: digits beyond the placeholders go where the first one
// stands; every placeholder from the first '0' on shows a digit. The fraction is rounded to
// the number of placeholders after the point, halves away from zero (so 2,5 with "0" gives 3);
// trailing zeros are dropped back to the last '0'. Doubles are taken with their 15 significant
// digits first, so 2.675 with "0.00" gives 2,68 as people expect.
// An empty pattern gives the general text of FloatToStr / CurrToStr. Infinities and NaN give
// "INF", "-INF" and "NAN" whatever the pattern.
#pragma once

#include <string>
#include <string_view>

#include "morvex/types.h"

namespace morvex {

std::string FormatFloat(std::string_view pattern, double value);
// The same for currency, read exactly from its four decimal places.
std::string FormatCurr(std::string_view pattern, TCurrency value);

}  // namespace morvex
