#include "morvex/base64.h"

#include <array>
#include <cstdint>

namespace morvex {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// 0..63 for the alphabet, kSkip for blanks, kPad for "=", kBad for the rest.
constexpr int8_t kSkip = -1, kPad = -2, kBad = -3;
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = kBad;
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  for (char c : {'\t', '\n', '\r', ' '}) t[static_cast<uint8_t>(c)] = kSkip;
  t['='] = kPad;
  return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (i < n) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool TryBase64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int count = 0;  // sextets in acc
  bool padded = false;
  for (unsigned char c : text) {
    int8_t v = kDecode[c];
    if (v == kSkip) continue;
    if (v == kPad) {
      padded = true;
      continue;
    }
    if (v == kBad || padded) return false;
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      bytes += static_cast<char>(acc >> 16);
      bytes += static_cast<char>((acc >> 8) & 0xFF);
      bytes += static_cast<char>(acc & 0xFF);
      acc = 0;
      count = 0;
    }
  }
  if (count == 1) return false;
  if (count == 2) bytes += static_cast<char>(acc >> 4);
  if (count == 3) {
    bytes += static_cast<char>(acc >> 10);
    bytes += static_cast<char>((acc >> 2) & 0xFF);
  }
  return true;
}

}  // namespace morvex
