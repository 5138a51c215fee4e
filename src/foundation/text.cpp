#include "morvex/text.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "foundation/blanks.h"
#include "foundation/byte_maps.h"
#include "foundation/text_tables.h"

namespace morvex {

namespace {

using detail::kWin1251High;

inline uint8_t Byte(char c) { return static_cast<uint8_t>(c); }

// Code point -> Windows-1251 byte in two steps: the high byte of the code point picks a page
// of 256 bytes, the low byte the entry. Page 0 is all '?', so every code point the page lacks
// lands on '?' without a test.
struct TWideToAnsiTable {
  static constexpr size_t kMaxPages = 8;
  std::array<uint8_t, 256> PageOf{};
  std::array<std::array<uint8_t, 256>, kMaxPages> Pages{};

  consteval TWideToAnsiTable() {
    size_t used = 1;
    for (auto& page : Pages) page.fill('?');
    auto set = [&](char16_t cp, uint8_t b) {
      uint8_t hi = static_cast<uint8_t>(cp >> 8);
      if (PageOf[hi] == 0) {
        if (used == kMaxPages) throw "TWideToAnsiTable: too many pages";
        PageOf[hi] = static_cast<uint8_t>(used++);
      }
      Pages[PageOf[hi]][cp & 0xFF] = b;
    };
    for (int b = 0; b < 0x80; ++b) set(static_cast<char16_t>(b), static_cast<uint8_t>(b));
    for (int i = 0; i < 128; ++i) set(kWin1251High[i], static_cast<uint8_t>(0x80 + i));
  }

  uint8_t operator()(char32_t cp) const {
    if (cp > 0xFFFF) return '?';
    return Pages[PageOf[cp >> 8]][cp & 0xFF];
  }
};
constexpr TWideToAnsiTable kWideToAnsi;

// UTF-8 of the Windows-1251 bytes 0x80..0xFF: two or three bytes each.
struct TUtf8Seq {
  uint8_t Len;
  char Bytes[3];
};
consteval std::array<TUtf8Seq, 128> MakeHighUtf8() {
  std::array<TUtf8Seq, 128> t{};
  for (int i = 0; i < 128; ++i) {
    char16_t cp = kWin1251High[i];
    if (cp < 0x800) {
      t[i] = {2, {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F)), 0}};
    } else {
      t[i] = {3,
              {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
               static_cast<char>(0x80 | (cp & 0x3F))}};
    }
  }
  return t;
}
constexpr std::array<TUtf8Seq, 128> kHighUtf8 = MakeHighUtf8();

constexpr char32_t kBadSequence = 0xFFFFFFFF;
constexpr char16_t kReplacement = 0xFFFD;

// Decodes the character at p (p < end) and moves p past it. An ill-formed sequence gives
// kBadSequence and moves p past its longest well-formed start (at least one byte), so that
// each broken piece becomes one replacement and the next character is not swallowed.
char32_t DecodeUtf8(const uint8_t*& p, const uint8_t* end) {
  uint8_t lead = *p++;
  if (lead < 0x80) return lead;
  int trail;
  char32_t cp;
  // The second byte's range also rules out overlong forms, surrogates and code points above
  // U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail = 3;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return kBadSequence;
  }
  for (int k = 0; k < trail; ++k) {
    if (p == end || *p < lo || *p > hi) return kBadSequence;
    cp = (cp << 6) | (*p++ & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Decodes the character at s[i] and moves i past it; a surrogate without its partner gives
// kBadSequence.
char32_t DecodeUtf16(std::u16string_view s, size_t& i) {
  char16_t c = s[i++];
  if (IsHighSurrogate(c)) {
    if (i < s.size() && IsLowSurrogate(s[i])) {
      char16_t low = s[i++];
      return 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kBadSequence;
  }
  if (IsLowSurrogate(c)) return kBadSequence;
  return c;
}

void MapInPlace(char* p, size_t n, const TByteMap& map, bool ascii_kept = false) {
  MapBytes(p, n, p, map, ascii_kept);
}

}  // namespace

std::u16string Win1251ToWide(std::string_view s) {
  std::u16string out(s.size(), u'\0');
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t b = Byte(s[i]);
    out[i] = b < 0x80 ? b : kWin1251High[b - 0x80];
  }
  return out;
}

std::string WideToWin1251(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = DecodeUtf16(s, i);
    out += static_cast<char>(cp == kBadSequence ? '?' : kWideToAnsi(cp));
  }
  return out;
}

bool HasCharOutsideWin1251(std::u16string_view s, char32_t& first) {
  for (size_t i = 0; i < s.size();) {
    const size_t at = i;
    const char32_t cp = DecodeUtf16(s, i);
    if (cp == kBadSequence || (cp != '?' && kWideToAnsi(cp) == '?')) {
      first = cp == kBadSequence ? s[at] : cp;
      return true;
    }
  }
  return false;
}

char32_t Win1251CodePoint(char c) {
  const uint8_t b = Byte(c);
  return b < 0x80 ? b : kWin1251High[b - 0x80];
}

namespace {

constexpr uint64_t kHighBits = 0x8080808080808080u;

// The length of the ASCII run at the start of [p, end), eight bytes at a time.
size_t AsciiRun(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = p;
  uint64_t word;
  while (end - q >= 8 && (std::memcpy(&word, q, 8), (word & kHighBits) == 0)) q += 8;
  while (q < end && *q < 0x80) ++q;
  return static_cast<size_t>(q - p);
}

}  // namespace

bool IsAscii(std::string_view text) {
  // Eight bytes at a time, without a branch: a number or a date is one or two words.
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, sizeof word);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & kHighBits) == 0;
}

std::string Win1251ToUtf8(std::string_view s) {
  const auto* begin = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* end = begin + s.size();
  // The exact length first, so that the text is written in one piece, runs of ASCII copied.
  size_t length = 0;
  for (const uint8_t* p = begin; p < end;) {
    const size_t run = AsciiRun(p, end);
    length += run;
    p += run;
    if (p < end) length += kHighUtf8[*p++ - 0x80].Len;
  }
  std::string out(length, '\0');
  char* to = out.data();
  for (const uint8_t* p = begin; p < end;) {
    const size_t run = AsciiRun(p, end);
    std::memcpy(to, p, run);
    to += run;
    p += run;
    if (p == end) break;
    const TUtf8Seq& seq = kHighUtf8[*p++ - 0x80];
    std::memcpy(to, seq.Bytes, seq.Len);
    to += seq.Len;
  }
  return out;
}

void AssignUtf8ToWin1251(std::string& out, std::string_view s) {
  // A character never takes more bytes in Windows-1251 than in UTF-8.
  out.resize(s.size());
  char* to = out.data();
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      const size_t run = AsciiRun(p, end);
      std::memcpy(to, p, run);
      to += run;
      p += run;
      continue;
    }
    // Two-byte sequences (Cyrillic among them) without the general decoder.
    if (*p >= 0xC2 && *p <= 0xDF && end - p >= 2 && (p[1] & 0xC0) == 0x80) {
      *to++ =
          static_cast<char>(kWideToAnsi(static_cast<char32_t>((p[0] & 0x1F) << 6 | (p[1] & 0x3F))));
      p += 2;
      continue;
    }
    const char32_t cp = DecodeUtf8(p, end);
    *to++ = static_cast<char>(cp == kBadSequence ? '?' : kWideToAnsi(cp));
  }
  out.resize(static_cast<size_t>(to - out.data()));
}

std::string Utf8ToWin1251(std::string_view s) {
  std::string out;
  AssignUtf8ToWin1251(out, s);
  return out;
}

std::u16string Utf8ToWide(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  const uint8_t* p = reinterpret_cast<const uint8_t*>(s.data());
  const uint8_t* end = p + s.size();
  while (p < end) {
    char32_t cp = DecodeUtf8(p, end);
    if (cp == kBadSequence) {
      out += kReplacement;
    } else if (cp < 0x10000) {
      out += static_cast<char16_t>(cp);
    } else {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
  }
  return out;
}

std::string WideToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp = DecodeUtf16(s, i);
    AppendUtf8(out, cp == kBadSequence ? kReplacement : cp);
  }
  return out;
}

void OemToAnsiInPlace(char* p, size_t n) { MapInPlace(p, n, kOemToAnsiMap, true); }

void AssignOemToAnsi(std::string& out, std::string_view oem) {
  // Converted as it is copied: one pass, and no byte read back from the copy.
  out.resize(oem.size());
  char* p = out.data();
  MapBytes(oem.data(), oem.size(), p, kOemToAnsiMap, true);
}
void AnsiToOemInPlace(char* p, size_t n) { MapInPlace(p, n, kAnsiToOemMap, true); }

std::string OemToAnsi(std::string_view s) {
  std::string out(s);
  OemToAnsiInPlace(out.data(), out.size());
  return out;
}

std::string AnsiToOem(std::string_view s) {
  std::string out(s);
  AnsiToOemInPlace(out.data(), out.size());
  return out;
}

size_t FirstCharOutsideOem(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i)
    if (Byte(s[i]) >= 0x80 && !detail::kAnsiInOemHigh[Byte(s[i]) - 0x80]) return i;
  return std::string_view::npos;
}

char AnsiUpperChar(char c) { return static_cast<char>(detail::kAnsiUpper[Byte(c)]); }
char AnsiLowerChar(char c) { return static_cast<char>(detail::kAnsiLower[Byte(c)]); }

void AnsiUpperInPlace(std::string& s) { MapInPlace(s.data(), s.size(), detail::kAnsiUpper); }
void AnsiLowerInPlace(std::string& s) { MapInPlace(s.data(), s.size(), detail::kAnsiLower); }

std::string AnsiUpperCase(std::string_view s) {
  std::string out(s);
  AnsiUpperInPlace(out);
  return out;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string out(s);
  AnsiLowerInPlace(out);
  return out;
}

std::string AsciiLowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool SameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

int AnsiCompareText(std::string_view a, std::string_view b) {
  const auto& weight = detail::kCollationWeight;
  size_t n = a.size() < b.size() ? a.size() : b.size();
  // Equal bytes weigh the same: the common start is passed eight bytes at a time (ordering
  // compares many equal and nearly equal keys).
  size_t i = 0;
  for (uint64_t wa, wb; i + 8 <= n; i += 8) {
    std::memcpy(&wa, a.data() + i, sizeof wa);
    std::memcpy(&wb, b.data() + i, sizeof wb);
    if (wa != wb) break;
  }
  for (; i < n; ++i) {
    uint8_t x = weight[Byte(a[i])], y = weight[Byte(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareStr(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<int>(Byte(a[i])) - static_cast<int>(Byte(b[i]));
  // Clamped, so that texts beyond 2 GB still compare with the right sign.
  ptrdiff_t d = static_cast<ptrdiff_t>(a.size()) - static_cast<ptrdiff_t>(b.size());
  return d > INT_MAX ? INT_MAX : d < INT_MIN ? INT_MIN : static_cast<int>(d);
}

std::string_view TrimView(std::string_view s) { return TrimBlanks(s); }

std::string Trim(std::string_view s) { return std::string(TrimView(s)); }

}  // namespace morvex
