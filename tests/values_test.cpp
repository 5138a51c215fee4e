// The fast value form, compound identifiers and variant conversions.
#include "morvex/values.h"

#include <gtest/gtest.h>

#include "morvex/errors.h"
#include "morvex/regional.h"
#include "morvex/text.h"

namespace morvex {
namespace {

// Changes the decimal separator alone; the other settings keep their defaults.
TRegionalSettings WithSeparator(char sep) {
  TRegionalSettings rs;
  rs.DecimalSeparator = sep;
  return rs;
}

// An identifier is level * 16777216 + ordinal, so the ordinal has 24 bits: level 1 with ordinal 5
// is 16777216 + 5 = 16777221. An ordinal of 16777216 would spill into the level and is refused, as
// is -1, whereas -2 passes through without a level.
TEST(CompoundIdTest, EncodesLevelAndOrdinal) {
  EXPECT_EQ(MakeCompoundId(1, 0), 16777216);
  EXPECT_EQ(MakeCompoundId(1, 5), 16777221);
  EXPECT_EQ(MakeCompoundId(2, 0), 33554432);
  EXPECT_EQ(MakeCompoundId(1, 16777215), 33554431);
  EXPECT_EQ(MakeCompoundId(7, -2), -2);  // a table's new record keeps its identifier
  EXPECT_EQ(ExtractCompoundIdOrd(MakeCompoundId(3, 1234)), 1234);
  EXPECT_EQ(ExtractCompoundIdOrd(MakeCompoundId(255, 16777215)), 16777215);
  // Level 255 fills the top eight bits of a 32-bit word, the sign bit included, and must still
  // come back as 255 and not as a negative number.
  EXPECT_EQ(ExtractCompoundIdLevel(MakeCompoundId(255, 0)), 255);
  EXPECT_THROW(MakeCompoundId(1, 16777216), EAssertionFailed);
  EXPECT_THROW(MakeCompoundId(1, -1), EAssertionFailed);
  try {
    // Called again to look at the message; the check above already covers the case that nothing is
    // thrown. rfind with position 0 tests for a prefix.
    MakeCompoundId(1, 16777216);
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("Assertion failure (", 0), 0u) << e.MessageUtf8();
  }
}

TEST(ValueOutTest, TextDeliveredInEveryType) {
  // Numbers in text are read with a point under either separator, so stored values do not depend
  // on the regional settings.
  for (char sep : {',', '.'}) {
    SCOPED_TRACE(std::string("decimal separator ") + sep);
    TRegionalSettingsScope scope(WithSeparator(sep));
    float f = 0;
    EXPECT_TRUE(SetOutValue(std::string_view("12.5"), vtSingle, &f));
    EXPECT_EQ(f, 12.5f);
    TCurrency c;
    EXPECT_TRUE(SetOutValue(std::string_view("12.50"), vtCurrency, &c));
    // Raw counts ten-thousandths, so 12.50 is 125000.
    EXPECT_EQ(c.Raw, 125000);
    int32_t i = 0;
    EXPECT_TRUE(SetOutValue(std::string_view("-42"), vtInteger, &i));
    EXPECT_EQ(i, -42);
    // Empty and non-numeric text are answered with false, not with an exception. The buffer is
    // large and aligned enough for each of the three types.
    for (int32_t vt : {vtInteger, vtSingle, vtCurrency}) {
      SCOPED_TRACE(vt);
      alignas(8) char buf[16] = {};
      EXPECT_FALSE(SetOutValue(std::string_view(""), vt, buf));
      EXPECT_FALSE(SetOutValue(std::string_view("x1"), vt, buf));
    }
    // A fraction is refused for an integer target; it is not rounded or cut off.
    EXPECT_FALSE(SetOutValue(std::string_view("12.5"), vtInteger, &i));
  }
  std::u16string w;
  EXPECT_TRUE(SetOutValue(u8"Ёж"_w, vtWideString, &w));
  EXPECT_EQ(w, u"Ёж");
  TVariant v;
  EXPECT_TRUE(SetOutValue(std::string_view("abc"), vtVariant, &v));
  EXPECT_EQ(v.VarType(), varString);
  EXPECT_FALSE(SetOutValue(std::string_view("abc"), 99, &v));
}

TEST(ValueOutTest, IntegerSingleAndCurrencyAsText) {
  TRegionalSettingsScope scope(WithSeparator(','));
  std::string s = "previous content";
  EXPECT_TRUE(SetOutValue(int32_t{16777216}, vtString, &s));
  EXPECT_EQ(s, "16777216");
  // Raw 35250 is 3.5250. Written as text it loses the trailing zero and takes the separator of the
  // settings, unlike the reading direction, which expects a point.
  EXPECT_TRUE(SetOutValue(TCurrency::FromRaw(35250), vtString, &s));
  EXPECT_EQ(s, "3,525");
  TVariant v;
  EXPECT_TRUE(SetOutValue(TCurrency::FromRaw(35250), vtVariant, &v));
  EXPECT_EQ(v.VarType(), varCurrency);
  int32_t i;
  // Raw 45000 is 4.5, halfway between two integers, and goes to the even one; rounding halves up
  // would give 5.
  EXPECT_TRUE(SetOutValue(TCurrency::FromRaw(45000), vtInteger, &i));
  EXPECT_EQ(i, 4);  // halves to even
}

// The type code describes what the pointer points to, the last argument decides what comes out.
// Code and pointer have to agree; the conversion between the two types is the function's part.
TEST(ValueInTest, KeysReadInTheConsumersType) {
  std::string narrow = "17";
  std::u16string wide = u"17";
  TVariant var(int32_t{17});
  int32_t i = 0;
  EXPECT_TRUE(GetInValue(&var, vtVariant, i));
  EXPECT_EQ(i, 17);
  EXPECT_TRUE(GetInValue(&narrow, vtString, i));
  EXPECT_EQ(i, 17);
  std::u16string w;
  EXPECT_TRUE(GetInValue(&narrow, vtString, w));
  EXPECT_EQ(w, u"17");
  EXPECT_TRUE(GetInValue(&var, vtVariant, w));
  EXPECT_EQ(w, u"17");
  std::string n;
  EXPECT_TRUE(GetInValue(&wide, vtWideString, n));
  EXPECT_EQ(n, "17");
  TVariant text("abc");
  EXPECT_FALSE(GetInValue(&text, vtVariant, i));
  TVariant out;
  // Only the type is checked here, because the failed read just above says nothing about what i
  // holds now.
  EXPECT_TRUE(GetInVariantValue(&i, vtInteger, out));
  EXPECT_EQ(out.VarType(), varInteger);
}

TEST(VariantTest, EqualityAsAutomationCompares) {
  struct Case {
    TVariant a, b;
    // Has three states: equal, different, and no value when the two cannot be compared at all, as
    // the number 5 with the text "abc".
    std::optional<bool> equal;
  };
  // Null equals Null, unlike in SQL, and differs from zero, while an empty variant equals an empty
  // text. Mixed types compare by value, so 5 equals "5". The fraction 1.5 is exact in both
  // floating types; a value like 0.1 would not be.
  const Case cases[] = {
      {TVariant(int32_t{5}), TVariant("5"), true},
      {TVariant(int32_t{5}), TVariant(TCurrency::FromUnits(5)), true},
      {TVariant("abc"), TVariant(u"abc"), true},
      {TVariant("abc"), TVariant("ABC"), false},
      {TVariant(int32_t{5}), TVariant("abc"), std::nullopt},
      {TVariant::Null(), TVariant::Null(), true},
      {TVariant::Null(), TVariant(int32_t{0}), false},
      {TVariant(), TVariant(""), true},
      {TVariant(1.5), TVariant(1.5f), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(VarEquals(cases[i].a, cases[i].b), cases[i].equal);
  }
}

TEST(VariantTest, ConversionsFailWithTheValue) {
  EXPECT_EQ(VarToInt(TVariant("12")), 12);
  EXPECT_EQ(VarToStr(TVariant(int32_t{-3})), "-3");
  EXPECT_EQ(VarToStr(TVariant::Null()), "");
  EXPECT_EQ(VarToCurr(TVariant(int32_t{2})).Raw, 20000);
  int32_t i;
  // Null and empty variants have no integer value and do not turn into 0, although Null does
  // become an empty text above.
  EXPECT_FALSE(TryVarToInt(TVariant::Null(), i));
  EXPECT_FALSE(TryVarToInt(TVariant(), i));
  try {
    // The message must quote the offending value. ADD_FAILURE is reached only if the conversion
    // did not throw.
    VarToInt(TVariant("q"));
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_NE(e.Message().find("\"q\""), std::string::npos);
  }
  TVariant v("first");
  v.AssignNarrow("second");
  EXPECT_EQ(v.AsNarrowRaw(), "second");
}

TEST(IdTextTest, NamesReservedIdentifiers) {
  EXPECT_EQ(RecIdToStr(mxEditRecNew), "mxEditRecNew");
  EXPECT_EQ(RecIdToStr(mxEditRecNone), "mxEditRecNone");
  EXPECT_EQ(FieldIdToStr(mxfRecName), "mxfRecName");
  // An identifier without a reserved name is shown as its number followed by level and ordinal.
  EXPECT_EQ(FieldIdToStr(MakeCompoundId(1, 5)), "16777221 (1:5)");
}

}  // namespace
}  // namespace morvex
