// A stable sort of positions by unsigned 64-bit keys, as radix sorts do it: the record
// orderings of views and the key indexes' rebuilds.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "foundation/page_advice.h"

namespace morvex {

// Reorders `order` stably by key_of(order[k]), 64-bit unsigned keys; `packed()` is called once
// the keys are no longer needed, before the sort takes more memory.
//
// The keys less their least and the positions pack into one 64-bit word when they fit; the
// words are sorted by their key bits with a least-significant-digit radix sort, which keeps the
// positions of equal keys in order. Otherwise pairs of key and position are sorted whole.
template <class KeyOf, class Packed>
void SortStably(std::vector<uint32_t>& order, KeyOf key_of, Packed packed) {
  const size_t n = order.size();
  if (n < 2) return;
  uint64_t least = UINT64_MAX, most = 0;
  for (uint32_t i : order) {
    const uint64_t key = key_of(i);
    least = std::min(least, key);
    most = std::max(most, key);
  }
  const int key_bits = std::bit_width(most - least);
  if (key_bits == 0) return;  // one key: the order stands
  const int position_bits = std::bit_width(n - 1);
  if (key_bits + position_bits > 64) {
    std::vector<std::pair<uint64_t, uint32_t>> pairs(n);
    for (size_t k = 0; k < n; ++k) pairs[k] = {key_of(order[k]), static_cast<uint32_t>(k)};
    packed();
    std::sort(pairs.begin(), pairs.end());
    std::vector<uint32_t> sorted(n);
    for (size_t k = 0; k < n; ++k) sorted[k] = order[pairs[k].second];
    order.swap(sorted);
    return;
  }
  std::vector<uint64_t> words, spare;
  ReserveHuge(words, n);
  for (size_t k = 0; k < n; ++k) words.push_back((key_of(order[k]) - least) << position_bits | k);
  packed();
  ReserveHuge(spare, n);
  spare.resize(n);
  // Digits of at most 11 bits, as even as the key bits allow.
  const int passes = (key_bits + 10) / 11, digit_bits = (key_bits + passes - 1) / passes;
  const uint64_t digit_mask = (uint64_t{1} << digit_bits) - 1;
  std::vector<uint32_t> start(size_t{1} << digit_bits);
  for (int pass = 0; pass < passes; ++pass) {
    const int shift = position_bits + pass * digit_bits;
    std::fill(start.begin(), start.end(), 0);
    for (uint64_t w : words) ++start[(w >> shift) & digit_mask];
    uint32_t sum = 0;
    for (uint32_t& s : start) sum += std::exchange(s, sum);
    for (uint64_t w : words) spare[start[(w >> shift) & digit_mask]++] = w;
    words.swap(spare);
  }
  spare.clear();
  spare.shrink_to_fit();
  const uint64_t position_mask = (uint64_t{1} << position_bits) - 1;
  for (uint64_t& w : words) w = order[w & position_mask];
  for (size_t k = 0; k < n; ++k) order[k] = static_cast<uint32_t>(words[k]);
}

}  // namespace morvex
