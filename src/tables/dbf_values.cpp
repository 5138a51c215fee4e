/*
 * Turns a variant into the bytes of one dBASE field. WriteDbfField first gets an unpadded text
 * from StoredForm, which picks a formatter by the field's type: numbers, dates and logicals are
 * put into a canonical form or refused, and other types keep their trimmed text. It then cuts an
 * overlong text, converts it to code page 866 if needed and copies it into the field behind
 * leading spaces. Each failure is thrown before that copy, so the caller's bytes change only on
 * success.
 */
#include "tables/dbf_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "foundation/stored_text.h"
#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/regional.h"
#include "morvex/text.h"

namespace morvex {

namespace {

constexpr std::string_view kClassName = "TDBFTable";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The cases of StoredForm end in this call without a break; it has to throw, or control would fall
// into the next case.
[[noreturn]] void FailWrongType(std::string_view value, std::string_view name,
                                std::string_view what) {
  throw EConvertError(
      Format(u8"TDBFTable.SetFieldValue: значение \"%s\" поля \"%s\" не является %s"_w,
             {value, name, what}),
      kValueOfWrongType);
}

// The text of a number with a point for the decimal mark and without an exponent; false for a
// value that is no number (or not a finite one).
bool NumberValueText(const TVariant& value, std::string& text) {
  char buffer[400];  // the longest fixed form of a double
  auto fixed = [&](auto v) {
    if (!std::isfinite(v)) return false;
    // Without a precision, to_chars gives the shortest digits that read back as the same value of
    // the same type, so a float 0.1 gives "0.1" and not the longer digits of its double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
    text.assign(buffer, result.ptr);
    return true;
  };
  return value.Visit([&](const auto& held) {
    using T = std::decay_t<decltype(held)>;
    if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
      text = std::to_string(held);
      return true;
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
      return fixed(held);
    } else if constexpr (std::is_same_v<T, TCurrency>) {
      // Negating in unsigned arithmetic keeps the lowest int64 value defined, which has no
      // positive counterpart.
      const uint64_t magnitude = held.Raw < 0 ? 0 - static_cast<uint64_t>(held.Raw) : held.Raw;
      std::string frac = std::to_string(magnitude % TCurrency::kScale);
      // The sign is put in front separately because a whole part of 0 would lose it. The fraction
      // needs its leading zeros back: a remainder of 50 becomes "0050".
      text = (held.Raw < 0 ? "-" : "") + std::to_string(magnitude / TCurrency::kScale) + "." +
             std::string(4 - frac.size(), '0') + frac;
      return true;
    } else {
      return false;
    }
  });
}

// `text` as a number rounded half away from zero to `decimals` places, with exactly that many
// behind a point; false when it is no number.
bool FormatNumber(std::string_view text, int decimals, std::string& out) {
  // Both the point and the regional mark are accepted: NumberValueText writes a point, while typed
  // text may carry the regional one.
  const char mark = RegionalSettings().DecimalSeparator;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  const size_t int_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  const std::string_view int_digits = text.substr(int_start, i - int_start);
  std::string_view frac_digits;
  if (i < text.size() && (text[i] == '.' || text[i] == mark)) {
    const size_t frac_start = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    frac_digits = text.substr(frac_start, i - frac_start);
  }
  // Text left over, such as an exponent or a thousands separator, refuses the number, and so does
  // a sign or mark without digits. "5." and ".5" pass.
  if (i != text.size() || int_digits.size() + frac_digits.size() == 0) return false;

  const size_t places = static_cast<size_t>(decimals);
  // Rounds on decimal digits, with the point left out, so no binary error enters. "2.675" to 2
  // places: digits "267", the next digit 5 raises them to "268", giving "2.68". `decimals` must
  // not be negative, as it is used as a size.
  std::string digits(int_digits);
  digits += frac_digits.substr(0, places);
  digits.append(places - std::min(places, frac_digits.size()), '0');
  if (frac_digits.size() > places && frac_digits[places] >= '5') {
    size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    // All digits were nines (or there were none), so the carry needs a new leading digit: "9.996"
    // to 2 places goes from "999" to "000" to "1000", giving "10.00".
    if (k == 0)
      digits.insert(digits.begin(), '1');
    else
      ++digits[k - 1];
  }
  std::string whole = digits.substr(0, digits.size() - places);
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  // Tested after rounding, so that "-0.004" to 2 places becomes "0.00" without a minus.
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  out = negative && !zero ? "-" : "";
  out += whole;
  if (places > 0) out += "." + digits.substr(digits.size() - places);
  return true;
}

// The day of `text`: yyyymmdd, yyyy-mm-dd or the regional short date; false for any other text
// and for a day that does not exist.
bool ReadDate(std::string_view text, TDateTime& date) {
  // Does no bounds check of its own; the size tests below must come before it in each condition.
  auto number = [&](size_t at, size_t len, int& v) {
    v = 0;
    for (size_t k = at; k < at + len; ++k) {
      if (!IsDigit(text[k])) return false;
      v = v * 10 + (text[k] - '0');
    }
    return true;
  };
  int y, m, d;
  // Eight digits are settled here: an impossible day such as 20240230 is refused without trying
  // the regional format.
  if (text.size() == 8 && number(0, 4, y) && number(4, 2, m) && number(6, 2, d))
    return TryEncodeDate(y, m, d, date);
  if (text.size() == 10 && text[4] == '-' && text[7] == '-' && number(0, 4, y) && number(5, 2, m) &&
      number(8, 2, d))
    return TryEncodeDate(y, m, d, date);
  return TryStrToDateFmt(text, RegionalSettings().ShortDateFormat, date);
}

// yyyymmdd of a day; false for no calendar day.
bool FormatDate(TDateTime date, std::string& out) {
  int y, m, d;
  DecodeDate(date, y, m, d);
  if (y == 0) return false;
  char buffer[9];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", y, m, d);
  out = buffer;
  return true;
}

// T, F or ? of a logical text; false for any other text.
bool FormatLogical(std::string_view text, std::string& out) {
  for (std::string_view yes : {"t", "y", "true", "1"})
    if (SameAsciiText(text, yes)) return out = "T", true;
  for (std::string_view no : {"f", "n", "false", "0"})
    if (SameAsciiText(text, no)) return out = "F", true;
  if (text == "?") return out = "?", true;
  return false;
}

// The text of `value` as the field's type stores it, not yet fitted to the field; the empty
// text for no value.
std::string StoredForm(const TVariant& value, std::string_view name, const TDbfFieldDef& def,
                       TDbfCodePage page) {
  std::string given;
  // A value without a text form continues as the empty text, which each type below accepts and
  // which ends as a blank field.
  if (!TryStoredText(value, kClassName, name, DbfCodePageName(page), given)) given.clear();
  const std::string_view text = TrimView(given);
  std::string out;
  switch (def.Type) {
    case 'N':
    case 'F': {
      std::string number;
      // Numeric values skip the regional text and go through their fixed form; anything else is
      // parsed from its trimmed text. An empty text leaves `out` empty.
      const bool read = NumberValueText(value, number)
                            ? FormatNumber(number, def.Decimals, out)
                            : text.empty() || FormatNumber(text, def.Decimals, out);
      if (read) break;
      FailWrongType(text, name, u8"числом"_w);
    }
    case 'D': {
      TDateTime date;
      // A date value is taken from its number, so the regional format plays no part in storing it;
      // only text goes through ReadDate.
      const bool read = value.VarType() == varDate
                            ? TryVarToDouble(value, date.Value) && FormatDate(date, out)
                            : text.empty() || (ReadDate(text, date) && FormatDate(date, out));
      if (read) break;
      FailWrongType(
          text, name,
          Format(u8"датой (yyyymmdd, %s, yyyy-mm-dd)"_w, {RegionalSettings().ShortDateFormat}));
    }
    case 'L':
      if (value.VarType() == varBoolean) {
        out = text == "True" ? "T" : "F";
        break;
      }
      if (text.empty() || FormatLogical(text, out)) break;
      FailWrongType(text, name, u8"логическим значением (T, F, Y, N, ?, true, false, 1, 0)"_w);
    default:
      // Returns ahead of the width check below: plain text may be cut by WriteDbfField, whereas a
      // number, date or logical cut short would read as a different value.
      return std::string(text);
  }
  if (out.size() > static_cast<size_t>(def.Length))
    throw EConvertError(
        Format(
            u8"TDBFTable.SetFieldValue: значение \"%s\" не помещается в поле \"%s\" шириной %d"_w,
            {text, name, def.Length}),
        kValueTooWide);
  return out;
}

}  // namespace

// `field` must point to def.Length writable bytes; exactly that many are written, with no
// terminating zero.
void WriteDbfField(const TVariant& value, std::string_view name, const TDbfFieldDef& def,
                   TDbfCodePage page, char* field) {
  std::string stored = StoredForm(value, name, def, page);
  const size_t length = static_cast<size_t>(def.Length);
  if (stored.size() > length) {
    LogMsgFmt(kLogFailure,
              u8"TDBFTable.SetFieldValue: текст длиной %d обрезан до ширины поля \"%s\" (%d)"_w,
              {stored.size(), name, def.Length});
    // Keeps the beginning of the text. Cutting precedes the code page check, so a character that
    // page 866 lacks fails the write only if it lies in the part that is kept.
    stored.resize(length);
  }
  if (page == TDbfCodePage::Oem866) {
    // Checked before converting, while the offending character can still be named by its
    // Windows-1251 code point.
    const size_t at = FirstCharOutsideOem(stored);
    if (at != std::string::npos)
      FailCharNotStored(kClassName, name, Win1251CodePoint(stored[at]), DbfCodePageName(page));
    AnsiToOemInPlace(stored.data(), stored.size());
  }
  // Cannot wrap around, since `stored` is at most `length` by now. "2.68" in a field of 8 gets 4
  // spaces in front; an empty text gives 8 spaces.
  const size_t pad = length - stored.size();
  std::memset(field, ' ', pad);
  std::memcpy(field + pad, stored.data(), stored.size());
}

}  // namespace morvex
