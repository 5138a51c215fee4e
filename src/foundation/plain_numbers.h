// Numbers as fixed-width fields hold them, read where they lie in one pass: blanks (codes 0 to
// 32), an optional sign, decimal digits, blanks. Each returns true with the value, or false
// without touching `v` for any other text, which the general reading (TryStrToInt,
// TryStrToCurr) then decides; every text read here reads to the same value there.
//
// Inline, as the scans of many records call them for every record: integer fields of 4 to 8
// bytes (dBASE N fields of up to eight digits) are read eight bytes at a time.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

#include "foundation/byte_masks.h"
#include "morvex/types.h"

namespace morvex {

namespace plain_numbers_detail {

using byte_masks::AtLeast;
constexpr uint64_t kBytes(uint8_t b) { return byte_masks::Bytes(b); }

// Skips blanks from `p`, then the sign; whether the number is negative.
inline bool SkipBlanksAndSign(const char*& p, const char* end) {
  while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
  if (p < end && (*p == '+' || *p == '-')) return *p++ == '-';
  return false;
}

// Whether only blanks follow `p`.
inline bool OnlyBlanks(const char* p, const char* end) {
  while (p < end && static_cast<unsigned char>(*p) <= 32) ++p;
  return p == end;
}

// TryReadPlainInt of 4 to 8 bytes: the bytes as one little-endian word (zeros above them, which
// count as blanks), the bytes that are not blank and the digits found by masks, the digits
// combined two, four and eight at a time.
[[gnu::always_inline]] inline bool ReadPlainIntWord(const char* p, size_t n, int32_t& v) {
  const uint64_t w = byte_masks::Load4To8(p, n);
  const uint64_t filled = byte_masks::NonBlank(w);
  if (filled == 0) return false;
  // The bytes that are not blank are one run: adding the lowest one to their mask clears it.
  const uint64_t run = (filled >> 7) * 0xFF;
  if (((run + (run & (~run + 1))) & run) != 0) return false;
  uint64_t digits = AtLeast(w, '0') & ~AtLeast(w, '9' + 1);
  bool negative = false;
  if (digits != filled) {
    // Only a sign may come first, with digits behind it.
    const int first = std::countr_zero(filled);  // the top bit of the first byte of the run
    const char lead = static_cast<char>(w >> (first - 7));
    if ((lead != '-' && lead != '+') || (filled ^ digits) != uint64_t{1} << first || digits == 0)
      return false;
    negative = lead == '-';
  }
  // The digits' values, the last one moved to the top byte: the first digit is the lowest.
  uint64_t d = (w & kBytes(0x0F) & ((digits >> 7) * 0xFF)) << std::countl_zero(filled);
  d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFull;
  d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFull;
  d = (d * 10000 + (d >> 32)) & 0xFFFFFFFFull;
  v = negative ? -static_cast<int32_t>(d) : static_cast<int32_t>(d);
  return true;
}

// TryReadPlainInt and TryReadPlainInt64 of any other length, byte by byte.
bool ReadPlainIntBytes(std::string_view s, int32_t& v);
bool ReadPlainInt64Bytes(std::string_view s, int64_t& v);

}  // namespace plain_numbers_detail

// At most ten digits, within the range of int32_t.
[[gnu::always_inline]] inline bool TryReadPlainInt(std::string_view s, int32_t& v) {
  if (s.size() >= 4 && s.size() <= 8)
    return plain_numbers_detail::ReadPlainIntWord(s.data(), s.size(), v);
  return plain_numbers_detail::ReadPlainIntBytes(s, v);
}

// At most nineteen digits, within the range of int64_t (dBASE N fields of up to 20 bytes).
[[gnu::always_inline]] inline bool TryReadPlainInt64(std::string_view s, int64_t& v) {
  if (s.size() >= 4 && s.size() <= 8) {
    int32_t word;
    if (!plain_numbers_detail::ReadPlainIntWord(s.data(), s.size(), word)) return false;
    v = word;
    return true;
  }
  return plain_numbers_detail::ReadPlainInt64Bytes(s, v);
}

// At most 14 digits, then the decimal mark (`decimal_separator` or the point) and at most 4
// digits; at least one digit in all. Exact.
inline bool TryReadPlainCurr(std::string_view s, char decimal_separator, TCurrency& v) {
  using namespace plain_numbers_detail;
  constexpr std::ptrdiff_t kMaxIntDigits = 14, kMaxFracDigits = 4;
  auto is_digit = [](char c) { return static_cast<unsigned char>(c) - unsigned{'0'} <= 9; };
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = SkipBlanksAndSign(p, end);
  const char* digits = p;
  int64_t units = 0, frac = 0;
  for (; p < end && is_digit(*p); ++p) {
    if (p - digits == kMaxIntDigits) return false;
    units = units * 10 + (*p - '0');
  }
  const std::ptrdiff_t count = p - digits;
  std::ptrdiff_t frac_digits = 0;
  if (p < end && (*p == decimal_separator || *p == '.')) {
    digits = ++p;
    for (; p < end && is_digit(*p); ++p) {
      if (p - digits == kMaxFracDigits) return false;
      frac = frac * 10 + (*p - '0');
    }
    frac_digits = p - digits;
  }
  if (count + frac_digits == 0 || !OnlyBlanks(p, end)) return false;
  for (std::ptrdiff_t k = frac_digits; k < kMaxFracDigits; ++k) frac *= 10;
  const int64_t raw = units * TCurrency::kScale + frac;
  v.Raw = negative ? -raw : raw;
  return true;
}

}  // namespace morvex
