// A search for a text in other texts as a byte map turns them (code page 866 to capitals, say),
// without turning them: the bytes are compared where they lie, each through the map, so that a
// scan of many fields copies none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/byte_maps.h"
#include "foundation/byte_masks.h"

namespace morvex {

class TFoldedSearch {
 public:
  // Finds nothing.
  TFoldedSearch() = default;
  // A search for `pattern` in texts mapped through `map`. An empty pattern is found nowhere.
  TFoldedSearch(std::string_view pattern, const TByteMap& map) : FPattern(pattern), FMap(map) {
    if (FPattern.empty()) return;
    for (size_t b = 0; b < FMap.size(); ++b) {
      if (FMap[b] != static_cast<uint8_t>(FPattern[0])) continue;
      if (FFirstCount < 2) FFirst[FFirstCount] = static_cast<uint8_t>(b);
      ++FFirstCount;
    }
  }

  // Whether the pattern occurs in `text` mapped through the map.
  [[gnu::always_inline]] bool Found(std::string_view text) const {
    const size_t m = FPattern.size();
    if (FFirstCount == 0 || text.size() < m) return false;
    const char* p = text.data();
    const size_t last = text.size() - m;  // the last position where the pattern can start
    if (FFirstCount > 2 || text.size() < 8) {
      for (size_t i = 0; i <= last; ++i)
        if (FMap[static_cast<uint8_t>(p[i])] == static_cast<uint8_t>(FPattern[0]) && Rest(p + i))
          return true;
      return false;
    }
    // Eight bytes at a time: the bytes that map to the pattern's first byte are found by masks
    // (a mask may also mark a byte behind a true one; Rest decides), the rest compared after.
    using namespace byte_masks;
    const uint64_t first0 = Bytes(FFirst[0]);
    const uint64_t first1 = Bytes(FFirstCount == 2 ? FFirst[1] : FFirst[0]);
    for (size_t at = 0;; at += 8) {
      // The last word ends with the text, overlapping the one before it.
      const bool final = at + 8 >= text.size();
      if (final) at = text.size() - 8;
      const uint64_t w = Load8(p + at);
      uint64_t hits = ZeroBytes(w ^ first0) | ZeroBytes(w ^ first1);
      while (hits != 0) {
        const size_t i = at + static_cast<size_t>(__builtin_ctzll(hits)) / 8;
        if (i <= last && Rest(p + i)) return true;
        hits &= hits - 1;
      }
      if (final) return false;
    }
  }

 private:
  // The high bit of each byte of `w` that is zero, and perhaps of bytes above such a byte.
  static constexpr uint64_t ZeroBytes(uint64_t w) {
    return (w - byte_masks::Bytes(0x01)) & ~w & byte_masks::Bytes(0x80);
  }
  // Whether the pattern, its first byte matched at `p`, occurs there.
  bool Rest(const char* p) const {
    for (size_t j = 1; j < FPattern.size(); ++j)
      if (FMap[static_cast<uint8_t>(p[j])] != static_cast<uint8_t>(FPattern[j])) return false;
    return FMap[static_cast<uint8_t>(p[0])] == static_cast<uint8_t>(FPattern[0]);
  }

  std::string FPattern;
  TByteMap FMap{};
  // The bytes that map to the pattern's first byte: the first two, and how many there are.
  uint8_t FFirst[2] = {0, 0};
  int FFirstCount = 0;
};

}  // namespace morvex
