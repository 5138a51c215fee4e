// Numbers as fixed-width fields hold them, read where they lie in one pass: blanks (codes 0 to
// 32), an optional sign, decimal digits, blanks. Each returns true with the value, or false
// without touching `v` for any other text, which the general reading (TryStrToInt,
// TryStrToCurr) then decides; every text read here reads to the same value there.
#pragma once

#include <string_view>

#include "morvex/types.h"

namespace morvex {

// At most ten digits, within the range of int32_t.
bool TryReadPlainInt(std::string_view s, int32_t& v);
// At most 14 digits, then the decimal mark (`decimal_separator` or the point) and at most 4
// digits; at least one digit in all. Exact.
bool TryReadPlainCurr(std::string_view s, char decimal_separator, TCurrency& v);

}  // namespace morvex
