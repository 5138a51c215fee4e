/*
 * Converts day counts to and from OLE dates by shifting the epoch, and chain identifiers to and
 * from hexadecimal or raw bytes. Parsing goes through one strict reader, and the lenient form only
 * replaces its failure with the zero identifier.
 */
#include "foundation/tarn.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "morvex/text.h"

namespace morvex {

namespace {

// The OLE date of 1 January 2004, Tarn time 0.
constexpr int32_t kTarnEpoch = -kTarnTimeOfZeroDate;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

TDateTime TarnTimeToDateTime(int32_t tarn_time) {
  // The sum is taken in double, so even the extreme day counts cannot overflow.
  return TDateTime{static_cast<double>(tarn_time) + kTarnEpoch};
}

int32_t DateTimeToTarnTime(TDateTime dt) {
  // NaN would pass through the clamp, and converting it to an integer is undefined.
  if (std::isnan(dt.Value)) return kTarnTimeOfZeroDate;
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  // The time of day goes before the shift: 38383.75 becomes 38383, less 37987 is 396.
  double days = std::clamp(std::trunc(dt.Value) - kTarnEpoch, kMin, kMax);
  return static_cast<int32_t>(days);
}

std::string ChainIdAsString(const TTarnChainId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(2 * TTarnChainId::kSize);
  for (uint8_t b : id.Bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

bool TryStringToChainId(std::string_view text, TTarnChainId& id) {
  std::string_view hex = TrimView(text);
  if (hex.size() != 2 * TTarnChainId::kSize) return false;
  // Digits are collected aside, so a bad one late in the text leaves `id` untouched.
  TTarnChainId read;
  for (size_t i = 0; i < TTarnChainId::kSize; ++i) {
    int hi = HexValue(hex[2 * i]);
    int lo = HexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    read.Bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  id = read;
  return true;
}

TTarnChainId StringToChainId(std::string_view text) {
  TTarnChainId id;
  // The result can be ignored: on failure `id` keeps its initial zero bytes.
  TryStringToChainId(text, id);
  return id;
}

TTarnChainId ChainIdFromBytes(std::string_view bytes) {
  TTarnChainId id;
  std::copy_n(bytes.begin(), std::min(bytes.size(), TTarnChainId::kSize), id.Bytes.begin());
  return id;
}

std::string ChainIdToBytes(const TTarnChainId& id) {
  return std::string(id.Bytes.begin(), id.Bytes.end());
}

}  // namespace morvex
