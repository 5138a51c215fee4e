// Bytes tested eight at a time in one 64-bit word (little-endian: the byte at the lowest
// address is the least significant): the fixed-width fields of dBASE records are read so.
#pragma once

#include <cstdint>
#include <cstring>

namespace morvex::byte_masks {

// The byte `b` in each of the eight bytes.
constexpr uint64_t Bytes(uint8_t b) { return 0x0101010101010101ull * b; }

// The high bit of every byte of `w` that is at least `c` (c at most 0x80), other bits clear:
// per byte, the low seven bits plus 0x80 - c reach 0x80 exactly when they are at least c,
// without a carry into the next byte, and a byte with its high bit set is at least c anyway.
constexpr uint64_t AtLeast(uint64_t w, uint8_t c) {
  return (((w & Bytes(0x7F)) + Bytes(0x80 - c)) | w) & Bytes(0x80);
}

// The high bit of each byte that is not blank (code above 32).
constexpr uint64_t NonBlank(uint64_t w) { return AtLeast(w, 33); }

inline uint64_t Load8(const char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The 4 to 8 bytes at `p` as one word, zeros above them: two loads that overlap by 8 - n bytes,
// which are the same.
inline uint64_t Load4To8(const char* p, size_t n) {
  uint32_t lo, hi;
  std::memcpy(&lo, p, 4);
  std::memcpy(&hi, p + n - 4, 4);
  return uint64_t{lo} | (uint64_t{hi} << (8 * (n - 4)));
}

}  // namespace morvex::byte_masks
