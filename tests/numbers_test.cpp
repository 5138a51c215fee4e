/*
 * Pins down the conversions between text and integers, doubles, singles and four-place currency,
 * and their rounding, by running tables of inputs against exact results. The conversions take the
 * decimal separator from regional settings rather than an argument, so a scope object installs a
 * separator and puts the old one back on exit, and tables written with ',' are rewritten to match
 * it. The table loops hand readers a preset value, so a rejected text must also leave the output
 * as it was. Tests without a scope rely on the default comma still being in force.
 */
#include "morvex/numbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "foundation/plain_numbers.h"
#include "morvex/errors.h"
#include "morvex/regional.h"
#include "morvex/text.h"

namespace morvex {
namespace {

// As raw currency, counted in ten-thousandths, these two ends stand for 922337203685477.5807 and
// -922337203685477.5808.
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();

TRegionalSettings WithSeparator(char separator) {
  TRegionalSettings s;
  s.DecimalSeparator = separator;
  return s;
}

// Texts below are written with ',' standing for the regional separator.
std::string Localized(std::string_view text, char separator) {
  std::string s(text);
  // Each comma is replaced, so a table text can't use one for anything but the separator. Under
  // the point "1.000,5" becomes "1.000.5", which must be rejected just as the original is under
  // the comma.
  for (char& c : s)
    if (c == ',') c = separator;
  return s;
}

// Runs `check` once under the decimal comma and once under the point.
template <class F>
void UnderBothSeparators(F check) {
  for (char separator : {',', '.'}) {
    SCOPED_TRACE(std::string("decimal separator ") + separator);
    // The scope lasts for one pass of the loop, so the earlier settings are back before the next
    // separator is installed. `check` has to run while it is alive, since the conversions look the
    // separator up when called. A failed ASSERT inside `check` leaves only that call, and the
    // other separator still gets its turn.
    TRegionalSettingsScope scope(WithSeparator(separator));
    check(separator);
  }
}

TEST(RegionalSettingsTest, DefaultIsRussianAndScopeRestores) {
  EXPECT_EQ(RegionalSettings().DecimalSeparator, ',');
  EXPECT_EQ(RegionalSettings().DateSeparator, '.');
  EXPECT_EQ(RegionalSettings().ShortDateFormat, "dd.mm.yyyy");
  {
    TRegionalSettings point = WithSeparator('.');
    // A second field is changed as well, to show that the scope swaps the settings as a whole and
    // not just the decimal separator.
    point.ShortDateFormat = "yyyy-mm-dd";
    TRegionalSettingsScope scope(point);
    EXPECT_EQ(RegionalSettings().DecimalSeparator, '.');
    EXPECT_EQ(RegionalSettings().ShortDateFormat, "yyyy-mm-dd");
  }
  // The scope object was destroyed at the closing brace above, so the defaults must be visible
  // again here.
  EXPECT_EQ(RegionalSettings().DecimalSeparator, ',');
  EXPECT_EQ(RegionalSettings().ShortDateFormat, "dd.mm.yyyy");
}

// Blanks, tabs and line ends around the number are skipped, but not inside it. One sign and
// leading zeros are fine, while fractions, exponents and hex prefixes are refused even where the
// value would be whole, as in "1.0" or "1e3".
TEST(StrToIntTest, Cases) {
  struct Case {
    std::string Text;
    std::optional<int64_t> Expected;  // nothing: not an int32
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-12", -12},
      {"  -12 ", -12},
      {"\t8\r\n", 8},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1 2", std::nullopt},
      {"12a", std::nullopt},
      {"1.0", std::nullopt},
      {"1,0", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"$10", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    // A rejected text must leave this value alone, which value_or(-99) checks below. No accepted
    // row expects -99, so an untouched output can't pass for a successful read.
    int32_t v = -99;
    // Fatal on purpose: once acceptance differs from the table, comparing the value says nothing
    // more.
    ASSERT_EQ(TryStrToInt(c.Text, v), c.Expected.has_value());
    EXPECT_EQ(v, c.Expected.value_or(-99));
  }
}

// Beyond the two ends and their nearest neighbours outside, 18446744073709551616 is 2^64, which
// would wrap to 0 in 64-bit arithmetic that did not check for overflow.
TEST(StrToIntTest, Int64Range) {
  struct Case {
    std::string Text;
    std::optional<int64_t> Expected;
  } cases[] = {
      {"9223372036854775807", kInt64Max},
      {"-9223372036854775808", kInt64Min},
      {" 2147483648 ", 2147483648LL},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    int64_t v = -99;
    ASSERT_EQ(TryStrToInt64(c.Text, v), c.Expected.has_value());
    EXPECT_EQ(v, c.Expected.value_or(-99));
  }
}

TEST(StrToIntTest, FailureQuotesTheText) {
  try {
    StrToInt("12x");
    // Reached only if StrToInt returns normally. FAIL records the failure and leaves the test
    // without throwing, so the handler below never sees it.
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u8"\"12x\" не является целым числом"_w);
  }
  EXPECT_EQ(StrToInt(" -5 "), -5);
}

// The point is accepted as a decimal mark under either setting, the comma only when it is the
// regional separator, and two marks in one number are refused. Size is treated unevenly: "1e-400"
// underflows to an accepted 0, while "1e400" overflows and is rejected. Values are compared
// exactly, so "0.1" must give the same double as the literal 0.1.
TEST(StrToFloatTest, Cases) {
  struct Case {
    const char* Text;  // ',' stands for the regional separator
    std::optional<double> Expected;
  } cases[] = {
      {"12.5", 12.5},
      {"12,5", 12.5},
      {"-0,125", -0.125},
      {"+3", 3},
      {"  3.25  ", 3.25},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E+3", 1000},
      {"-2,5e-2", -0.025},
      {"0.1", 0.1},
      {"1e-400", 0},
      // Longer than any on-stack copy.
      {"10000000000000000000000000000000000000000000000000000000000000000000000,5", 1e70},
      {"1.000,5", std::nullopt},
      {"1,000.5", std::nullopt},
      {"1..5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".", std::nullopt},
      {"-", std::nullopt},
      {"e5", std::nullopt},
      {".e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {"1e1.5", std::nullopt},
      {"--1", std::nullopt},
      {"1 000", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"inf", std::nullopt},
      {"nan", std::nullopt},
      {"0x1p3", std::nullopt},
  };
  UnderBothSeparators([&](char separator) {
    for (const Case& c : cases) {
      const std::string text = Localized(c.Text, separator);
      SCOPED_TRACE(text);
      double v = -99;
      ASSERT_EQ(TryStrToFloat(text, v), c.Expected.has_value());
      EXPECT_EQ(v, c.Expected.value_or(-99));
    }
  });
}

TEST(StrToFloatTest, CommaIsNoMarkUnderThePoint) {
  TRegionalSettingsScope scope(WithSeparator('.'));
  double v = -99;
  EXPECT_FALSE(TryStrToFloat("12,5", v));
  EXPECT_EQ(v, -99);
  float f = -99;
  EXPECT_FALSE(TryStrToSingle("12,5", f));
  // FromRaw takes ten-thousandths, so this preset is -0.0099 and its raw form can be compared
  // exactly after the failed read.
  TCurrency c = TCurrency::FromRaw(-99);
  EXPECT_FALSE(TryStrToCurr("12,5", c));
  EXPECT_EQ(c.Raw, -99);
}

TEST(StrToFloatTest, SinglesReadDirectly) {
  UnderBothSeparators([](char separator) {
    float v = 0;
    ASSERT_TRUE(TryStrToSingle(Localized("2,35", separator), v));
    EXPECT_EQ(v, 2.35f);
    // 16777217 is 2^24 + 1, halfway between the neighbouring floats 16777216 and 16777218, and the
    // tie goes to the even one.
    ASSERT_TRUE(TryStrToSingle("16777217", v));
    EXPECT_EQ(v, 16777216.0f);
    // Just above the largest finite float, about 3.4028e38, so it is refused although a double
    // could hold it.
    EXPECT_FALSE(TryStrToSingle("3.5e38", v));
    EXPECT_FALSE(TryStrToSingle("", v));
    ASSERT_TRUE(TryStrToSingle("-1e-50", v));
    EXPECT_EQ(v, 0.0f);
    // Negative zero compares equal to 0.0f, so the check above can't see whether the sign survived
    // the underflow.
    EXPECT_TRUE(std::signbit(v));
  });
}

TEST(StrToFloatTest, FailureQuotesTheText) {
  try {
    StrToFloat("1.000,5");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), u8"\"1.000,5\" не является числом"_w);
  }
  EXPECT_THROW(StrToCurr("abc"), EConvertError);
  // Needs the default comma, as no scope is set in this test.
  EXPECT_EQ(StrToFloat("0,5"), 0.5);
}

TEST(StrToCurrTest, Cases) {
  struct Case {
    const char* Text;  // ',' stands for the regional separator
    // Counted in ten-thousandths: "3,525" is 35250. Digits past the fourth place are rounded with
    // ties to even, so "3,52505" is 35250.5 and gives 35250, "3,52515" is 35251.5 and gives 35252,
    // and "3,525051" lies past the tie and gives 35251. The range applies to the rounded result:
    // "922337203685477,58074" drops to the maximum and fits, while "922337203685477,58075" ties up
    // to one past it and fails. At the negative end "-922337203685477,58085" ties to the even
    // minimum and fits.
    std::optional<int64_t> Raw;
  } cases[] = {
      {"0", 0},
      {"4", 40000},
      {"-0,0001", -1},
      {"3,525", 35250},
      {"12.5", 125000},
      // Beyond four places: halves to even, read in decimal (a double would round 0.00025 up).
      {"3,52505", 35250},
      {"3,52515", 35252},
      {"3,525051", 35251},
      {"-3,52505", -35250},
      {"-3,52515", -35252},
      {"0,00025", 2},
      {"1,00005", 10000},
      {"0,00005", 0},
      {"0,000049999", 0},
      {"0,0000500001", 1},
      {"1e-9", 0},
      {"1,5e-4", 2},
      {"1e3", 10000000},
      {"0e999999", 0},
      {"123456789012345678901234567890e-26", 12345679},
      {"000000000000000000000000000012,5", 125000},
      {"922337203685477,5807", kInt64Max},
      {"-922337203685477,5808", kInt64Min},
      {"922337203685477,58074", kInt64Max},
      {"-922337203685477,58085", kInt64Min},
      {"922337203685477,5808", std::nullopt},
      {"922337203685477,58075", std::nullopt},
      {"-922337203685477,5809", std::nullopt},
      {"1e15", std::nullopt},
      {"1e999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" ", std::nullopt},
      {"1.000,5", std::nullopt},
      {"1e", std::nullopt},
  };
  UnderBothSeparators([&](char separator) {
    for (const Case& c : cases) {
      const std::string text = Localized(c.Text, separator);
      SCOPED_TRACE(text);
      TCurrency v = TCurrency::FromRaw(-99);
      ASSERT_EQ(TryStrToCurr(text, v), c.Raw.has_value());
      EXPECT_EQ(v.Raw, c.Raw.value_or(-99));
    }
  });
}

// Numbers of fixed-width fields read where they lie: what the one-pass readings take, they
// read as the general readings do, and they take the common stored forms.
TEST(PlainNumbersTest, ReadAsTheGeneralReadings) {
  struct TCase {
    std::string_view text;
    bool plain_int, plain_curr;  // whether the one-pass readings take the text
    // Follows `plain_int` unless a row gives a fourth value, so it must stay declared after it.
    // "2147483648" needs that fourth value: too big for 32 bits, but taken by the 64-bit reading.
    bool plain_int64 = plain_int;
  };
  using namespace std::string_view_literals;
  // Must match the ',' passed explicitly to TryReadPlainCurr below, because TryStrToCurr takes its
  // separator from these settings.
  TRegionalSettingsScope comma(WithSeparator(','));
  // False means only that the one-pass reading declines, not that the text is invalid: "1e3" is
  // good currency for the general reading. The integer limits go by digits as well as value, so
  // "0000000001" with ten digits is taken as 32 bits and the same number with eleven is not; for
  // 64 bits the limit is nineteen. Literals with a hex escape are split in two because a following
  // digit would otherwise be read as part of the escape.
  const TCase cases[] = {
      {"   1234", true, true},
      {"1234   ", true, true},
      {"\0\0 -12\t"sv, true, true},
      {"+7", true, true},
      {"-0", true, true},
      {"2147483647", true, true},
      {"-2147483648", true, true},
      {"2147483648", false, true, true},
      {"0000000001", true, true},
      {"00000000001", false, true, true},
      {"- 5", false, false},
      {"1 2", false, false},
      {"", false, false},
      {"    ", false, false},
      {"+", false, false},
      {"  12.50", false, true},
      {"12,5", false, true},
      {"12.", false, true},
      {".5", false, true},
      {".", false, false},
      {"1.23456", false, false},
      {"99999999999999.9999", false, true},
      {"123456789012345", false, false, true},
      {"1e3", false, false},
      {"1.2.3", false, false},
      {"\xC4"
       "5",
       false, false},
      // Four to eight bytes, read as one word.
      {"12345678", true, true},
      {"-0000001", true, true},
      {"  +99\0\0"sv, true, true},
      {"   -   ", false, false},
      {"+ 12345", false, false},
      {" 12 345 ", false, false},
      {"1234567a", false, false},
      {"\xB1"
       "234",
       false, false},
      {"-12-", false, false},
      {"9876", true, true},
      // Beyond 32 bits, up to nineteen digits.
      {"9223372036854775807", false, false, true},
      {" -9223372036854775808 ", false, false, true},
      {"9223372036854775808", false, false, false},
      {"0000000000000000001", false, false, true},
      {"00000000000000000001", false, false, false},
  };
  // The one-pass reading `plain` takes the text when `takes`, and then reads what `general`
  // reads; otherwise it leaves the value as it was.
  auto check = [](std::string_view text, bool takes, auto plain, auto general, auto initial) {
    // Both variables take their type from `initial` and bind to the readers' reference parameters,
    // so callers must pass exactly int32_t or int64_t.
    auto plain_value = initial, general_value = initial;
    EXPECT_EQ(plain(text, plain_value), takes);
    if (takes) {
      EXPECT_TRUE(general(text, general_value));
      EXPECT_EQ(plain_value, general_value);
    } else {
      EXPECT_EQ(plain_value, initial);
    }
  };
  // Adapts currency to the raw int64_t that `check` compares. The raw value is copied back even
  // when the reading declines, so a disturbed output would still be noticed.
  auto plain_curr = [](std::string_view t, int64_t& raw) {
    TCurrency v = TCurrency::FromRaw(raw);
    const bool read = TryReadPlainCurr(t, ',', v);
    raw = v.Raw;
    return read;
  };
  auto general_curr = [](std::string_view t, int64_t& raw) {
    TCurrency v = TCurrency::FromRaw(raw);
    const bool read = TryStrToCurr(t, v);
    raw = v.Raw;
    return read;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    check(c.text, c.plain_int, TryReadPlainInt, TryStrToInt, int32_t{42});
    check(c.text, c.plain_int64, TryReadPlainInt64, TryStrToInt64, int64_t{42});
    check(c.text, c.plain_curr, plain_curr, general_curr, int64_t{42});
  }
}

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Two rows rule out adding 0.5 and
// taking the floor: 0.49999999999999994 + 0.5 rounds to 1.0 in a double, and 4503599627370497 +
// 0.5 rounds to 4503599627370498.
TEST(RoundingTest, RoundHalfEven) {
  struct Case {
    double In;
    double Out;
  } cases[] = {
      {2.5, 2},
      {3.5, 4},
      {-2.5, -2},
      {-3.5, -4},
      {0.5, 0},
      {1.5, 2},
      {2.4, 2},
      {2.6, 3},
      {-2.6, -3},
      {0.49999999999999994, 0},
      {4503599627370497.0, 4503599627370497.0},
      {1e300, 1e300},
      {0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(RoundHalfEven(c.In), c.Out);
  }
  EXPECT_TRUE(std::isinf(RoundHalfEven(HUGE_VAL)));
  // Kept out of the table because NaN compares unequal even to itself.
  EXPECT_TRUE(std::isnan(RoundHalfEven(std::nan(""))));
}

// Input and output are both raw, so 45000 is 4.5 and rounds to 4, or 40000. At the two ends the
// nearest unit, 922337203685478 in size, would not fit in 64 bits once multiplied by 10000, so the
// result stays at 922337203685477 units.
TEST(RoundingTest, RoundCurrencyToUnits) {
  struct Case {
    int64_t In;
    int64_t Out;
  } cases[] = {
      {45000, 40000},
      {55000, 60000},
      {46000, 50000},
      {44999, 40000},
      {5000, 0},
      {15000, 20000},
      {-45000, -40000},
      {-55000, -60000},
      {-46000, -50000},
      {-5000, 0},
      {-15000, -20000},
      {-1, 0},
      {0, 0},
      {kInt64Max, 922337203685477 * 10000},
      {kInt64Min, -922337203685477 * 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(RoundCurrencyToUnits(TCurrency::FromRaw(c.In)).Raw, c.Out);
  }
}

// At most fifteen significant digits are written, which turns 0.1 + 0.2 into "0,3". The exponent
// form is chosen after that rounding: 999999999999999.9 becomes 1E15, though the value itself is
// below it. On the small side 1e-5 is still written out and 1.5e-6 is not. Negative zero loses its
// sign.
TEST(FloatToStrTest, Cases) {
  struct Case {
    double In;
    const char* Out;  // ',' stands for the regional separator
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-1.5, "-1,5"},
      {0.1, "0,1"},
      {0.1 + 0.2, "0,3"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {123456.789, "123456,789"},
      {100, "100"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {999999999999999.9, "1E15"},
      {1.5e20, "1,5E20"},
      {-1.5e20, "-1,5E20"},
      {1e-5, "0,00001"},
      {1.25e-5, "0,0000125"},
      {1.5e-6, "1,5E-6"},
      {-1e-7, "-1E-7"},
      {1e100, "1E100"},
      {DBL_MAX, "1,79769313486232E308"},
      {5e-324, "5E-324"},
      {HUGE_VAL, "INF"},
      {-HUGE_VAL, "-INF"},
      {std::nan(""), "NAN"},
  };
  UnderBothSeparators([&](char separator) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Out);
      EXPECT_EQ(FloatToStr(c.In), Localized(c.Out, separator));
    }
  });
}

TEST(FloatToStrTest, ReadsBackToTheSameValue) {
  // These values need no more than fifteen significant digits, so the text identifies them
  // exactly. That can't be expected of any double: 0.1 + 0.2 prints as "0,3" and reads back as a
  // different value.
  const double values[] = {0.1, -2.35, 1e-5, 123456789012345, 1.5e20, 3.14159265358979, 1e-300};
  UnderBothSeparators([&](char) {
    for (double v : values) {
      SCOPED_TRACE(v);
      double back = 0;
      ASSERT_TRUE(TryStrToFloat(FloatToStr(v), back));
      EXPECT_EQ(back, v);
    }
  });
}

// Seven significant digits are kept and further whole places filled with zeros, so 16777216 prints
// as "16777220".
TEST(SingleToStrTest, Cases) {
  struct Case {
    float In;
    const char* Out;  // ',' stands for the separator
  } cases[] = {
      {2.35f, "2,35"},           {0.1f, "0,1"},
      {-0.5f, "-0,5"},           {1.0f / 3, "0,3333333"},
      {16777216.0f, "16777220"}, {123456789.0f, "123456800"},
      {1e20f, "1E20"},           {1e-7f, "1E-7"},
      {FLT_MAX, "3,402823E38"},  {0, "0"},
  };
  UnderBothSeparators([&](char separator) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Out);
      EXPECT_EQ(SingleToStr(c.In), Localized(c.Out, separator));
      // The Convert form writes a point whatever the regional setting, so its expectation is
      // localized with '.' on both passes.
      EXPECT_EQ(ConvertSingleToStr(c.In), Localized(c.Out, '.'));
    }
  });
}

// Trailing zeros of the fraction are dropped, and the separator too when nothing follows it: 40000
// is "4". Unlike the floating formats, all nineteen digits of the extremes are kept.
TEST(CurrToStrTest, Cases) {
  struct Case {
    int64_t Raw;
    const char* Out;  // ',' stands for the separator
  } cases[] = {
      {35250, "3,525"},
      {40000, "4"},
      {-1, "-0,0001"},
      {0, "0"},
      {10, "0,001"},
      {-125000, "-12,5"},
      {kInt64Max, "922337203685477,5807"},
      {kInt64Min, "-922337203685477,5808"},
  };
  UnderBothSeparators([&](char separator) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Out);
      const TCurrency v = TCurrency::FromRaw(c.Raw);
      EXPECT_EQ(CurrToStr(v), Localized(c.Out, separator));
      EXPECT_EQ(ConvertCurrencyToStr(v), Localized(c.Out, '.'));
      TCurrency back;
      // Currency text is exact, so reading back must restore the same raw value, including at both
      // ends of the range.
      ASSERT_TRUE(TryStrToCurr(CurrToStr(v), back));
      EXPECT_EQ(back, v);
    }
  });
}

TEST(IntToStrTest, Extremes) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-42), "-42");
  // The minimum has no positive counterpart in int64_t, so negating it to print the digits would
  // overflow.
  EXPECT_EQ(IntToStr(kInt64Min), "-9223372036854775808");
}

}  // namespace
}  // namespace morvex
