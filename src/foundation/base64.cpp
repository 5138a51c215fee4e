/*
 * Turns three bytes into four characters and back, collecting the bits in one integer. The
 * decoding table is built from the encoding alphabet at compile time, so the two directions cannot
 * drift apart. Decoding skips spaces, tabs and line ends, and reports bad text as EConvertError
 * with a position counted from 0.
 */
#include "morvex/base64.h"

#include <array>
#include <cstdint>

#include "morvex/errors.h"
#include "morvex/text.h"

namespace morvex {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The marks are negative to stay apart from the values 0 to 63.
constexpr int8_t kPad = -2;
constexpr int8_t kSpace = -3;
constexpr int8_t kBad = -1;

// The 6-bit value of each character, or one of the marks above.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  // Needed before the alphabet is entered: a byte left at 0 would decode as "A".
  values.fill(kBad);
  for (int i = 0; i < 64; ++i) values[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  values['='] = kPad;
  for (char c : {' ', '\t', '\r', '\n'}) values[static_cast<uint8_t>(c)] = kSpace;
  return values;
}();

[[noreturn]] void Fail(std::string_view what, size_t pos) {
  throw EConvertError(
      Format(u8"Неверный текст Base64: %s (позиция %d)"_w, {what, static_cast<long long>(pos)}));
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 up from being sign-extended over their neighbours. "Man" is
    // 0x4D616E, split into 19, 22, 5, 46, or "TWFu".
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 |
                       static_cast<uint8_t>(bytes[i + 1]) << 8 | static_cast<uint8_t>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  if (const size_t rest = bytes.size() - i) {
    // The missing bytes count as zero bits: "M" is 0x4D0000, giving 19 and 16, then two pads:
    // "TQ==".
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int filled = 0;
  bool padded = false;
  size_t last = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const int8_t v = kValues[static_cast<uint8_t>(text[i])];
    if (v == kSpace) continue;
    if (v == kPad) {
      // Pads are not counted, so "TQ", "TQ=" and "TQ==" all give "M".
      padded = true;
      continue;
    }
    if (v == kBad) Fail(u8"недопустимый символ"_w, i);
    if (padded) Fail(u8"символ после выравнивания \"=\""_w, i);
    last = i;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++filled == 4) {
      out += static_cast<char>(group >> 16);
      out += static_cast<char>(group >> 8);
      out += static_cast<char>(group);
      group = 0;
      filled = 0;
    }
  }
  switch (filled) {
    // One character holds six bits, too few for a byte.
    case 1:
      Fail(u8"оборванная группа"_w, last);
    // Twelve bits hold one byte; the low four are dropped. "TQ" is 19 * 64 + 16 = 1232, and 1232
    // >> 4 = 77, "M".
    case 2:
      out += static_cast<char>(group >> 4);
      break;
    case 3:
      out += static_cast<char>(group >> 10);
      out += static_cast<char>(group >> 2);
      break;
  }
  return out;
}

}  // namespace morvex
