// Tarn time and the Tarn chain identifier: the integer date and the 18-byte record chain key
// that data files of the Tarn family store, with their conversions.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/types.h"

namespace morvex {

// Tarn time is the whole number of days since 1 January 2004: that day is 0, the day before
// it -1, 31 January 2005 is 396. The zero OLE date, 30 December 1899, is -37987; date fields
// read that value as "no date", since a failed parse gives the zero date.
inline constexpr int32_t kTarnTimeOfZeroDate = -37987;

// Midnight of the day; every int32_t converts.
TDateTime TarnTimeToDateTime(int32_t tarn_time);
// The day of `dt` (its time of day dropped; an OLE date's day is its integer part, also before
// 1899 where the fraction counts away from zero). Values beyond the range of int32_t are
// clamped to it; NaN gives kTarnTimeOfZeroDate.
int32_t DateTimeToTarnTime(TDateTime dt);

// A chain identifier: 18 opaque bytes.
struct TTarnChainId {
  static constexpr size_t kSize = 18;
  std::array<uint8_t, kSize> Bytes{};
  friend bool operator==(const TTarnChainId&, const TTarnChainId&) = default;
};

// The text form: 36 upper-case hexadecimal digits, two per byte in byte order.
std::string ChainIdAsString(const TTarnChainId& id);
// Reads the text form: exactly 36 hexadecimal digits in either letter case, blanks (codes 0 to
// 32) around them allowed. False, and `id` unchanged, for any other text.
bool TryStringToChainId(std::string_view text, TTarnChainId& id);
// As TryStringToChainId, but a text that is no identifier gives the zero identifier (18 zero
// bytes), as an empty text does: a field that holds garbage reads as "no chain", never fails.
TTarnChainId StringToChainId(std::string_view text);

// The identifier whose bytes are the first 18 bytes of `bytes`, zero bytes filling up a
// shorter text.
TTarnChainId ChainIdFromBytes(std::string_view bytes);
// The 18 bytes as a text of length 18 (zero bytes included).
std::string ChainIdToBytes(const TTarnChainId& id);

}  // namespace morvex
