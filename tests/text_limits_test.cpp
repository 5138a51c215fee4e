// The text, set and field-comparison limits, tested through Meets over views of in-memory
// tables, with limits created from their XML elements as a view creates them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "support/limit_views.h"
#include "support/memory_table.h"

namespace morvex {
namespace {

using testing::CreateLimit;
using testing::CreateLimitFailure;
using testing::MakeLimitView;
using testing::PassingValues;
using ::testing::StartsWith;
using testing::TCell;
using testing::TMemoryTable;
using testing::TRow;
using TValues = std::vector<std::string>;

std::string W(std::string_view win1251) { return std::string(win1251); }

// One column "n"; std::nullopt is a record without a value, "" a record with the empty text.
TComPtr<TMorvex> ColumnView(const std::vector<TCell>& cells) {
  std::vector<TRow> rows;
  for (const TCell& cell : cells) rows.push_back({cell});
  return MakeLimitView(MakeObj<TMemoryTable>(std::vector<std::string>{"n"}, std::move(rows)));
}

std::string LimitXml(std::string_view cls, std::string_view attrs) {
  return "<limit class=\"MX." + std::string(cls) + "\" field=\"n\" " + std::string(attrs) + "/>";
}

struct TMatchCase {
  std::string Attrs;  // Windows-1251
  TValues Passing;    // of the column below; "-" stands for the record without a value
};

void CheckPassing(std::string_view cls, const std::vector<TCell>& column,
                  const std::vector<TMatchCase>& cases) {
  TComPtr<TMorvex> view = ColumnView(column);
  for (const TMatchCase& c : cases) {
    SCOPED_TRACE(Win1251ToUtf8(c.Attrs));
    TComPtr<IMorvexLimit> limit = CreateLimit(view.Get(), LimitXml(cls, c.Attrs));
    EXPECT_EQ(PassingValues(view.Get(), limit.Get(), "n"), c.Passing);
  }
}

// --- TStrLim --------------------------------------------------------------------------------

TEST(StrLimTest, TextMatchRuleAndExpression) {
  CheckPassing(
      "StrLimit", {"xABy", "xaby", "AB", "ab", "xy", "", std::nullopt},
      {
          // Defaults: case folded, a part of the value.
          {R"(eq="ab")", {"xABy", "xaby", "AB", "ab", "-"}},
          // «ab» is also an expression found in «xaby»; «xABy» has no match of either kind.
          {R"(eq="ab" eq-subst="0")", {"xaby", "AB", "ab", "-"}},
          {R"(eq="AB" ignore-case="0")", {"xABy", "AB", "-"}},
          // The expression «AB» still finds a part of «xABy».
          {R"(eq="AB" ignore-case="0" eq-subst="0")", {"xABy", "AB", "-"}},
          {R"(eq="ab" not-null-meets="1")", {"xABy", "xaby", "AB", "ab"}},
          // An expression alone decides what "=~" texts select.
          {R"(eq="=~^x.*y$")", {"xABy", "xaby", "xy", "-"}},
          {R"(eq="=~^A")", {"AB", "-"}},
          // An empty pattern never occurs in a value, and equals only the empty text.
          {R"(eq="")", {"-"}},
          {R"(eq="" eq-subst="0")", {"", "-"}},
      });
}

TEST(StrLimTest, SubstPositionCountsFromOne) {
  // Capitals keep the case-sensitive expression «ab» from matching on its own.
  CheckPassing("StrLimit", {"ABC", "XAB", "XY", std::nullopt, "xab"},
               {
                   {R"(eq="ab" eq-subst-pos="1")", {"ABC", "-", "xab"}},
                   {R"(eq="ab" eq-subst-pos="2")", {"XAB", "-", "xab"}},
                   // 0: the value does not contain the text (the expression still matches «xab»).
                   {R"(eq="ab" eq-subst-pos="0")", {"XY", "-", "xab"}},
                   {R"(eq="" eq-subst-pos="0")", {"ABC", "XAB", "XY", "-", "xab"}},
               });
}

TEST(StrLimTest, CommaListItemsAreAlternatives) {
  CheckPassing("StrLimit", {"RED", "Greenish", "blue", "A,B", "C", "A", "x\"y", std::nullopt},
               {
                   {R"(eq="red, green" eq-comma-list="1")", {"RED", "Greenish", "-"}},
                   {R"(eq="red, green" eq-comma-list="1" eq-subst="0")", {"RED", "-"}},
                   {R"(eq="&quot;a,b&quot;,c" eq-comma-list="1" eq-subst="0")", {"A,B", "C", "-"}},
                   {R"(eq="&quot;x&quot;&quot;y&quot;" eq-comma-list="1")", {"x\"y", "-"}},
                   // Without the list the text is one pattern.
                   {R"(eq="red, green")", {"-"}},
                   // An empty list passes nothing that has a value.
                   {R"(eq=" " eq-comma-list="1")", {"-"}},
               });
}

TEST(StrLimTest, CyrillicLettersFoldCase) {
  CheckPassing("StrLimit", {W(u8"УЛИЦА Ленина"_w), W(u8"ёлка"_w), W(u8"проспект"_w)},
               {
                   {W(u8"eq=\"улица\""_w), {W(u8"УЛИЦА Ленина"_w)}},
                   {W(u8"eq=\"ЁЛКА\" eq-subst=\"0\""_w), {W(u8"ёлка"_w)}},
                   {W(u8"eq=\"ЁЛКА\" ignore-case=\"0\""_w), {}},
                   // Expressions work on the bytes, case-sensitively.
                   {W(u8"eq=\"=~^ул\""_w), {}},
                   {W(u8"eq=\"=~^про\" eq-subst=\"0\""_w), {W(u8"проспект"_w)}},
               });
}

TEST(StrLimTest, AnExpressionThatDoesNotCompileLeavesTheTextRule) {
  CheckPassing("StrLimit", {"xA(By", "ab"},
               {
                   {R"(eq="a(b")", {"xA(By"}},
                   {R"(eq="=~[")", {}},
               });
}

TEST(StrLimTest, EqIsRequired) {
  TComPtr<TMorvex> view = ColumnView({"a"});
  EXPECT_THAT(CreateLimitFailure(view.Get(), LimitXml("StrLimit", "")),
              StartsWith(W(u8"EMorvexError: Не найден узел \"@eq\" в определении "_w)));
}

// --- TIntSetLim -----------------------------------------------------------------------------

TEST(IntSetLimTest, IntegerFieldInTheSet) {
  CheckPassing("IntSetLimit", {"-1", "0", "1", "2", "3", std::nullopt},
               {
                   // An item that is not an integer counts as 0.
                   {R"(values="1,2,x")", {"0", "1", "2", "-"}},
                   {R"(values="3, -1,3,,")", {"-1", "0", "3", "-"}},
                   {R"(values="2" delimiter=";")", {"2", "-"}},
                   {R"(values="2" not-null-meets="1")", {"2"}},
                   {R"(values="")", {"-"}},
                   {"", {"-"}},
                   // Bit numbers: value v is bit v - 1 of the integer as a 64-bit number,
                   // as the server tests it; 0 and 65 name no bit.
                   {R"(values="1,2" bit-mask="1")", {"-1", "1", "2", "3", "-"}},
                   {R"(values="2,0,65" bit-mask="1" not-null-meets="1")", {"-1", "2", "3"}},
                   {R"(values="33" bit-mask="1" not-null-meets="1")", {"-1"}},
                   {R"(values="" bit-mask="1" not-null-meets="1")", {}},
               });
}

TEST(IntSetLimTest, CommaTextFieldPassesAtTheFirstWordInTheSet) {
  CheckPassing("IntSetLimit", {"5;7", "7;9", "7", "", ";;", " 5 ", std::nullopt, "5;q"},
               {
                   {R"(values="5,9" field-comma-text="1" delimiter=";")",
                    {"5;7", "7;9", "", ";;", " 5 ", "-", "5;q"}},
                   {R"(values="5,9" field-comma-text="1" delimiter=";" not-null-meets="1")",
                    {"5;7", "7;9", " 5 ", "5;q"}},
               });
  // The default delimiter is the comma, and an empty one stays the comma.
  CheckPassing("IntSetLimit", {"1,2", "3"},
               {
                   {R"(values="2" field-comma-text="1")", {"1,2"}},
                   {R"(values="2" field-comma-text="1" delimiter="")", {"1,2"}},
               });
}

TEST(IntSetLimTest, AWordThatIsNotAnIntegerFailsMeets) {
  TComPtr<TMorvex> view = ColumnView({"7;q", "5;q"});
  TComPtr<IMorvexLimit> limit = CreateLimit(
      view.Get(), LimitXml("IntSetLimit", R"(values="5" field-comma-text="1" delimiter=";")"));
  try {
    limit->Meets(view->RecIdByIdx(0));
    ADD_FAILURE() << "Meets did not fail";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), W(u8"\"q\" не является целым числом"_w));
  }
  // The word is never reached when an earlier one is in the set.
  EXPECT_TRUE(limit->Meets(view->RecIdByIdx(1)));
}

// --- TStrDistinctLim ------------------------------------------------------------------------

TEST(StrDistinctLimTest, FirstRecordOfEachValuePasses) {
  TComPtr<TMorvex> view = ColumnView({"A", "B", "A", std::nullopt, std::nullopt, "", "a"});
  TComPtr<IMorvexLimit> limit = CreateLimit(view.Get(), LimitXml("StrDistinctLimit", ""));
  auto meets = [&](int32_t row) { return limit->Meets(view->RecIdByIdx(row)); };
  // No value and the empty text are one value; letter case makes values differ.
  const std::vector<bool> first_pass = {true, true, false, true, false, false, true};
  for (int32_t row = 0; row < 7; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(meets(row), first_pass[row]);
  }
  // Later passes: the first record of a value keeps passing, the others keep failing.
  EXPECT_FALSE(meets(2));
  EXPECT_TRUE(meets(0));
  EXPECT_TRUE(meets(3));
  // A fresh limit starts with no value seen.
  TComPtr<IMorvexLimit> fresh = CreateLimit(view.Get(), LimitXml("StrDistinctLimit", ""));
  EXPECT_TRUE(fresh->Meets(view->RecIdByIdx(2)));
  EXPECT_FALSE(fresh->Meets(view->RecIdByIdx(0)));
}

// --- TIntCompareLim -------------------------------------------------------------------------

TEST(IntCompareLimTest, SixOperations) {
  // Columns a and b; "name" labels the rows.
  TComPtr<TMorvex> view = MakeLimitView(MakeObj<TMemoryTable>(
      std::vector<std::string>{"name", "a", "b"}, std::vector<TRow>{{"lt", "-5", "2"},
                                                                    {"eq", "2", "2"},
                                                                    {"gt", "3", "-2"},
                                                                    {"no-a", std::nullopt, "2"},
                                                                    {"no-b", "1", std::nullopt}}));
  const struct {
    const char* Op;
    TValues Passing;
  } cases[] = {
      {"eq", {"eq", "no-a", "no-b"}},
      {"not eq", {"lt", "gt", "no-a", "no-b"}},
      {"less", {"lt", "no-a", "no-b"}},
      {"great", {"gt", "no-a", "no-b"}},
      {"less or eq", {"lt", "eq", "no-a", "no-b"}},
      {"great or eq", {"eq", "gt", "no-a", "no-b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Op);
    TComPtr<IMorvexLimit> limit =
        CreateLimit(view.Get(), std::string(R"(<limit class="MX.IntCompareLimit" field="a" )") +
                                    R"(field2="b" op=")" + c.Op + "\"/>");
    EXPECT_EQ(PassingValues(view.Get(), limit.Get(), "name"), c.Passing);
  }
  TComPtr<IMorvexLimit> strict = CreateLimit(
      view.Get(),
      R"(<limit class="MX.IntCompareLimit" field="a" field2="b" op="eq" not-null-meets="1"/>)");
  EXPECT_EQ(PassingValues(view.Get(), strict.Get(), "name"), TValues{"eq"});
}

TEST(IntCompareLimTest, BadDefinitionsFailInit) {
  TComPtr<TMorvex> view = ColumnView({"1"});
  const struct {
    const char* Attrs;
    std::string Failure;
  } cases[] = {
      {R"(field2="n" op="Less")",
       W(u8"EAssertionFailed: Не задана операция сравнения (UGenericLim, line "_w)},
      {R"(field2="n" op="less ")",
       W(u8"EAssertionFailed: Не задана операция сравнения (UGenericLim, line "_w)},
      {R"(op="eq")", W(u8"EMorvexError: Не найден узел \"@field2\" в определении "_w)},
      {R"(field2="n")", W(u8"EMorvexError: Не найден узел \"@op\" в определении "_w)},
      {R"(field2="m" op="eq")",
       W(u8"EMorvexError: TMorvex.FieldIdByName: Не могу найти поле \"m\""_w)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Attrs);
    EXPECT_THAT(CreateLimitFailure(view.Get(), LimitXml("IntCompareLimit", c.Attrs)),
                StartsWith(c.Failure));
  }
}

}  // namespace
}  // namespace morvex
