#include "morvex/base64.h"

#include <array>
#include <cstdint>

#include "morvex/errors.h"
#include "morvex/text.h"

namespace morvex {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t kPad = -2;
constexpr int8_t kSpace = -3;
constexpr int8_t kBad = -1;

// The 6-bit value of each character, or one of the marks above.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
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

void AppendBase64(std::string_view bytes, std::string& out) {
  const size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* to = out.data() + start;
  const auto* from = reinterpret_cast<const uint8_t*>(bytes.data());
  const uint8_t* whole_end = from + bytes.size() / 3 * 3;
  for (; from < whole_end; from += 3, to += 4) {
    const uint32_t v = uint32_t{from[0]} << 16 | uint32_t{from[1]} << 8 | from[2];
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    to[2] = kAlphabet[(v >> 6) & 63];
    to[3] = kAlphabet[v & 63];
  }
  if (const size_t rest = bytes.size() % 3) {
    uint32_t v = uint32_t{from[0]} << 16;
    if (rest == 2) v |= uint32_t{from[1]} << 8;
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    to[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    to[3] = '=';
  }
}

std::string EncodeBase64(std::string_view bytes) {
  std::string out;
  AppendBase64(bytes, out);
  return out;
}

std::string DecodeBase64(std::string_view text) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* to = out.data();
  uint32_t group = 0;
  int filled = 0;
  bool padded = false;
  size_t last = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Four characters of the alphabet at a group's start, as nearly all are: three bytes.
    if (filled == 0 && !padded && i + 4 <= text.size()) {
      const int8_t a = kValues[static_cast<uint8_t>(text[i])];
      const int8_t b = kValues[static_cast<uint8_t>(text[i + 1])];
      const int8_t c = kValues[static_cast<uint8_t>(text[i + 2])];
      const int8_t d = kValues[static_cast<uint8_t>(text[i + 3])];
      if ((a | b | c | d) >= 0) {
        const uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                           static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
        to[0] = static_cast<char>(v >> 16);
        to[1] = static_cast<char>(v >> 8);
        to[2] = static_cast<char>(v);
        to += 3;
        last = i + 3;
        i += 3;
        continue;
      }
    }
    const int8_t v = kValues[static_cast<uint8_t>(text[i])];
    if (v == kSpace) continue;
    if (v == kPad) {
      padded = true;
      continue;
    }
    if (v == kBad) Fail(u8"недопустимый символ"_w, i);
    if (padded) Fail(u8"символ после выравнивания \"=\""_w, i);
    last = i;
    group = group << 6 | static_cast<uint32_t>(v);
    if (++filled == 4) {
      *to++ = static_cast<char>(group >> 16);
      *to++ = static_cast<char>(group >> 8);
      *to++ = static_cast<char>(group);
      group = 0;
      filled = 0;
    }
  }
  switch (filled) {
    case 1:
      Fail(u8"оборванная группа"_w, last);
    case 2:
      *to++ = static_cast<char>(group >> 4);
      break;
    case 3:
      *to++ = static_cast<char>(group >> 10);
      *to++ = static_cast<char>(group >> 2);
      break;
  }
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}

}  // namespace morvex
