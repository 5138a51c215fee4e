#include "ordering/sort_keys.h"

#include <bit>
#include <cmath>

namespace morvex {

uint64_t OrderedKey(float v) {
  if (std::isnan(v)) return uint64_t{1} << 32;
  if (v == 0) v = 0;  // -0 sorts with +0
  const uint32_t bits = std::bit_cast<uint32_t>(v);
  // Negative numbers: the larger the magnitude the smaller the key; positive ones above them.
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

}  // namespace morvex
