// The text conversions of morvex/text.h that are one byte to one byte, as maps of 256 bytes, so
// that a reader can compose two of them and convert a text once instead of twice (code page
// 866 to Windows-1251 to capitals, say).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace morvex {

using TByteMap = std::array<uint8_t, 256>;

// OemToAnsiInPlace and AnsiUpperInPlace as maps.
const TByteMap& OemToAnsiMap();
const TByteMap& AnsiUpperMap();

// The map of `first`, then `second`.
constexpr TByteMap ComposedMap(const TByteMap& first, const TByteMap& second) {
  TByteMap composed{};
  for (size_t b = 0; b < composed.size(); ++b) composed[b] = second[first[b]];
  return composed;
}

// Writes the `n` bytes from `from` mapped through `map` to `to`.
inline void MapBytes(const char* from, size_t n, char* to, const TByteMap& map) {
  for (size_t i = 0; i < n; ++i) to[i] = static_cast<char>(map[static_cast<uint8_t>(from[i])]);
}

}  // namespace morvex
