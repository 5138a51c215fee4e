/*
 * Converts between OLE date values, calendar fields and text laid out by a pattern. Decoding goes
 * through Split, which separates a value into whole days and milliseconds, and then through a day
 * count from 1 January of year 1; encoding runs the same count the other way. Formatting and
 * parsing share one pattern walker, so a letter, a quoted text or a separator is recognised alike
 * in both directions. The only state used is the regional settings, read afresh on each call.
 */
#include "morvex/datetime.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <ctime>

#include "morvex/errors.h"
#include "morvex/regional.h"
#include "morvex/text.h"

namespace morvex {

namespace {

// Days from 1 January of year 1 (day 0 here) to 30 December 1899, the zero OLE date.
constexpr int kDaysTo1899_12_30 = 693593;
constexpr double kMsecPerDay = 86400000.0;

bool IsLeapYear(int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// `m` must be 1 to 12, since it indexes the table directly; callers check it first.
int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days since 0001-01-01 (day 0) for a valid date.
int DayNumber(int y, int m, int d) {
  int days = d - 1;
  for (int i = 1; i < m; ++i) days += DaysInMonth(y, i);
  // Whole years before `y` give 365 days each plus their leap days. For 1 January 2000 that is
  // 1999 * 365 + 499 - 19 + 4 = 730119, which is 36526 days after the zero OLE date.
  int py = y - 1;
  return days + py * 365 + py / 4 - py / 100 + py / 400;
}

void DateFromDayNumber(int n, int& y, int& m, int& d) {
  // 400-year cycles of 146097 days, then centuries, 4-year cycles and years.
  int y400 = n / 146097;
  n %= 146097;
  // The fourth century of a cycle is one day longer than 36524, so its last day would divide to 4.
  // Day 146096 is held at century 3 and ends as 31 December of year 400, not in year 401.
  int y100 = std::min(n / 36524, 3);
  n -= y100 * 36524;
  int y4 = n / 1461;
  n %= 1461;
  // The same cap for the 366th day of a leap year: 1460 / 365 is 4, but the day still belongs to
  // the fourth year.
  int y1 = std::min(n / 365, 3);
  n -= y1 * 365;
  y = y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1;
  m = 1;
  while (n >= DaysInMonth(y, m)) n -= DaysInMonth(y, m++);
  d = n + 1;
}

// Whole days and milliseconds of an OLE date; negative dates count their fraction away from
// zero, as OLE dates do. False, with both 0, for a date whose day lies before 1 January of
// year 1 or beyond int32 days from it (NaN included): no calendar date.
bool Split(TDateTime dt, int& days, int& msec) {
  days = 0;
  msec = 0;
  const double whole = std::trunc(dt.Value);
  // Written as a negated range test so that NaN, for which every comparison is false, is refused
  // before the cast to int, which would be undefined for it.
  if (!(whole >= -kDaysTo1899_12_30 - 1 && whole <= INT32_MAX - kDaysTo1899_12_30)) return false;
  days = static_cast<int>(whole);
  msec = static_cast<int>(std::llround(std::fabs(dt.Value - whole) * kMsecPerDay));
  // Rounding can reach a full day: 1.9999999999 gives 86400000 ms and becomes day 2 at midnight.
  // The carry goes away from zero for negative dates, as their fraction does.
  if (msec >= 86400000) {
    msec -= 86400000;
    days += dt.Value < 0 ? -1 : 1;
  }
  // Checked again because the carry may have left the range; the upper bound keeps `days +
  // kDaysTo1899_12_30` within int.
  if (days < -kDaysTo1899_12_30 || days > INT32_MAX - kDaysTo1899_12_30) {
    days = msec = 0;
    return false;
  }
  return true;
}

// `width` is a minimum: shorter numbers get leading zeros, longer ones are written whole.
void AppendNumber(std::string& out, int v, int width) {
  std::string digits = std::to_string(v);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

// Length of the run of `c` (either case) at pattern[i].
size_t RunLength(std::string_view p, size_t i) {
  char c = AsciiLowerCase(p.substr(i, 1))[0];
  size_t n = 0;
  while (i + n < p.size() && AsciiLowerCase(p.substr(i + n, 1))[0] == c) ++n;
  return n;
}

// One piece of a date pattern: a number field of some width, or a literal text (quoted text,
// the regional separators, any other character).
struct TPatternPiece {
  enum TKind { Day, Month, Year, Hour, Minute, Second, Msec, Literal } Kind;
  // Day, month, hour, minute, second: 1 or 2; year: 2 or 4; milliseconds: 1 or 3.
  int Width = 0;
  // Filled for Literal pieces only.
  std::string Text;
};

// Calls `f` with each piece of `pattern` in turn while it returns true; false when `f`
// stopped. "m" right after an hour (blanks and ':' between) is the minutes.
template <class F>
bool ForEachPatternPiece(std::string_view pattern, F&& f) {
  const TRegionalSettings& rs = RegionalSettings();
  bool after_hour = false;
  for (size_t i = 0; i < pattern.size();) {
    char c = pattern[i];
    if (c == '\'' || c == '"') {
      size_t end = pattern.find(c, i + 1);
      // An unclosed quote takes the rest of the pattern as literal text.
      if (end == std::string_view::npos) end = pattern.size();
      if (!f(TPatternPiece{TPatternPiece::Literal, 0,
                           std::string(pattern.substr(i + 1, end - i - 1))}))
        return false;
      i = end + 1;
      // Skips the `after_hour` update below, so quoted text between an hour and "m" still leaves
      // "m" as minutes.
      continue;
    }
    const size_t n = RunLength(pattern, i);
    const int width = n >= 2 ? 2 : 1;
    TPatternPiece piece{TPatternPiece::Literal, 0, {}};
    switch (AsciiLowerCase(pattern.substr(i, 1))[0]) {
      case 'd':
        piece = {TPatternPiece::Day, width, {}};
        break;
      case 'm':
        piece = {after_hour ? TPatternPiece::Minute : TPatternPiece::Month, width, {}};
        break;
      case 'y':
        piece = {TPatternPiece::Year, n <= 2 ? 2 : 4, {}};
        break;
      case 'h':
        piece = {TPatternPiece::Hour, width, {}};
        break;
      case 'n':
        piece = {TPatternPiece::Minute, width, {}};
        break;
      case 's':
        piece = {TPatternPiece::Second, width, {}};
        break;
      case 'z':
        piece = {TPatternPiece::Msec, n >= 3 ? 3 : 1, {}};
        break;
      case '/':
        piece.Text.assign(n, rs.DateSeparator);
        break;
      case ':':
        piece.Text.assign(n, rs.TimeSeparator);
        break;
      default:
        piece.Text.assign(n, c);
        break;
    }
    // "hh:mm" reads "mm" as minutes, while in "hh.mm" the dot ends the hour's reach and "mm" is
    // the month.
    if (piece.Kind == TPatternPiece::Hour)
      after_hour = true;
    else if (c != ' ' && c != ':')
      after_hour = false;
    if (!f(piece)) return false;
    i += n;
  }
  return true;
}

}  // namespace

bool TryEncodeDate(int year, int month, int day, TDateTime& dt) {
  // The month is tested before DaysInMonth is called with it. On failure `dt` is left untouched.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month))
    return false;
  dt.Value = DayNumber(year, month, day) - kDaysTo1899_12_30;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime dt;
  if (!TryEncodeDate(year, month, day, dt))
    throw EConvertError(Format(u8"Неправильная дата: %d.%d.%d"_w, {day, month, year}));
  return dt;
}

void DecodeDate(TDateTime dt, int& year, int& month, int& day) {
  int days, msec;
  year = month = day = 0;
  // All three fields stay 0 when the value has no calendar date.
  if (Split(dt, days, msec)) DateFromDayNumber(days + kDaysTo1899_12_30, year, month, day);
}

void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec) {
  int days, ms;
  Split(dt, days, ms);
  hour = ms / 3600000;
  minute = ms / 60000 % 60;
  second = ms / 1000 % 60;
  msec = ms % 1000;
}

TDateTime Today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string FormatDateTime(std::string_view pattern, TDateTime dt) {
  int y, mo, d, h, mi, sec, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, mi, sec, ms);
  std::string out;
  ForEachPatternPiece(pattern, [&](const TPatternPiece& piece) {
    switch (piece.Kind) {
      case TPatternPiece::Day:
        AppendNumber(out, d, piece.Width);
        break;
      case TPatternPiece::Month:
        AppendNumber(out, mo, piece.Width);
        break;
      case TPatternPiece::Year:
        AppendNumber(out, piece.Width == 2 ? y % 100 : y, piece.Width);
        break;
      case TPatternPiece::Hour:
        AppendNumber(out, h, piece.Width);
        break;
      case TPatternPiece::Minute:
        AppendNumber(out, mi, piece.Width);
        break;
      case TPatternPiece::Second:
        AppendNumber(out, sec, piece.Width);
        break;
      case TPatternPiece::Msec:
        AppendNumber(out, ms, piece.Width);
        break;
      case TPatternPiece::Literal:
        out += piece.Text;
        break;
    }
    return true;
  });
  return out;
}

std::string DateToStr(TDateTime dt) {
  return FormatDateTime(RegionalSettings().ShortDateFormat, dt);
}

std::string DateTimeToStr(TDateTime dt) {
  int days, msec;
  Split(dt, days, msec);
  std::string out = DateToStr(dt);
  // The time is left out at midnight, judged after rounding to milliseconds.
  if (msec != 0) out += " " + FormatDateTime(RegionalSettings().LongTimeFormat, dt);
  return out;
}

bool TryStrToDateFmt(std::string_view text, std::string_view pattern, TDateTime& dt) {
  // Fields the pattern lacks keep these values, so "mm.yyyy" yields the first of the month.
  int y = 1899, mo = 1, d = 1, h = 0, mi = 0, s = 0, ms = 0;
  size_t t = 0;
  auto read_number = [&](size_t max_digits, int& v) {
    size_t start = t;
    v = 0;
    // Takes as many digits as there are up to the limit, whatever the piece's width: "d" accepts
    // "15", and "ddmmyyyy" splits "05032024" into 5, 3 and 2024. At least one digit is required.
    while (t < text.size() && t - start < max_digits && text[t] >= '0' && text[t] <= '9')
      v = v * 10 + (text[t++] - '0');
    return t > start;
  };
  auto expect = [&](std::string_view lit) {
    if (text.substr(t, lit.size()) != lit) return false;
    t += lit.size();
    return true;
  };
  const bool read = ForEachPatternPiece(pattern, [&](const TPatternPiece& piece) {
    switch (piece.Kind) {
      case TPatternPiece::Day:
        return read_number(2, d);
      case TPatternPiece::Month:
        return read_number(2, mo);
      case TPatternPiece::Year:
        if (piece.Width == 4) return read_number(4, y);
        if (!read_number(2, y)) return false;
        // Two-digit years 00 to 49 fall in 2000 to 2049, 50 to 99 in 1950 to 1999.
        y += y < 50 ? 2000 : 1900;
        return true;
      case TPatternPiece::Hour:
        return read_number(2, h);
      case TPatternPiece::Minute:
        return read_number(2, mi);
      case TPatternPiece::Second:
        return read_number(2, s);
      case TPatternPiece::Msec:
        return read_number(3, ms);
      case TPatternPiece::Literal:
        return expect(piece.Text);
    }
    return false;
  });
  if (!read) return false;
  // Text left over after the pattern is a failure; day, month and year ranges are left to
  // TryEncodeDate.
  if (t != text.size() || h > 23 || mi > 59 || s > 59 || ms > 999) return false;
  TDateTime date;
  if (!TryEncodeDate(y, mo, d, date)) return false;
  double time = (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) / kMsecPerDay;
  // Before the zero date the time is subtracted, matching Split: 29 December 1899, 06:00 is -1 -
  // 0.25 = -1.25.
  dt.Value = date.Value + (date.Value < 0 ? -time : time);
  return true;
}

}  // namespace morvex
