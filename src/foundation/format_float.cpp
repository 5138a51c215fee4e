/*
 * Writes doubles and currency through a pattern by first turning either into a TDecimal, so that
 * rounding and layout work on decimal digits and are shared. FormatDecimal splits the pattern into
 * sections, chooses one by sign, tokenizes it and measures it with ShapeOf. RoundFor then cuts the
 * number to the places the section shows, and Layout walks the tokens to write it. Rounding must
 * come before Layout, which does not round, and before the test for zero.
 */
#include "foundation/format_float.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "morvex/numbers.h"
#include "morvex/regional.h"

namespace morvex {

namespace {

// A number as sign, significant digits and exponent: value = 0.Digits × 10^Exponent.
struct TDecimal {
  // 123.45 is Digits "12345" with Exponent 3; 0.05 is Digits "5" with Exponent -1.
  bool Negative = false;
  std::string Digits;  // no leading or trailing zeros; empty for zero
  int Exponent = 0;

  bool IsZero() const { return Digits.empty(); }

  void TrimTrailingZeros() {
    while (!Digits.empty() && Digits.back() == '0') Digits.pop_back();
    if (Digits.empty()) Exponent = 0;
  }

  // Keeps the first `keep` digits, rounding halves away from zero.
  void Round(int keep) {
    if (keep >= static_cast<int>(Digits.size())) return;
    // A negative `keep` means the number is below a tenth of the last place shown, so it becomes
    // zero. With `keep` 0 the first digit still decides: to two places, 0.006 becomes 0.01 and
    // 0.004 becomes zero.
    if (keep < 0) {
      Digits.clear();
      Exponent = 0;
      return;
    }
    const bool up = Digits[keep] >= '5';
    Digits.resize(keep);
    if (up) {
      int i = keep - 1;
      while (i >= 0 && Digits[i] == '9') Digits[i--] = '0';
      // Every kept digit was a 9, or none was kept, so the carry becomes a new leading digit. 9.96
      // to one place keeps "99", turns it into "100" and raises Exponent from 1 to 2; trimming
      // leaves "1", which is 10.
      if (i < 0) {
        Digits.insert(Digits.begin(), '1');
        ++Exponent;
      } else {
        ++Digits[i];
      }
    }
    TrimTrailingZeros();
  }

  // The digit of weight 10^(Exponent - 1 - index), '0' outside the digits.
  char DigitAt(int index) const {
    return index >= 0 && index < static_cast<int>(Digits.size()) ? Digits[index] : '0';
  }
};

TDecimal DecimalOfDouble(double v) {
  TDecimal d;
  d.Negative = v < 0;
  // Negative zero also leaves here, and without a sign, because -0.0 < 0 is false.
  if (v == 0) return d;
  char buf[48];
  // d.dddddddddddddde±x: fifteen significant digits.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific, 14);
  const char* p = buf;
  for (; p < r.ptr && *p != 'e'; ++p)
    if (*p != '.') d.Digits += *p;
  int exponent = 0;
  // from_chars accepts a '-' but not a leading '+', so the plus is skipped.
  std::from_chars(p + 1 + (p[1] == '+'), r.ptr, exponent);
  // One more, because to_chars puts the point after the first digit and TDecimal puts it before:
  // 2.675 arrives as 2.67500000000000e+00 and becomes "2675" with Exponent 1.
  d.Exponent = exponent + 1;
  d.TrimTrailingZeros();
  return d;
}

TDecimal DecimalOfCurrency(TCurrency v) {
  TDecimal d;
  d.Negative = v.Raw < 0;
  // Negated as unsigned, since the lowest 64-bit value has no positive signed counterpart.
  const uint64_t magnitude = d.Negative ? 0 - static_cast<uint64_t>(v.Raw) : v.Raw;
  if (magnitude == 0) return d;
  d.Digits = std::to_string(magnitude);
  // Raw counts ten-thousandths: 12.5 is 125000, six digits, so Exponent is 2 and Digits is trimmed
  // to "125".
  d.Exponent = static_cast<int>(d.Digits.size()) - 4;
  d.TrimTrailingZeros();
  return d;
}

enum class TTokenKind { Zero, Hash, Point, Comma, Exponent, Literal };

// Text is a view into the pattern, so tokens are valid only as long as the pattern's characters
// are.
struct TToken {
  TTokenKind Kind;
  std::string_view Text;  // literal text; for an exponent its letter and sign
  int ExponentDigits = 0;
};

// The tokens of one section. After the exponent every character is literal.
std::vector<TToken> Tokenize(std::string_view s) {
  std::vector<TToken> tokens;
  bool after_exponent = false;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '"' || c == '\'') {
      size_t end = s.find(c, i + 1);
      // An unclosed quote takes the rest of the section as literal text.
      if (end == std::string_view::npos) end = s.size();
      tokens.push_back({TTokenKind::Literal, s.substr(i + 1, end - i - 1)});
      i = end + 1;
      continue;
    }
    if (!after_exponent) {
      TTokenKind kind = TTokenKind::Literal;
      if (c == '0') kind = TTokenKind::Zero;
      if (c == '#') kind = TTokenKind::Hash;
      if (c == '.') kind = TTokenKind::Point;
      if (c == ',') kind = TTokenKind::Comma;
      if (kind != TTokenKind::Literal) {
        tokens.push_back({kind, s.substr(i, 1)});
        ++i;
        continue;
      }
      // An E without a sign after it is literal text. All the zeros that follow the sign are
      // consumed, also those beyond the four that count.
      if ((c == 'E' || c == 'e') && i + 1 < s.size() && (s[i + 1] == '+' || s[i + 1] == '-')) {
        size_t j = i + 2;
        while (j < s.size() && s[j] == '0') ++j;
        int digits = static_cast<int>(j - i - 2);
        tokens.push_back({TTokenKind::Exponent, s.substr(i, 2),
                          digits < 1   ? 1
                          : digits > 4 ? 4
                                       : digits});
        after_exponent = true;
        i = j;
        continue;
      }
    }
    tokens.push_back({TTokenKind::Literal, s.substr(i, 1)});
    ++i;
  }
  return tokens;
}

// What a section asks of the number.
struct TSectionShape {
  int IntPlaces = 0;      // placeholders before the point
  int FirstIntZero = -1;  // index of the first '0' among them; -1 for none
  int FracPlaces = 0;     // placeholders after the point
  int LastFracZero = 0;   // 1-based index of the last '0' among them; 0 for none
  bool Thousands = false;
  bool Scientific = false;
};

// "#,##0.0#" gives IntPlaces 4, FirstIntZero 3, FracPlaces 2, LastFracZero 1 and Thousands set.
TSectionShape ShapeOf(const std::vector<TToken>& tokens) {
  TSectionShape shape;
  bool after_point = false;
  for (const TToken& t : tokens) {
    switch (t.Kind) {
      case TTokenKind::Zero:
      case TTokenKind::Hash:
        if (after_point) {
          ++shape.FracPlaces;
          if (t.Kind == TTokenKind::Zero) shape.LastFracZero = shape.FracPlaces;
        } else {
          if (t.Kind == TTokenKind::Zero && shape.FirstIntZero < 0)
            shape.FirstIntZero = shape.IntPlaces;
          ++shape.IntPlaces;
        }
        break;
      case TTokenKind::Point:
        after_point = true;
        break;
      case TTokenKind::Comma:
        shape.Thousands = true;
        break;
      case TTokenKind::Exponent:
        shape.Scientific = true;
        break;
      case TTokenKind::Literal:
        break;
    }
  }
  return shape;
}

// Turns places into a count of significant digits to keep. In fixed notation Exponent digits stand
// before the point, so 1234.567 with two places keeps 4 + 2 = 6 digits.
void RoundFor(const TSectionShape& shape, TDecimal& d) {
  if (d.IsZero()) return;
  if (shape.Scientific)
    d.Round(std::max(shape.IntPlaces, 1) + shape.FracPlaces);
  else
    d.Round(d.Exponent + shape.FracPlaces);
}

// Writes the magnitude of `d` (already rounded for the section) through the section.
std::string Layout(const std::vector<TToken>& tokens, const TSectionShape& shape, const TDecimal& d,
                   bool minus) {
  const TRegionalSettings& rs = RegionalSettings();
  std::string int_digits;
  int first_frac_index;  // index in d.Digits of the first fraction digit
  int exponent = 0;
  if (shape.Scientific) {
    // 12345 with "00.0E+00" was rounded to "123"; the mantissa takes "12", the fraction "3", and
    // the exponent is 5 - 2 = 3, giving 12.3E+03 with a '.' separator. The exponent is taken after
    // rounding, so a carry such as 9.99 to 10 is already in it.
    const int m = std::max(shape.IntPlaces, 1);
    for (int k = 0; k < m; ++k) int_digits += d.DigitAt(k);
    first_frac_index = m;
    exponent = d.IsZero() ? 0 : d.Exponent - m;
  } else {
    for (int k = 0; k < d.Exponent; ++k) int_digits += d.DigitAt(k);
    // The places from the first '0' on: "#00" asks for 3 - 1 = 2 digits, so 7 becomes "07".
    const int min_digits = shape.FirstIntZero < 0 ? 0 : shape.IntPlaces - shape.FirstIntZero;
    if (static_cast<int>(int_digits.size()) < min_digits)
      int_digits.insert(0, min_digits - int_digits.size(), '0');
    // May be negative: for 0.05 it is -1, so DigitAt gives '0' for index -1 and '5' for index 0,
    // the fraction "05".
    first_frac_index = d.Exponent;
  }
  std::string frac_digits;
  for (int j = 0; j < shape.FracPlaces; ++j) frac_digits += d.DigitAt(first_frac_index + j);
  // LastFracZero is at least 0, so back() is not reached on an empty string. With "0.0#", 1.5 has
  // "50" cut to "5".
  while (static_cast<int>(frac_digits.size()) > shape.LastFracZero && frac_digits.back() == '0')
    frac_digits.pop_back();

  std::string out = minus ? "-" : "";
  const int length = static_cast<int>(int_digits.size());
  auto put_int_digit = [&](int j) {
    out += int_digits[j];
    // A separator follows a digit when a multiple of three digits is still to come: in 1234567,
    // after the 1 and after the 4.
    if (shape.Thousands && j < length - 1 && (length - 1 - j) % 3 == 0) out += rs.ThousandSeparator;
  };
  bool int_written = false;
  // Without integer placeholders the integer digits go where the point or exponent stands.
  auto put_all_int_digits = [&]() {
    if (int_written || shape.IntPlaces > 0) return;
    for (int j = 0; j < length; ++j) put_int_digit(j);
    int_written = true;
  };
  int int_seen = 0;
  int frac_seen = 0;
  bool after_point = false;
  for (const TToken& t : tokens) {
    switch (t.Kind) {
      case TTokenKind::Zero:
      case TTokenKind::Hash:
        if (after_point) {
          if (frac_seen < static_cast<int>(frac_digits.size())) out += frac_digits[frac_seen];
          ++frac_seen;
        } else {
          // Lines the digits up with the placeholders from the right. 1234 in "0-00" has pos 1 at
          // the first placeholder, which writes "12", and the others write 3 and 4: "12-34". With
          // fewer digits than placeholders, pos is negative at first and nothing is written.
          const int pos = length - shape.IntPlaces + int_seen;
          if (int_seen == 0)
            for (int j = 0; j <= pos; ++j) put_int_digit(j);
          else if (pos >= 0)
            put_int_digit(pos);
          ++int_seen;
        }
        break;
      case TTokenKind::Point:
        if (after_point) break;
        put_all_int_digits();
        if (!frac_digits.empty()) out += rs.DecimalSeparator;
        after_point = true;
        break;
      case TTokenKind::Comma:
        break;
      case TTokenKind::Exponent: {
        put_all_int_digits();
        out += t.Text[0];
        // The number's own minus is written under either form; the pattern's sign only decides
        // whether zero and positive exponents get a '+'.
        if (exponent < 0)
          out += '-';
        else if (t.Text[1] == '+')
          out += '+';
        std::string digits = std::to_string(std::abs(exponent));
        if (static_cast<int>(digits.size()) < t.ExponentDigits)
          out.append(t.ExponentDigits - digits.size(), '0');
        out += digits;
        break;
      }
      case TTokenKind::Literal:
        out += t.Text;
        break;
    }
  }
  return out;
}

// The sections of a pattern, split at ';' outside quotes.
std::vector<std::string_view> Sections(std::string_view pattern) {
  // Holds one to three sections, one even for an empty pattern; after two splits a further ';'
  // stays in the third section as text.
  std::vector<std::string_view> sections;
  size_t start = 0;
  char quote = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ';' && sections.size() < 2) {
      sections.push_back(pattern.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(pattern.substr(start));
  return sections;
}

std::string FormatDecimal(std::string_view pattern, TDecimal d) {
  const std::vector<std::string_view> sections = Sections(pattern);
  const bool has_negative = sections.size() > 1 && !sections[1].empty();
  const bool has_zero = sections.size() > 2 && !sections[2].empty();
  const bool use_negative = d.Negative && has_negative;
  std::vector<TToken> tokens = Tokenize(sections[use_negative ? 1 : 0]);
  TSectionShape shape = ShapeOf(tokens);
  // Rounding precedes the zero test, so 0.004 with "0.00;;none" counts as zero and is written with
  // the third section.
  RoundFor(shape, d);
  if (d.IsZero()) {
    if (!has_zero) return Layout(tokens, shape, d, false);
    tokens = Tokenize(sections[2]);
    return Layout(tokens, ShapeOf(tokens), d, false);
  }
  return Layout(tokens, shape, d, d.Negative && !use_negative);
}

}  // namespace

std::string FormatFloat(std::string_view pattern, double value) {
  // NaN and infinities must leave before DecimalOfDouble, which expects to_chars to produce digits
  // and an exponent.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (pattern.empty()) return FloatToStr(value);
  return FormatDecimal(pattern, DecimalOfDouble(value));
}

std::string FormatCurr(std::string_view pattern, TCurrency value) {
  if (pattern.empty()) return CurrToStr(value);
  return FormatDecimal(pattern, DecimalOfCurrency(value));
}

}  // namespace morvex
