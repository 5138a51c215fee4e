// TrimView (morvex/text.h) as the readers of many fixed-width fields call it: codes 0 to 32
// removed at both ends, eight bytes at a time, so that the padding of a field costs a step per
// word.
#pragma once

#include <algorithm>
#include <bit>
#include <string_view>

#include "foundation/byte_masks.h"
#include "morvex/text.h"

namespace morvex {

[[gnu::always_inline]] inline std::string_view TrimBlanks(std::string_view s) {
  using namespace byte_masks;
  const char* p = s.data();
  const size_t n = s.size();
  if (n < 4) return TrimView(s);
  if (n <= 8) {
    const uint64_t filled = NonBlank(Load4To8(p, n));
    if (filled == 0) return s.substr(n);
    const size_t first = static_cast<size_t>(std::countr_zero(filled)) / 8;
    const size_t last = static_cast<size_t>(63 - std::countl_zero(filled)) / 8;
    return s.substr(first, last + 1 - first);
  }
  // The last word of each way may overlap bytes already found blank.
  size_t at = 0;
  uint64_t m;
  while ((m = NonBlank(Load8(p + at))) == 0) {
    if (at == n - 8) return s.substr(n, 0);  // all blank: the empty text at the end
    at = std::min(at + 8, n - 8);
  }
  const size_t first = at + static_cast<size_t>(std::countr_zero(m)) / 8;
  // A byte that is not blank exists, at `first`, so the search from the end stops by it.
  at = n - 8;
  while ((m = NonBlank(Load8(p + at))) == 0) at = at >= 8 ? at - 8 : 0;
  const size_t last = at + 8 - static_cast<size_t>(std::countl_zero(m)) / 8;
  return s.substr(first, last - first);
}

}  // namespace morvex
