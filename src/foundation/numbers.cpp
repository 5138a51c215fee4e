#include "morvex/numbers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>
#include <type_traits>

#include "foundation/plain_numbers.h"
#include "morvex/errors.h"
#include "morvex/regional.h"
#include "morvex/text.h"

namespace morvex {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The text without the blanks (codes 0 to 32) around it; a text without them, as numbers read
// out of records mostly are, costs no call.
std::string_view Trimmed(std::string_view s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  return !s.empty() && (blank(s.front()) || blank(s.back())) ? TrimView(s) : s;
}

template <class T>
bool ParseInteger(std::string_view s, T& v) {
  using U = std::make_unsigned_t<T>;
  s = Trimmed(s);
  const char* p = s.data();
  const char* const end = p + s.size();
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p == end) return false;
  U acc = 0;
  if (end - p <= std::numeric_limits<T>::digits10) {
    // So few digits always fit: the common short numbers skip the overflow test.
    for (; p < end; ++p) {
      const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
      if (digit > 9) return false;
      acc = static_cast<U>(acc * 10 + digit);
    }
  } else {
    const U limit = static_cast<U>(std::numeric_limits<T>::max()) + (negative ? 1 : 0);
    for (; p < end; ++p) {
      if (!IsDigit(*p)) return false;
      const U digit = static_cast<U>(*p - '0');
      if (acc > (limit - digit) / 10) return false;
      acc = static_cast<U>(acc * 10 + digit);
    }
  }
  v = static_cast<T>(negative ? static_cast<U>(0 - acc) : acc);
  return true;
}

// A number text taken apart: [sign] Int [mark Frac] [e [sign] digits], blanks trimmed.
struct TNumberText {
  bool Negative = false;
  std::string_view Int;
  std::string_view Frac;
  int64_t Exponent = 0;
  // The text without blanks and without a leading '+', as std::from_chars reads it.
  std::string_view Body;
  size_t MarkPos = std::string_view::npos;
};

// Exponents beyond this decide nothing more; capping keeps the arithmetic in range.
constexpr int64_t kExponentCap = 1'000'000'000'000'000;

bool ScanNumber(std::string_view s, char decimal_separator, TNumberText& t) {
  s = Trimmed(s);
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) t.Negative = s[i++] == '-';
  t.Body = s.substr(s.starts_with('+') ? 1 : 0);
  size_t start = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  t.Int = s.substr(start, i - start);
  if (i < s.size() && (s[i] == decimal_separator || s[i] == '.')) {
    t.MarkPos = i - (s.size() - t.Body.size());
    start = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    t.Frac = s.substr(start, i - start);
  }
  if (t.Int.empty() && t.Frac.empty()) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i == s.size() || !IsDigit(s[i])) return false;
    for (; i < s.size() && IsDigit(s[i]); ++i)
      if (t.Exponent < kExponentCap) t.Exponent = t.Exponent * 10 + (s[i] - '0');
    if (negative) t.Exponent = -t.Exponent;
  }
  return i == s.size();
}

// True when the number's magnitude is at least 1, which tells an overflow from an underflow.
bool AtLeastOne(const TNumberText& t) {
  size_t k = t.Int.find_first_not_of('0');
  if (k != std::string_view::npos) return static_cast<int64_t>(t.Int.size() - k) + t.Exponent > 0;
  k = t.Frac.find_first_not_of('0');
  return k != std::string_view::npos && t.Exponent - static_cast<int64_t>(k) > 0;
}

template <class T>
bool ParseFloat(std::string_view s, T& v) {
  TNumberText t;
  if (!ScanNumber(s, RegionalSettings().DecimalSeparator, t)) return false;
  // std::from_chars knows only the point: a regional mark is replaced in a copy.
  char local[64];
  std::string heap;
  const char* first = t.Body.data();
  const char* last = first + t.Body.size();
  if (t.MarkPos != std::string_view::npos && t.Body[t.MarkPos] != '.') {
    char* copy = local;
    if (t.Body.size() > sizeof(local)) {
      heap.resize(t.Body.size());
      copy = heap.data();
    }
    std::memcpy(copy, t.Body.data(), t.Body.size());
    copy[t.MarkPos] = '.';
    first = copy;
    last = copy + t.Body.size();
  }
  T r{};
  auto [end, ec] = std::from_chars(first, last, r);
  if (ec == std::errc::result_out_of_range) {
    if (AtLeastOne(t)) return false;
    r = t.Negative ? -T(0) : T(0);
  } else if (ec != std::errc() || end != last) {
    return false;
  }
  v = r;
  return true;
}

// The digits before and after the mark, read as one run of digit values.
class TDigitRun {
 public:
  TDigitRun(std::string_view a, std::string_view b) : FA(a), FB(b) {}
  size_t size() const { return FA.size() + FB.size(); }
  unsigned operator[](size_t k) const {
    return static_cast<unsigned>((k < FA.size() ? FA[k] : FB[k - FA.size()]) - '0');
  }

 private:
  std::string_view FA, FB;
};

// Reads the digits exactly into ten-thousandths: the digits that lie before the mark of
// value × 10^4 are collected one by one, then the first dropped digit, with any nonzero digit
// after it, rounds the result, halves to even.
bool DecimalToCurrency(const TNumberText& t, TCurrency& v) {
  TDigitRun d(t.Int, t.Frac);
  size_t first = 0;
  while (first < d.size() && d[first] == 0) ++first;
  const int64_t n = static_cast<int64_t>(d.size() - first);
  // How many of the significant digits lie before the mark of value × 10^4.
  const int64_t keep = n + t.Exponent - static_cast<int64_t>(t.Frac.size()) + 4;
  const uint64_t limit = (uint64_t{1} << 63) - (t.Negative ? 0 : 1);
  uint64_t acc = 0;
  auto push = [&](unsigned digit) {
    if (acc > (limit - digit) / 10) return false;
    acc = acc * 10 + digit;
    return true;
  };
  const int64_t whole = keep <= 0 ? 0 : keep < n ? keep : n;
  for (int64_t k = 0; k < whole; ++k)
    if (!push(d[first + k])) return false;
  if (keep > n) {
    for (int64_t k = n; k < keep && acc != 0; ++k)
      if (!push(0)) return false;
  } else if (keep >= 0 && keep < n) {
    unsigned dropped = d[first + keep];
    bool rest = false;
    for (int64_t k = keep + 1; k < n && !rest; ++k) rest = d[first + k] != 0;
    if (dropped > 5 || (dropped == 5 && (rest || (acc & 1)))) {
      if (acc == limit) return false;
      ++acc;
    }
  }
  // keep < 0: less than a tenth of the last place, which rounds to zero.
  v.Raw = static_cast<int64_t>(t.Negative ? 0 - acc : acc);
  return true;
}

// A finite nonzero number as d1.d2d3... × 10^Exponent, without trailing zeros.
struct TDecimalDigits {
  char Digits[32];
  int Count = 0;
  int Exponent = 0;
  bool Negative = false;
};

template <class T>
TDecimalDigits SignificantDigits(T v, int max_digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific);
  char* e = std::find(buf, r.ptr, 'e');
  if (std::count_if(buf, e, IsDigit) > max_digits) {
    r = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::scientific, max_digits - 1);
    e = std::find(buf, r.ptr, 'e');
  }
  TDecimalDigits d;
  d.Negative = v < 0;
  for (const char* p = buf; p < e; ++p)
    if (IsDigit(*p)) d.Digits[d.Count++] = *p;
  while (d.Count > 1 && d.Digits[d.Count - 1] == '0') --d.Count;
  const char* x = e + 1;
  if (*x == '+') ++x;
  std::from_chars(x, r.ptr, d.Exponent);
  return d;
}

// Plain notation for exponents -5..14, otherwise d,dddE±x (the exponent without a plus sign
// or leading zeros).
std::string LayoutDecimal(const TDecimalDigits& d, char separator) {
  std::string out;
  if (d.Negative) out += '-';
  const int x = d.Exponent;
  if (x >= -5 && x < 15) {
    if (x < 0) {
      out += '0';
      out += separator;
      out.append(static_cast<size_t>(-x - 1), '0');
      out.append(d.Digits, d.Count);
    } else if (d.Count <= x + 1) {
      out.append(d.Digits, d.Count);
      out.append(static_cast<size_t>(x + 1 - d.Count), '0');
    } else {
      out.append(d.Digits, x + 1);
      out += separator;
      out.append(d.Digits + x + 1, d.Count - x - 1);
    }
  } else {
    out += d.Digits[0];
    if (d.Count > 1) {
      out += separator;
      out.append(d.Digits + 1, d.Count - 1);
    }
    out += 'E';
    out += std::to_string(x);
  }
  return out;
}

template <class T>
std::string FormatFloat(T v, int max_digits, char separator) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  if (v == 0) return "0";
  return LayoutDecimal(SignificantDigits(v, max_digits), separator);
}

std::string FormatCurrency(TCurrency v, char separator) {
  const bool negative = v.Raw < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(v.Raw) : v.Raw;
  std::string out = negative ? "-" : "";
  out += std::to_string(magnitude / TCurrency::kScale);
  uint64_t frac = magnitude % TCurrency::kScale;
  if (frac != 0) {
    char digits[4];
    for (int i = 3; i >= 0; --i, frac /= 10) digits[i] = static_cast<char>('0' + frac % 10);
    int count = 4;
    while (digits[count - 1] == '0') --count;
    out += separator;
    out.append(digits, count);
  }
  return out;
}

[[noreturn]] void RaiseNotANumber(std::string_view s) {
  throw EConvertError(Format(u8"\"%s\" не является числом"_w, {s}));
}

}  // namespace

namespace {

// A plain integer of at most kDigits digits within the range of T, byte by byte: the digits,
// at most nineteen, gathered in an unsigned word that holds them whole.
template <class T, ptrdiff_t kDigits>
bool ReadPlainIntegerBytes(std::string_view s, T& v) {
  using namespace plain_numbers_detail;
  const char* p = s.data();
  const char* const end = p + s.size();
  const bool negative = SkipBlanksAndSign(p, end);
  const char* const digits = p;
  // A digit behind the last one counted is no digit of a plain number but a non-blank.
  const char* const last = p + std::min<ptrdiff_t>(end - p, kDigits);
  uint64_t acc = 0;
  for (unsigned d; p < last && (d = static_cast<unsigned char>(*p) - unsigned{'0'}) <= 9; ++p)
    acc = acc * 10 + d;
  if (p == digits || !OnlyBlanks(p, end)) return false;
  if (acc > static_cast<uint64_t>(std::numeric_limits<T>::max()) + negative) return false;
  v = static_cast<T>(negative ? 0 - acc : acc);
  return true;
}

}  // namespace

bool plain_numbers_detail::ReadPlainIntBytes(std::string_view s, int32_t& v) {
  return ReadPlainIntegerBytes<int32_t, 10>(s, v);
}

bool plain_numbers_detail::ReadPlainInt64Bytes(std::string_view s, int64_t& v) {
  return ReadPlainIntegerBytes<int64_t, 19>(s, v);
}

bool TryStrToInt(std::string_view s, int32_t& v) { return ParseInteger(s, v); }
bool TryStrToInt64(std::string_view s, int64_t& v) { return ParseInteger(s, v); }
bool TryStrToFloat(std::string_view s, double& v) { return ParseFloat(s, v); }
bool TryStrToSingle(std::string_view s, float& v) { return ParseFloat(s, v); }

bool TryStrToCurr(std::string_view s, TCurrency& v) {
  const char mark = RegionalSettings().DecimalSeparator;
  if (TryReadPlainCurr(s, mark, v)) return true;
  TNumberText t;
  return ScanNumber(s, mark, t) && DecimalToCurrency(t, v);
}

void CheckInt64Range(std::string_view s) {
  const std::string_view digits = TrimView(s);
  const size_t sign = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  if (digits.size() == sign ||
      digits.find_first_not_of("0123456789", sign) != std::string_view::npos)
    return;
  int64_t value;
  if (!TryStrToInt64(digits, value)) FailInt64Range(digits);
}

void FailInt64Range(std::string_view text) {
  throw EConvertError(Format(u8"Число \"%s\" не помещается в 64-битное целое"_w, {text}));
}

int32_t StrToInt(std::string_view s) {
  int32_t v = 0;
  if (!TryStrToInt(s, v)) throw EConvertError(Format(u8"\"%s\" не является целым числом"_w, {s}));
  return v;
}

double StrToFloat(std::string_view s) {
  double v = 0;
  if (!TryStrToFloat(s, v)) RaiseNotANumber(s);
  return v;
}

TCurrency StrToCurr(std::string_view s) {
  TCurrency v;
  if (!TryStrToCurr(s, v)) RaiseNotANumber(s);
  return v;
}

double RoundHalfEven(double v) {
  // The fractional part v - trunc(v) is exact, and v / 2 of a half is never a half again.
  if (std::fabs(v - std::trunc(v)) == 0.5) return 2 * std::round(v / 2);
  return std::round(v);
}

TCurrency RoundCurrencyToUnits(TCurrency v) {
  constexpr int64_t kScale = TCurrency::kScale;
  int64_t units = v.Raw / kScale;
  const int64_t rest = v.Raw % kScale;  // carries the sign of v
  const int64_t half = kScale / 2;
  if (rest > half || (rest == half && (units & 1)))
    ++units;
  else if (rest < -half || (rest == -half && (units & 1)))
    --units;
  // Only the last units of the range can round out of it; they round toward zero instead.
  constexpr int64_t kMaxUnits = std::numeric_limits<int64_t>::max() / kScale;
  if (units > kMaxUnits) units = kMaxUnits;
  if (units < -kMaxUnits) units = -kMaxUnits;
  return TCurrency::FromUnits(units);
}

std::string IntToStr(int64_t v) { return std::to_string(v); }

std::string FloatToStr(double v) { return FormatFloat(v, 15, RegionalSettings().DecimalSeparator); }
std::string SingleToStr(float v) { return FormatFloat(v, 7, RegionalSettings().DecimalSeparator); }
std::string CurrToStr(TCurrency v) {
  return FormatCurrency(v, RegionalSettings().DecimalSeparator);
}

std::string ConvertSingleToStr(float v) { return FormatFloat(v, 7, '.'); }
std::string ConvertCurrencyToStr(TCurrency v) { return FormatCurrency(v, '.'); }

}  // namespace morvex
