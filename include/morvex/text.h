// Text: the one place that converts between Windows-1251 (the library's narrow text), code
// page 866 (OEM text of dBASE files), UTF-16 (wide text) and UTF-8 (the terminal and hosts),
// and that owns the Windows-1251 case tables and the case-insensitive collation.
//
// Every routine here is table driven: one lookup per byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/export.h"

namespace morvex {

namespace detail {
// UTF-16 code units of the Windows-1251 bytes 0x80..0xFF (0x98, unassigned, maps to U+0098).
inline constexpr std::array<char16_t, 128> kWin1251High = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F};

constexpr int Win1251FromCodePoint(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i)
    if (kWin1251High[i] == cp) return 0x80 + i;
  return -1;
}

template <size_t N>
struct Utf8Literal {
  char8_t Text[N];
  consteval Utf8Literal(const char8_t (&s)[N]) {
    for (size_t i = 0; i < N; ++i) Text[i] = s[i];
  }
  constexpr size_t Win1251Size() const {
    size_t n = 0;
    for (size_t i = 0; i + 1 < N; ++n) i += Utf8SeqLen(Text[i]);
    return n;
  }
  static constexpr size_t Utf8SeqLen(char8_t b) {
    return b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
  }
};

template <Utf8Literal S>
struct Win1251Literal {
  static constexpr size_t kSize = S.Win1251Size();
  static constexpr std::array<char, kSize + 1> Make() {
    std::array<char, kSize + 1> out{};
    size_t o = 0;
    for (size_t i = 0; i + 1 < sizeof(S.Text);) {
      char8_t b = S.Text[i];
      size_t len = S.Utf8SeqLen(b);
      char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
      for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (S.Text[i + k] & 0x3F);
      int c = Win1251FromCodePoint(cp);
      if (c < 0) throw "character outside Windows-1251 in a message literal";
      out[o++] = static_cast<char>(c);
      i += len;
    }
    return out;
  }
  static constexpr std::array<char, kSize + 1> kBytes = Make();
};
}  // namespace detail

// u8"Не могу"_w: a message literal written in UTF-8 source, stored as Windows-1251 bytes at
// compile time. The result is a std::string_view over static storage (NUL-terminated).
template <detail::Utf8Literal S>
constexpr std::string_view operator""_w() {
  using L = detail::Win1251Literal<S>;
  return std::string_view(L::kBytes.data(), L::kSize);
}

// Windows-1251 <-> UTF-16. Wide characters outside Windows-1251 become '?'.
MORVEX_API std::u16string Win1251ToWide(std::string_view s);
MORVEX_API std::string WideToWin1251(std::u16string_view s);
// Whether `s` holds a character that Windows-1251 lacks, which WideToWin1251 would turn into
// '?'; `first` then receives the first such character's code point (a surrogate pair counts
// as one character, an unpaired surrogate as itself).
MORVEX_API bool HasCharOutsideWin1251(std::u16string_view s, char32_t& first);
// The Unicode code point of a Windows-1251 byte (0x98, unassigned, gives U+0098).
MORVEX_API char32_t Win1251CodePoint(char c);
// True when every byte is below 0x80: the text reads the same in Windows-1251, code page 866
// and UTF-8.
MORVEX_API bool IsAscii(std::string_view text);
// Windows-1251 <-> UTF-8. Invalid UTF-8 and characters outside Windows-1251 become '?'; each
// ill-formed piece (the longest start of a sequence that could still have been valid, or one
// stray byte) gives one '?', and the character after it is kept.
MORVEX_API std::string Win1251ToUtf8(std::string_view s);
MORVEX_API std::string Utf8ToWin1251(std::string_view s);
// Utf8ToWin1251 into `out`, whose buffer is used again (a converter of many values).
MORVEX_API void AssignUtf8ToWin1251(std::string& out, std::string_view s);
// UTF-8 <-> UTF-16, surrogate pairs for characters beyond U+FFFF. Ill-formed UTF-8 (pieces as
// above) and unpaired surrogates become U+FFFD.
MORVEX_API std::u16string Utf8ToWide(std::string_view s);
MORVEX_API std::string WideToUtf8(std::u16string_view s);

// Code page 866 (OEM) <-> Windows-1251 (ANSI), byte for byte, in place or into a new string.
// Characters that the target page lacks (box drawing, for one) become the nearest look-alike
// or '?', never a byte that would read back as a letter.
MORVEX_API void OemToAnsiInPlace(char* p, size_t n);
MORVEX_API void AnsiToOemInPlace(char* p, size_t n);
// `out` becomes the Windows-1251 form of `oem`, reusing its buffer; `oem` must not lie in it.
MORVEX_API void AssignOemToAnsi(std::string& out, std::string_view oem);
MORVEX_API std::string OemToAnsi(std::string_view s);
MORVEX_API std::string AnsiToOem(std::string_view s);
// The position of the first byte of the Windows-1251 text `s` whose character code page 866
// lacks (AnsiToOem puts a look-alike or '?' in its place); npos when it holds them all.
MORVEX_API size_t FirstCharOutsideOem(std::string_view s);

// Letter case of Windows-1251 text (Latin and Cyrillic letters, Ё and the other letters of
// the page included).
MORVEX_API char AnsiUpperChar(char c);
MORVEX_API char AnsiLowerChar(char c);
MORVEX_API std::string AnsiUpperCase(std::string_view s);
MORVEX_API std::string AnsiLowerCase(std::string_view s);
MORVEX_API void AnsiUpperInPlace(std::string& s);
MORVEX_API void AnsiLowerInPlace(std::string& s);
// Lower-cases only the ASCII capitals A..Z (tag names of definitions).
MORVEX_API std::string AsciiLowerCase(std::string_view s);
MORVEX_API bool SameAsciiText(std::string_view a, std::string_view b);

// Case-insensitive collation of Windows-1251 text: -1, 0 or 1. Letters of both cases weigh
// the same; Cyrillic sorts after Latin, in alphabet order, with Ё after Е.
// Order of the bytes: control codes, punctuation and symbols (in byte order) < digits < Latin
// letters < Cyrillic letters АБВГҐЃДЂЕЁЄЖЗЅИІЇЙЈКЌЛЉМНЊОПРСТЋУЎФХЦЧЏШЩЪЫЬЭЮЯ; texts compare
// byte by byte, and a text sorts after its own prefix. A total order in which a and b are
// equal exactly when AnsiUpperCase(a) == AnsiUpperCase(b), so that it can key a sorted map.
MORVEX_API int AnsiCompareText(std::string_view a, std::string_view b);
// Byte-wise ordinal comparison: the difference of the first differing bytes (as unsigned),
// or of the lengths when one text is a prefix of the other.
MORVEX_API int CompareStr(std::string_view a, std::string_view b);

// Removes leading and trailing characters whose codes are 0 to 32.
MORVEX_API std::string_view TrimView(std::string_view s);
MORVEX_API std::string Trim(std::string_view s);

}  // namespace morvex
