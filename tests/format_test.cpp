// Number patterns, date patterns, Tarn time, chain identifiers and template variables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "foundation/format_float.h"
#include "foundation/tarn.h"
#include "foundation/template_vars.h"
#include "morvex/datetime.h"
#include "morvex/regional.h"
#include "morvex/text.h"

namespace morvex {
namespace {

// The two conventions numbers are written under: Russian (decimal comma, no-break space
// between thousands) and the point with a comma between thousands.
TRegionalSettings Convention(char decimal) {
  TRegionalSettings rs;
  rs.DecimalSeparator = decimal;
  // The byte 0xA0 is the no-break space in Windows-1251, so the separator fits in one char. It
  // takes one byte of the narrow result, where the UTF-8 form would take two.
  rs.ThousandSeparator = decimal == ',' ? '\xA0' : ',';
  return rs;
}

// An expected text written with ',' for the decimal separator and '_' for the thousands
// separator, in the current convention.
std::string Regional(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // The decimal test has to come before the thousands test. Under the point convention
    // "1_234,50" becomes "1,234.50". With the two lines swapped, '_' would first become ',' and
    // then '.', giving "1.234.50".
    if (c == ',') c = RegionalSettings().DecimalSeparator;
    if (c == '_') c = RegionalSettings().ThousandSeparator;
  }
  return out;
}

// The parameter is the decimal separator. The scope is a member, so it is in place before a test
// body runs, and both the code under test and Regional() read the same convention.
class FormatFloatTest : public ::testing::TestWithParam<char> {
 protected:
  TRegionalSettingsScope scope{Convention(GetParam())};
};

struct TFloatCase {
  // Patterns use '.' for the decimal point and ',' for grouping whatever the current convention
  // is; only the result is regional.
  const char* Pattern;
  double Value;
  const char* Expected;  // ',' decimal separator, '_' thousands separator
};

TEST_P(FormatFloatTest, Patterns) {
  // Digits that exceed the placeholders go to the first one, so 123456 under "00-00" is "1234-56".
  // An empty negative section falls back to the first section with a minus sign. A value that
  // rounds to zero counts as zero: -0.001 takes the third section of "0.00;;zero" and loses its
  // sign under "0.00". In exponent patterns the integer placeholders set the size of the mantissa,
  // so 1234 under "00.0E+0" is 12,3E+2.
  const TFloatCase kCases[] = {
      {"0", 2.5, "3"},
      {"0", -2.5, "-3"},
      {"0.00", 2.675, "2,68"},  // fifteen significant digits first, not the binary value
      {"0.00", 1.0 / 3, "0,33"},
      {"0.00", 1234.5, "1234,50"},
      {"#.##", 0.5, ",5"},
      {"0.##", 1, "1"},
      {"0.0#", 1.25, "1,25"},
      {"0.0#", 1.2, "1,2"},
      {"000", 7, "007"},
      {"#0", 0, "0"},
      {"#", 0, ""},
      {"#,##0.00", 1234567.891, "1_234_567,89"},
      {"#,##0", 999, "999"},
      {"#,##0", -1000, "-1_000"},
      {"0,0", 1234567, "1_234_567"},
      {"00-00", 1234, "12-34"},
      {"00-00", 123456, "1234-56"},
      {"0' руб.'", 5, "5 руб."},
      {"\"x\"0.0", 2, "x2,0"},
      {"0.00;(0.00)", -1.5, "(1,50)"},
      {"0.00;(0.00)", 1.5, "1,50"},
      {"0.00;;zero", -0.001, "zero"},
      {"0.00;(0.00);zero", 0, "zero"},
      {"0.00", -0.001, "0,00"},
      {"0.00;", -1.5, "-1,50"},
      {"0.00E+00", 1234.5, "1,23E+03"},
      {"0.0e-0", 0.00012, "1,2e-4"},
      {"0.###E+0", 1000, "1E+3"},
      {"00.0E+0", 1234, "12,3E+2"},
      {"0.0E+00", 0, "0,0E+00"},
      {"", 0.1 + 0.2, "0,3"},
  };
  for (const TFloatCase& c : kCases) {
    SCOPED_TRACE(std::string(c.Pattern) + " / " + std::to_string(c.Value));
    // Expected is converted to Windows-1251 before Regional() puts the separators in. In the other
    // order the lone byte 0xA0 would reach the converter, and it is not valid UTF-8.
    EXPECT_EQ(FormatFloat(Utf8ToWin1251(c.Pattern), c.Value), Regional(Utf8ToWin1251(c.Expected)));
  }
}

TEST_P(FormatFloatTest, CurrencyIsExact) {
  const struct {
    const char* Pattern;
    // Ten-thousandths of a unit: 23450 is 2.3450 and 1 is 0.0001.
    int64_t Raw;
    const char* Expected;
  } kCases[] = {
      {"0.00", 23450, "2,35"},  // halves away from zero
      {"0.00", -23450, "-2,35"},
      {"0.000", 23450, "2,345"},
      {"0.0000", 1, "0,0001"},
      {"#,##0.00", std::numeric_limits<int64_t>::max(), "922_337_203_685_477,58"},
      {"0", std::numeric_limits<int64_t>::min(), "-922337203685478"},
      {"", 35250, "3,525"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.Pattern) + " / " + std::to_string(c.Raw));
    EXPECT_EQ(FormatCurr(c.Pattern, TCurrency::FromRaw(c.Raw)), Regional(c.Expected));
  }
}

TEST_P(FormatFloatTest, NonFiniteValues) {
  // The pattern plays no part for these values, and the texts are the same under both separators.
  EXPECT_EQ(FormatFloat("0.00", std::numeric_limits<double>::infinity()), "INF");
  EXPECT_EQ(FormatFloat("0.00", -std::numeric_limits<double>::infinity()), "-INF");
  EXPECT_EQ(FormatFloat("0.00", std::nan("")), "NAN");
}

// Runs each TEST_P of the fixture twice. Under ',' the decimal mark in an expected text stays as
// written; under '.' both marks are replaced.
INSTANTIATE_TEST_SUITE_P(BothSeparators, FormatFloatTest, ::testing::Values(',', '.'));

// --- Dates ------------------------------------------------------------------------------

TEST(CalendarTest, OleDayNumbers) {
  // Day 0 is 30 December 1899 and earlier days are negative. 1 March 1900 is 61 because 1900 has
  // no 29 February: 28 February is day 60. The last row, -693593, is the first day of year 1.
  const struct {
    int Year, Month, Day;
    double Value;
  } kCases[] = {
      {1899, 12, 30, 0},   {1899, 12, 31, 1},    {1900, 3, 1, 61},   {2000, 1, 1, 36526},
      {2004, 1, 1, 37987}, {2005, 1, 31, 38383}, {1899, 12, 29, -1}, {1, 1, 1, -693593},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.Year) + "-" + std::to_string(c.Month) + "-" +
                 std::to_string(c.Day));
    EXPECT_EQ(EncodeDate(c.Year, c.Month, c.Day).Value, c.Value);
    int y, m, d;
    DecodeDate(TDateTime{c.Value}, y, m, d);
    // Month and day stay below 100, so the packed number differs whenever one of the three parts
    // does.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.Year * 10000 + c.Month * 100 + c.Day);
  }
}

// Day numbers from a file can be any int32: those that name no calendar date decode as zeros,
// and the largest ones still decode (years beyond 9999).
TEST(CalendarTest, DatesOutsideTheCalendarDecodeAsZeros) {
  // The first value is the day before 1 January of year 1. The second lies within ten microseconds
  // of it and has to count as that day too. The third is one day too many: counted from year 1 it
  // is 2147483648, which no longer fits int32. 2147156015 fits int32 as a day number but not after
  // the shift by 693593.
  const double kNoDates[] = {
      -693594, -693593.9999999999, 2147483647.0 - 693593 + 1, 2147156015, -1e300,
      1e300,   std::nan("")};
  for (double value : kNoDates) {
    SCOPED_TRACE(value);
    // Starting from -1 shows that DecodeDate writes the zeros itself and does not just leave its
    // outputs alone.
    int y = -1, m = -1, d = -1;
    DecodeDate(TDateTime{value}, y, m, d);
    EXPECT_EQ(y * 10000 + m * 100 + d, 0);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy", TDateTime{value}), "00.00.0000");
  }
  int y, m, d;
  DecodeDate(TDateTime{2147483647.0 - 693593}, y, m, d);
  // The year is near 5.88 million, so it is checked alone: packing it as y * 10000 would overflow
  // int.
  EXPECT_GT(y, 5000000);
  // Half a day beyond the lowest day number is still that day, since the fraction of a negative
  // value is a time of day and does not move the date.
  EXPECT_EQ(FormatDateTime("dd.mm.yyyy", TDateTime{-693593.5}), "01.01.0001");
}

TEST(DatePatternTest, FormatsAndParsesBack) {
  // 13:07 is minute 787 of the day's 1440, so the value is 38383 plus about 0.5465.
  const TDateTime dt{EncodeDate(2005, 1, 31).Value + (13 * 60 + 7) / 1440.0};
  const struct {
    const char* Pattern;
    const char* Text;
    bool WithTime;
  } kCases[] = {
      {"dd.mm.yyyy", "31.01.2005", false},
      {"yyyymmdd", "20050131", false},
      {"d.m.yy", "31.1.05", false},
      {"hh:mm", "13:07", true},  // m right after an hour is minutes
      {"h:nn", "13:07", true},
      {"yyyy-mm-dd hh:nn", "2005-01-31 13:07", true},
      {"'Day' dd.mm.yyyy", "Day 31.01.2005", false},
      {"dd/mm/yyyy", "31.01.2005", false},  // '/' is the regional date separator
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Pattern);
    EXPECT_EQ(FormatDateTime(c.Pattern, dt), c.Text);
    // Texts with a time can't equal the bare date compared below, so these rows check formatting
    // only.
    if (c.WithTime) continue;
    TDateTime parsed;
    // Parsing has to undo each date pattern: the quoted word must match, "05" must be read as
    // 2005, and '/' must accept the regional separator.
    ASSERT_TRUE(TryStrToDateFmt(c.Text, c.Pattern, parsed));
    EXPECT_EQ(parsed, EncodeDate(2005, 1, 31));
  }
}

TEST(DatePatternTest, ParsingRejectsWhatDoesNotFollowThePattern) {
  // Each row breaks one rule: a day the month lacks, a separator other than the pattern's, text
  // left over after the pattern ends, no text at all, and an hour past 23.
  const struct {
    const char* Text;
    const char* Pattern;
  } kCases[] = {
      {"31.02.2005", "dd.mm.yyyy"},  // no such day
      {"31-01-2005", "dd.mm.yyyy"}, {"20050131x", "yyyymmdd"},
      {"", "dd.mm.yyyy"},           {"25:00", "hh:nn"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Text);
    TDateTime dt{123};
    EXPECT_FALSE(TryStrToDateFmt(c.Text, c.Pattern, dt));
  }
  TDateTime dt;
  ASSERT_TRUE(TryStrToDateFmt("13:07", "hh:mm", dt));
  int h, m, s, ms;
  DecodeTime(dt, h, m, s, ms);
  // 13 * 100 + 7. The "mm" after an hour means minutes in parsing too, not a month.
  EXPECT_EQ(h * 100 + m, 1307);
  // Without day letters the day is the first.
  ASSERT_TRUE(TryStrToDateFmt("01.2005", "mm.yyyy", dt));
  EXPECT_EQ(dt, EncodeDate(2005, 1, 1));
}

// --- Tarn time and chain identifiers --------------------------------------------------------

TEST(TarnTimeTest, WholeDaysSince2004) {
  // Tarn time is the OLE day number less 37987, the number of 1 January 2004: 38383 - 37987 = 396.
  // The fraction is cut off, not rounded, so 0.99 of a day adds nothing. Cutting goes toward zero,
  // so -1.25 gives day -1 and -37988, where rounding down would give -37989.
  EXPECT_EQ(DateTimeToTarnTime(TDateTime{0}), -37987);
  EXPECT_EQ(DateTimeToTarnTime(EncodeDate(2004, 1, 1)), 0);
  EXPECT_EQ(DateTimeToTarnTime(EncodeDate(2005, 1, 31)), 396);
  EXPECT_EQ(DateTimeToTarnTime(TDateTime{EncodeDate(2005, 1, 31).Value + 0.99}), 396);
  // Before 1899 an OLE date's fraction counts away from zero: -1.25 is 29 December, 6:00.
  EXPECT_EQ(DateTimeToTarnTime(TDateTime{-1.25}), -37988);
  EXPECT_EQ(TarnTimeToDateTime(-37987), TDateTime{0});
  EXPECT_EQ(TarnTimeToDateTime(396), EncodeDate(2005, 1, 31));
  // Values beyond int32 stop at its limits, because converting an out-of-range double to an
  // integer is undefined in C++. NaN fails both range comparisons, so it needs a result of its
  // own.
  EXPECT_EQ(DateTimeToTarnTime(TDateTime{1e300}), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DateTimeToTarnTime(TDateTime{-1e300}), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(DateTimeToTarnTime(TDateTime{std::nan("")}), kTarnTimeOfZeroDate);
}

TEST(ChainIdTest, TextFormRoundTrips) {
  TTarnChainId id;
  // The last of the 18 bytes is 17 * 15 = 255, so the cast loses nothing. The bytes include both
  // 0F and F0, which would expose swapped hex digits.
  for (size_t i = 0; i < TTarnChainId::kSize; ++i) id.Bytes[i] = static_cast<uint8_t>(i * 15);
  const std::string text = ChainIdAsString(id);
  EXPECT_EQ(text, "000F1E2D3C4B5A69788796A5B4C3D2E1F0FF");
  EXPECT_EQ(StringToChainId(text), id);
  EXPECT_EQ(StringToChainId(" " + AsciiLowerCase(text) + "\t"), id);
  EXPECT_EQ(ChainIdToBytes(id).size(), TTarnChainId::kSize);
  EXPECT_EQ(ChainIdFromBytes(ChainIdToBytes(id)), id);
}

TEST(ChainIdTest, BadTextsGiveTheZeroIdentifier) {
  const std::string valid(36, 'A');
  // The last two texts have the right length of 36 and fail on a character: 'G' is no hex digit,
  // and a "0x" prefix is not accepted.
  for (const std::string& bad : {std::string(), valid.substr(1), valid + "A", valid.substr(1) + "G",
                                 std::string("0x") + valid.substr(2)}) {
    SCOPED_TRACE(bad);
    // Starting from a non-zero identifier tells "left unchanged" apart from "set to zero", which
    // is how the two functions differ on bad text.
    TTarnChainId id = StringToChainId(valid);
    EXPECT_FALSE(TryStringToChainId(bad, id));
    EXPECT_EQ(id, StringToChainId(valid));  // left unchanged
    EXPECT_EQ(StringToChainId(bad), TTarnChainId{});
  }
}

TEST(ChainIdTest, ShortBytesArePaddedWithZeros) {
  TTarnChainId id = ChainIdFromBytes("ABCDE");
  EXPECT_EQ(ChainIdAsString(id), "4142434445" + std::string(26, '0'));
  // Input longer than 18 bytes is cut, so the last two of the 20 have no effect.
  EXPECT_EQ(ChainIdFromBytes(std::string(20, 'x')), ChainIdFromBytes(std::string(18, 'x')));
}

// --- Template variables ---------------------------------------------------------------------

TEST(TemplateVarsTest, ListsEachReferencedNameOnce) {
  // Names come in order of first appearance and keep that first spelling, while repeats are
  // recognised in any letter case.
  const struct {
    const char* Template;
    std::vector<std::string> Names;
  } kCases[] = {
      {"{street}, {house} {Street}", {"street", "house"}},
      {"no variables", {}},
      {"{{street}", {}},  // "{{" is a literal brace
      {"{street", {}},    // never closed
      {"{}", {}},         // no name
      {"{a{b}", {"b"}},   // the first brace is literal
      {"{a b}-{c}", {"a b", "c"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Template);
    EXPECT_EQ(PrepareVarsList(c.Template), c.Names);
  }
}

TEST(TemplateVarsTest, SubstitutesValuesByName) {
  // Matching ignores case on both sides: "{house}" finds "HOUSE". The second "street" pair is
  // there to be ignored.
  const std::vector<std::string> values = {"street=Main", "HOUSE=7", "eq=a=b", "street=other"};
  const struct {
    const char* Template;
    const char* Expected;
  } kCases[] = {
      {"{street}, {house}", "Main, 7"},    // names in any letter case, the first pair counts
      {"{eq}", "a=b"},                     // split at the first '='
      {"{flat} {street}", "{flat} Main"},  // unknown names stay as written
      {"{{street}}", "{street}}"},
      {"{street", "{street"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Template);
    EXPECT_EQ(SubstVars(c.Template, values), c.Expected);
  }
  // A value is not searched for references again.
  EXPECT_EQ(SubstVars("{a}", {"a={b}", "b=x"}), "{b}");
}

}  // namespace
}  // namespace morvex
