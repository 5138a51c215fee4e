// Identifiers, constants and plain value types shared by every interface of the library.
#pragma once

#include <cstdint>
#include <string_view>

namespace morvex {

// A 128-bit interface or class identifier, laid out as the platform's GUID.
struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend constexpr bool operator==(const TGUID& a, const TGUID& b) {
    if (a.D1 != b.D1 || a.D2 != b.D2 || a.D3 != b.D3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.D4[i] != b.D4[i]) return false;
    return true;
  }
};

namespace detail {
consteval uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  throw "not a hexadecimal digit";
}
consteval uint32_t HexRun(std::string_view s, size_t from, size_t count) {
  uint32_t v = 0;
  for (size_t i = 0; i < count; ++i) v = v * 16 + HexDigit(s[from + i]);
  return v;
}
}  // namespace detail

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
consteval TGUID GuidFromString(std::string_view s) {
  if (s.size() != 38 || s[0] != '{' || s[9] != '-' || s[14] != '-' || s[19] != '-' ||
      s[24] != '-' || s[37] != '}')
    throw "malformed GUID text";
  TGUID g;
  g.D1 = detail::HexRun(s, 1, 8);
  g.D2 = static_cast<uint16_t>(detail::HexRun(s, 10, 4));
  g.D3 = static_cast<uint16_t>(detail::HexRun(s, 15, 4));
  g.D4[0] = static_cast<uint8_t>(detail::HexRun(s, 20, 2));
  g.D4[1] = static_cast<uint8_t>(detail::HexRun(s, 22, 2));
  for (int i = 0; i < 6; ++i) g.D4[2 + i] = static_cast<uint8_t>(detail::HexRun(s, 25 + 2 * i, 2));
  return g;
}

// Identifier of a field of a view: bits 31..24 hold the level of the view that owns the field,
// bits 23..0 its ordinal. 0, -1, -2 and -3 are reserved (see tagMorvexConsts).
using TFieldId = int32_t;
// Identifier of a record of a view, encoded as TFieldId; -1 means none, -2 the new record.
using TRecId = int32_t;

inline constexpr TGUID GUID_TFieldId = GuidFromString("{14826775-47C1-45D5-9801-B2098A9C1156}");
inline constexpr TGUID GUID_TRecId = GuidFromString("{527EEA48-D2E6-49E5-9D34-AD373CA47546}");

// The enumeration of the type library.
enum tagMorvexConsts : int32_t {
  mxsBrowse = 0,
  mxsEditRec = 1,
  mxsNewRec = 2,
  mxfRecId = -1,
  mxfRecName = -2,
  mxEditRecNone = -1,
  mxEditRecNew = -2,
};
using MorvexConsts = tagMorvexConsts;

// No field; SetFieldValue refuses it.
inline constexpr TFieldId mxfNone = 0;
// The pseudo-field "rec_time", which has no name in the enumeration.
inline constexpr TFieldId mxfRecTime = -3;

// Codes of the variable that the untyped pointer of the fast value form addresses.
inline constexpr int32_t vtInteger = 3;     // int32_t
inline constexpr int32_t vtSingle = 4;      // float
inline constexpr int32_t vtCurrency = 6;    // TCurrency
inline constexpr int32_t vtWideString = 8;  // std::u16string (UTF-16)
inline constexpr int32_t vtVariant = 12;    // TVariant
inline constexpr int32_t vtByte = 17;       // uint8_t keys of limit index files
inline constexpr int32_t vtInt64 = 20;      // int64_t (VT_I8): integer comparators, limits, keys
inline constexpr int32_t vtString = 256;    // std::string holding Windows-1251 text

// A currency value: a signed 64-bit count of ten-thousandths.
struct TCurrency {
  int64_t Raw = 0;

  static constexpr int64_t kScale = 10000;
  static constexpr TCurrency FromRaw(int64_t raw) { return TCurrency{raw}; }
  static constexpr TCurrency FromUnits(int64_t units) { return TCurrency{units * kScale}; }
  friend constexpr auto operator<=>(const TCurrency&, const TCurrency&) = default;
};

// An OLE date: days since 30 December 1899, the fraction being the time of day.
struct TDateTime {
  double Value = 0;
  friend constexpr auto operator<=>(const TDateTime&, const TDateTime&) = default;
};

}  // namespace morvex
