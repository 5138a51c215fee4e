// The text conversions of morvex/text.h that are one byte to one byte, as maps of 256 bytes, so
// that a reader can compose two of them and convert a text once instead of twice (code page
// 866 to Windows-1251 to capitals, say).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "foundation/byte_masks.h"
#include "foundation/text_tables.h"

namespace morvex {

using TByteMap = std::array<uint8_t, 256>;

// The whole-byte form of a map of the high half, ASCII mapping to itself: a conversion is then
// one lookup per byte without a test, which text mixing ASCII and letters would mispredict.
consteval TByteMap WholeByteMap(const std::array<uint8_t, 128>& high) {
  TByteMap map{};
  for (size_t b = 0; b < 0x80; ++b) map[b] = static_cast<uint8_t>(b);
  for (size_t b = 0x80; b < map.size(); ++b) map[b] = high[b - 0x80];
  return map;
}

// Every byte to itself.
inline constexpr TByteMap kSameByteMap = [] {
  TByteMap map{};
  for (size_t b = 0; b < map.size(); ++b) map[b] = static_cast<uint8_t>(b);
  return map;
}();

// OemToAnsiInPlace, AnsiToOemInPlace and AnsiUpperInPlace as maps.
inline constexpr TByteMap kOemToAnsiMap = WholeByteMap(detail::kOemToAnsiHigh);
inline constexpr TByteMap kAnsiToOemMap = WholeByteMap(detail::kAnsiToOemHigh);
inline constexpr const TByteMap& kAnsiUpperMap = detail::kAnsiUpper;

// The map of `first`, then `second`.
constexpr TByteMap ComposedMap(const TByteMap& first, const TByteMap& second) {
  TByteMap composed{};
  for (size_t b = 0; b < composed.size(); ++b) composed[b] = second[first[b]];
  return composed;
}

// Writes the `n` bytes from `from` mapped through `map` to `to` (which may be `from`); a map
// that keeps ASCII as it is (`ascii_kept`) lets words of eight ASCII bytes through at once.
inline void MapBytes(const char* from, size_t n, char* to, const TByteMap& map,
                     bool ascii_kept = false) {
  auto at = [&](size_t i) { return static_cast<char>(map[static_cast<uint8_t>(from[i])]); };
  size_t i = 0;
  if (ascii_kept && n >= 4 && n <= 8) {
    // Two words of four that overlap by 8 - n bytes.
    uint32_t lo, hi;
    std::memcpy(&lo, from, 4);
    std::memcpy(&hi, from + n - 4, 4);
    if (((lo | hi) & 0x80808080u) == 0) {
      std::memcpy(to, &lo, 4);
      std::memcpy(to + n - 4, &hi, 4);
      return;
    }
  } else if (ascii_kept) {
    for (; i + 8 <= n; i += 8) {
      const uint64_t w = byte_masks::Load8(from + i);
      if ((w & byte_masks::Bytes(0x80)) != 0) break;
      std::memcpy(to + i, &w, sizeof w);
    }
  }
  for (; i + 4 <= n; i += 4) {
    const char a = at(i), b = at(i + 1), c = at(i + 2), d = at(i + 3);
    to[i] = a;
    to[i + 1] = b;
    to[i + 2] = c;
    to[i + 3] = d;
  }
  for (; i < n; ++i) to[i] = at(i);
}

}  // namespace morvex
