// The limit frame, the numeric limits and the composite limits, tested through Meets over views
// of in-memory tables, with limits created from their XML elements as a view creates them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "support/limit_views.h"
#include "support/memory_table.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

using testing::CreateLimit;
using testing::CreateLimitFailure;
using ::testing::HasSubstr;
using testing::MakeLimitView;
using testing::MakeTable;
using testing::PassingValues;
using ::testing::StartsWith;
using testing::WithDecimalSeparator;
using TValues = std::vector<std::string>;

// Copies the converted text into an owning string, so that it can sit in a case table and be
// joined with +.
std::string W(std::string_view win1251) { return std::string(win1251); }

// One column "n" holding `values` ("" for no value).
TComPtr<TMorvex> ColumnView(const TValues& values) {
  // Each value becomes a record of its own, in the given order, which is the order the expected
  // lists rely on. PassingValues shows a record without a value as "-".
  std::vector<std::vector<std::string>> rows;
  for (const std::string& v : values) rows.push_back({v});
  return MakeLimitView(MakeTable({"n"}, rows));
}

// The attributes are pasted in as they are, so they must come quoted and well formed. The field is
// fixed to "n", the column that ColumnView makes.
std::string LimitXml(std::string_view cls, std::string_view attrs) {
  return "<limit class=\"MX." + std::string(cls) + "\" field=\"n\" " + std::string(attrs) + "/>";
}

// The numeric tests run their whole tables once under each mark, as a bound must read the same
// whatever the regional setting is.
constexpr char kSeparators[] = {',', '.'};

// --- The frame ------------------------------------------------------------------------------

struct TClassCase {
  // The element the limit is created from.
  const char* Xml;
  // The whole LimitInfo text expected. The field's name keeps the spelling of the XML: "N" stays
  // "N" although the column is "n".
  const char16_t* Info;
};

// The classes are reached by their "class" attribute alone, so a class missing from the factory
// fails here. The field limits name their field in LimitInfo, while BooleanLimit, NotLimit and
// FalseLimit answer with the class name alone.
TEST(LimitFrameTest, EveryClassIsRegisteredAndAnswersTheLimitInterface) {
  const TClassCase cases[] = {
      {R"(<limit class="MX.IntLimit" field="n"/>)", u"ClassName: TIntLim; FieldName: n"},
      {R"(<limit class="MX.SingleLimit" field="n"/>)", u"ClassName: TSingleLim; FieldName: n"},
      {R"(<limit class="MX.CurrencyLimit" field="N"/>)", u"ClassName: TCurrencyLim; FieldName: N"},
      {R"(<limit class="MX.HasValueLimit" field="n"/>)", u"ClassName: THasValueLim; FieldName: n"},
      {R"(<limit class="MX.StrLimit" field="n" eq="a"/>)", u"ClassName: TStrLim; FieldName: n"},
      {R"(<limit class="MX.IntSetLimit" field="n"/>)", u"ClassName: TIntSetLim; FieldName: n"},
      {R"(<limit class="MX.StrDistinctLimit" field="n"/>)",
       u"ClassName: TStrDistinctLim; FieldName: n"},
      {R"(<limit class="MX.IntCompareLimit" field="n" field2="n" op="eq"/>)",
       u"ClassName: TIntCompareLim; FieldName: n"},
      {R"(<limit class="MX.BooleanLimit" op="and"/>)", u"ClassName: TBooleanLim"},
      {R"(<limit class="MX.NotLimit"><limit class="MX.FalseLimit"/></limit>)",
       u"ClassName: TNotLim"},
      {R"(<limit class="MX.FalseLimit"/>)", u"ClassName: TFalseLim"},
  };
  // The record's value plays no part, as Meets isn't called; the view is needed for its field "n",
  // which is also found when asked for as "N".
  TComPtr<TMorvex> view = ColumnView({"1"});
  for (const TClassCase& c : cases) {
    SCOPED_TRACE(c.Xml);
    TComPtr<IMorvexLimit> limit = CreateLimit(view.Get(), c.Xml);
    ASSERT_TRUE(limit);
    EXPECT_TRUE(Supports<IXMLDefinable>(limit));
    EXPECT_EQ(limit->LimitInfo(), c.Info);
    // None of these limits offers a ready set of records: RecIdMeets answers false, and the tree
    // passed to it must come back empty.
    TIntKeyAVLtree rec_ids;
    EXPECT_FALSE(limit->RecIdMeets(rec_ids));
    EXPECT_TRUE(rec_ids.Empty());
  }
}

// A missing attribute and an unknown name are separate failures with separate messages, and both
// come while the limit is created, before a record is tested.
TEST(LimitFrameTest, FieldMustBeGivenAndKnownToTheView) {
  TComPtr<TMorvex> view = ColumnView({"1"});
  // The element's own XML text follows this beginning, so only the beginning is compared.
  EXPECT_THAT(CreateLimitFailure(view.Get(), R"(<limit class="MX.IntLimit" min="1"/>)"),
              StartsWith(W(u8"EMorvexError: Не найден узел \"@field\" в определении <limit "_w)));
  EXPECT_EQ(CreateLimitFailure(view.Get(), R"(<limit class="MX.StrLimit" field="nope" eq="a"/>)"),
            W(u8"EMorvexError: TMorvex.FieldIdByName: Не могу найти поле \"nope\""_w));
}

// The first element is a good one, the second names an unknown field. Both must be left in the
// same state, so the clean-up can't depend on Init succeeding.
TEST(LimitFrameTest, CreationLeavesInitFieldAndRemovesTheViewReference) {
  TComPtr<TMorvex> view = ColumnView({"1"});
  for (const char* xml : {R"(<limit class="MX.IntLimit" field="n"/>)",
                          R"(<limit class="MX.IntLimit" field="nope"/>)"}) {
    SCOPED_TRACE(xml);
    TComPtr<IXmlNode> element = CreateDOMDocument(xml)->DocumentElement();
    // Handed over by pointer, and found again below as the attribute text "0".
    const bool init_field = false;
    try {
      // Either ending is accepted here, success or EMorvexError, because the check is on the
      // attributes left on the element and not on the limit.
      CreateChild(element.Get(), view.Get(), &init_field);
    } catch (const EMorvexError&) {
    }
    std::string value;
    EXPECT_FALSE(element->GetAttribute("parent-morvex", value));
    EXPECT_TRUE(element->GetAttribute("init-field", value));
    EXPECT_EQ(value, "0");
  }
}

// The second record has no value. It passes by default and with "0", and is stopped by "1" and by
// "true", so both spellings read as a set flag.
TEST(LimitFrameTest, RecordsWithoutValuePassUnlessNotNullMeets) {
  TComPtr<TMorvex> view = ColumnView({"1", "", "2"});
  const struct {
    const char* Xml;
    TValues Passing;
  } cases[] = {
      {R"(<limit class="MX.IntLimit" field="n"/>)", {"1", "-", "2"}},
      {R"(<limit class="MX.IntLimit" field="n" not-null-meets="0"/>)", {"1", "-", "2"}},
      {R"(<limit class="MX.IntLimit" field="n" not-null-meets="1"/>)", {"1", "2"}},
      {R"(<limit class="MX.IntLimit" field="n" not-null-meets="true"/>)", {"1", "2"}},
      // THasValueLim has no NullMeets: a record without a value never passes.
      {R"(<limit class="MX.HasValueLimit" field="n"/>)", {"1", "2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Xml);
    EXPECT_EQ(PassingValues(view.Get(), CreateLimit(view.Get(), c.Xml).Get(), "n"), c.Passing);
  }
}

// Without the attribute only the missing value is stopped, and the empty text and the blanks pass.
// With non-empty-value="1" those two are stopped as well, while " b " passes and is listed with
// its blanks.
TEST(HasValueLimTest, NonEmptyValueRequiresMoreThanBlanks) {
  // The table is built directly because ColumnView turns "" into a missing value, and this test
  // must tell an empty string from std::nullopt.
  TComPtr<TMorvex> view = MakeLimitView(MakeObj<testing::TMemoryTable>(
      std::vector<std::string>{"n"},
      std::vector<testing::TRow>{{"a"}, {" \t"}, {std::string()}, {std::nullopt}, {" b "}}));
  EXPECT_EQ(
      PassingValues(view.Get(), CreateLimit(view.Get(), LimitXml("HasValueLimit", "")).Get(), "n"),
      (TValues{"a", " \t", "", " b "}));
  EXPECT_EQ(
      PassingValues(
          view.Get(),
          CreateLimit(view.Get(), LimitXml("HasValueLimit", "non-empty-value=\"1\"")).Get(), "n"),
      (TValues{"a", " b "}));
}

// --- Numeric bounds -------------------------------------------------------------------------

struct TBoundCase {
  // Attribute text for LimitXml, which adds the class and the field.
  const char* Attrs;
  // The values that pass, in record order, with "-" for the record without a value.
  TValues Passing;
};

// Runs every case under both decimal marks over one shared view and expects the same list each
// time, so a bound whose reading followed the regional setting would fail in one of the two
// passes.
void CheckBounds(const char* cls, const TValues& column, const std::vector<TBoundCase>& cases) {
  TComPtr<TMorvex> view = ColumnView(column);
  for (char separator : kSeparators) {
    // Has to be in force before the limit is created, as the bounds are read from the attributes
    // then. It also covers PassingValues, so the column's values are read under the same mark.
    TRegionalSettingsScope scope(WithDecimalSeparator(separator));
    for (const TBoundCase& c : cases) {
      SCOPED_TRACE(std::string("separator ") + separator + ", " + c.Attrs);
      TComPtr<IMorvexLimit> limit = CreateLimit(view.Get(), LimitXml(cls, c.Attrs));
      EXPECT_EQ(PassingValues(view.Get(), limit.Get(), "n"), c.Passing);
    }
  }
}

// A fractional bound is rounded first and compared afterwards. A tie goes to the even neighbour:
// 2.5 gives 2, so min="2.5" lets 2 pass, while 3.5 gives 4 and stops 3. Likewise -2.5 gives -2, so
// max="-2.5" passes -3 and -2.
TEST(IntLimTest, BoundsAreRoundedHalfToEvenWithEitherDecimalMark) {
  // A blank bound counts as absent, so eq with a blank min and max is no conflict. Crossed bounds
  // such as min="4" max="2" leave just the record without a value. With nil-to-null a 0 is treated
  // as no value: it passes eq="0" only until not-null-meets is set, and then nothing is left.
  CheckBounds(
      "IntLimit", {"-3", "-2", "-1", "0", "1", "2", "3", "4", "5", ""},
      {
          {R"(min="2.5")", {"2", "3", "4", "5", "-"}},
          {R"(min="3.5")", {"4", "5", "-"}},
          {R"(min="1,5")", {"2", "3", "4", "5", "-"}},
          {R"(min="25e-1")", {"2", "3", "4", "5", "-"}},
          {R"(min=" ")", {"-3", "-2", "-1", "0", "1", "2", "3", "4", "5", "-"}},
          {R"(max="-2.5")", {"-3", "-2", "-"}},
          {R"(eq="-2.5")", {"-2", "-"}},
          {R"(min=" 1 " max="3")", {"1", "2", "3", "-"}},
          {R"(min="4" max="2")", {"-"}},
          {R"(eq="3" min="" max=" ")", {"3", "-"}},
          {R"(eq="0" nil-to-null="1")", {"0", "-"}},
          {R"(eq="0" nil-to-null="1" not-null-meets="1")", {}},
          {R"(nil-to-null="1" not-null-meets="1")", {"-3", "-2", "-1", "1", "2", "3", "4", "5"}},
      });
}

// Nothing is rounded to a whole number here. 4.6 has no exact binary form, so bound and value need
// matching precision: a bound narrowed to a single is about 4.5999999, and a value kept as a
// double 4.6 would fall outside max="4.6".
TEST(SingleLimTest, BoundsReadWithEitherDecimalMarkAndCompareExactly) {
  CheckBounds("SingleLimit", {"-1", "0", "1.5", "2.5", "4.6", "5", ""},
              {
                  {R"(min="1,5")", {"1.5", "2.5", "4.6", "5", "-"}},
                  {R"(min="1.5")", {"1.5", "2.5", "4.6", "5", "-"}},
                  {R"(max="4.6")", {"-1", "0", "1.5", "2.5", "4.6", "-"}},
                  {R"(eq="2,5")", {"2.5", "-"}},
                  {R"(min="" max="")", {"-1", "0", "1.5", "2.5", "4.6", "5", "-"}},
                  {R"(min="0" max="5" not-null-meets="1")", {"0", "1.5", "2.5", "4.6", "5"}},
                  // No nil-to-null for singles: 0 stays a value.
                  {R"(eq="0" nil-to-null="1" not-null-meets="1")", {"0"}},
              });
}

// A whole bound is compared with the rounded value, a fractional one with the value itself. For
// eq="5" the values 4.6 and 5.4999 round to 5 and pass, while 4.5 rounds to 4 and 5.5 to 6. For
// eq="4,5" just 4.5 passes.
TEST(CurrencyLimTest, WholeBoundsCompareWithTheValueRoundedHalfToEven) {
  // 10.4999 and 10.5 stand on either side of min="10.5" and show that a fractional bound is exact.
  // With max="5" the value 5.4999 still passes, since it rounds to 5, and 5.5 doesn't.
  CheckBounds("CurrencyLimit",
              {"0", "3.5", "4.5", "4.6", "5", "5.4999", "5.5", "10.4999", "10.5", ""},
              {
                  {R"(eq="5")", {"4.6", "5", "5.4999", "-"}},
                  {R"(eq="4")", {"3.5", "4.5", "-"}},
                  {R"(eq="4,5")", {"4.5", "-"}},
                  {R"(min="10.5")", {"10.5", "-"}},
                  {R"(min="10,5")", {"10.5", "-"}},
                  {R"(max="5")", {"0", "3.5", "4.5", "4.6", "5", "5.4999", "-"}},
                  {R"(min="5" max="5")", {"4.6", "5", "5.4999", "-"}},
                  // Only the whole bound rounds: 4.5 is compared as it is with "@min".
                  {R"(min="4.5" max="5")", {"4.5", "4.6", "5", "5.4999", "-"}},
                  {R"(eq="0")", {"0", "-"}},
                  {R"(eq="0" nil-to-null="1" not-null-meets="1")", {}},
              });
}

TEST(NumericLimTest, BadBoundsFailInit) {
  const std::string eq_message = W(
      u8"EMorvexError: Нельза указывать одновременно eq и (max или min) в сделующем контексте "_w);
  const struct {
    const char* Class;
    const char* Attrs;
    std::string Failure;
  } cases[] = {
      {"IntLimit", R"(min="1.000,5")", W(u8"EConvertError: \"1.000,5\" не является числом"_w)},
      {"IntLimit", R"(max="1,5,")", W(u8"EConvertError: \"1,5,\" не является числом"_w)},
      {"IntLimit", R"(eq="x")", W(u8"EConvertError: \"x\" не является числом"_w)},
      {"IntLimit", R"(min="9223372036854775808")",
       W(u8"EConvertError: Число \"9223372036854775808\" не помещается в 64-битное целое"_w)},
      {"IntLimit", R"(max="-1e19")",
       W(u8"EConvertError: Число \"-1e19\" не помещается в 64-битное целое"_w)},
      {"SingleLimit", R"(min="1.000,5")", W(u8"EConvertError: \"1.000,5\" не является числом"_w)},
      {"SingleLimit", R"(max="1.5.")", W(u8"EConvertError: \"1.5.\" не является числом"_w)},
      {"CurrencyLimit", R"(min="1.000,5")", W(u8"EConvertError: \"1.000,5\" не является числом"_w)},
      {"CurrencyLimit", R"(eq="5 5")", W(u8"EConvertError: \"5 5\" не является числом"_w)},
      {"IntLimit", R"(eq="1" min="0")", eq_message},
      {"SingleLimit", R"(eq="1" max="2")", eq_message},
      {"CurrencyLimit", R"(max="2" eq="1")", eq_message},
  };
  TComPtr<TMorvex> view = ColumnView({"1"});
  for (char separator : kSeparators) {
    TRegionalSettingsScope scope(WithDecimalSeparator(separator));
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("separator ") + separator + ", " + c.Class + " " + c.Attrs);
      const std::string failure = CreateLimitFailure(view.Get(), LimitXml(c.Class, c.Attrs));
      if (c.Failure == eq_message) {
        // The node's XML text follows, as the limit saw it.
        EXPECT_THAT(failure, StartsWith(eq_message + "<limit class=\"MX." + c.Class));
        EXPECT_THAT(failure, HasSubstr(c.Attrs));
      } else {
        EXPECT_EQ(failure, c.Failure);
      }
    }
  }
}

// --- Composite limits -----------------------------------------------------------------------

// The field "w" holds a comma text whose word "q" makes the set limit's Meets fail.
constexpr const char* kFailingLimit =
    R"(<limit class="MX.IntSetLimit" field="w" values="1" field-comma-text="1"/>)";
// True for the value 1 that the composite tests put into "n".
constexpr const char* kPassingLimit = R"(<limit class="MX.IntLimit" field="n" min="0"/>)";
// False for that same value 1, by an ordinary comparison.
constexpr const char* kStoppingLimit = R"(<limit class="MX.IntLimit" field="n" max="-1"/>)";
// False without reading a field, so it suits any view.
constexpr const char* kFalseLimit = R"(<limit class="MX.FalseLimit"/>)";

// <limit class="MX.<cls>" <attrs>><children></limit>
std::string Composite(std::string_view cls, std::string_view attrs,
                      std::vector<std::string_view> children) {
  // The children are nested in the order given, which matters because the tests check which child
  // is asked first. They are views, so the strings behind them must live until the call ends;
  // temporaries made by nested calls in the same expression do.
  std::string xml = "<limit class=\"MX." + std::string(cls) + "\" " + std::string(attrs) + ">";
  for (std::string_view child : children) xml += child;
  return xml + "</limit>";
}
// The operator is in lower case because other spellings, such as "AND", are refused.
std::string And(std::vector<std::string_view> children) {
  return Composite("BooleanLimit", R"(op="and")", std::move(children));
}
std::string Or(std::vector<std::string_view> children) {
  return Composite("BooleanLimit", R"(op="or")", std::move(children));
}
// Takes a list although one child is enough, so that a test can give none at all or a second one.
std::string Not(std::vector<std::string_view> children) {
  return Composite("NotLimit", "", std::move(children));
}

// With no child to object, "and" passes even the record without a value; with no child to agree,
// "or" passes nothing. Neither is an error, unlike a NotLimit without a child.
TEST(BooleanLimTest, WithoutChildrenAndPassesAllOrNone) {
  TComPtr<TMorvex> view = ColumnView({"1", "", "3"});
  EXPECT_EQ(PassingValues(view.Get(), CreateLimit(view.Get(), And({})).Get(), "n"),
            (TValues{"1", "-", "3"}));
  EXPECT_EQ(PassingValues(view.Get(), CreateLimit(view.Get(), Or({})).Get(), "n"), TValues{});
}

// The erroneous child serves as a probe. Placed after the deciding child it must not be asked, so
// a plain answer proves the early stop; placed after a child that leaves the matter open, its
// EConvertError must come through.
TEST(BooleanLimTest, StopsAtTheFirstChildThatDecides) {
  // A single record: "n" is 1, which decides the two IntLimit constants, and "w" holds the word
  // that makes the set limit fail.
  TComPtr<TMorvex> view = MakeLimitView(MakeTable({"n", "w"}, {{"1", "q"}}));
  const TRecId rec = view->RecIdByIdx(0);
  enum TAnswer { kFails, kPasses, kRaises };
  const struct {
    std::string Xml;
    TAnswer Answer;
  } cases[] = {
      {Or({kPassingLimit, kFailingLimit}), kPasses},
      {And({kStoppingLimit, kFailingLimit}), kFails},
      {Or({kStoppingLimit, kStoppingLimit, kPassingLimit}), kPasses},
      {And({kPassingLimit, kPassingLimit}), kPasses},
      {And({kPassingLimit, kStoppingLimit}), kFails},
      // Once the erroneous child is reached, its failure is the composite's.
      {And({kPassingLimit, kFailingLimit}), kRaises},
      {Or({kStoppingLimit, kFailingLimit}), kRaises},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Xml);
    // Creation must succeed in all the cases, including those with the erroneous child, as its
    // failure belongs to Meets.
    TComPtr<IMorvexLimit> limit = CreateLimit(view.Get(), c.Xml);
    if (c.Answer == kRaises)
      EXPECT_THROW(limit->Meets(rec), EConvertError);
    else
      EXPECT_EQ(limit->Meets(rec), c.Answer == kPasses);
  }
}

// The comparison is by case and the whole text, and an empty op fails the same assertion as an
// unknown one. A missing op is caught earlier, as a missing node.
TEST(BooleanLimTest, OpMustBeAndOrOrExactly) {
  TComPtr<TMorvex> view = ColumnView({"1"});
  for (const char* op : {"AND", "Or", "", "xor"}) {
    SCOPED_TRACE(op);
    // A source line number comes after this beginning, so the rest of the message is left out of
    // the comparison.
    EXPECT_THAT(
        CreateLimitFailure(view.Get(),
                           Composite("BooleanLimit", std::string("op=\"") + op + "\"", {})),
        StartsWith(W(u8"EAssertionFailed: Не задана операция сравнения (UGenericLim, line "_w)));
  }
  EXPECT_THAT(CreateLimitFailure(view.Get(), Composite("BooleanLimit", "", {})),
              StartsWith(W(u8"EMorvexError: Не найден узел \"@op\" в определении "_w)));
}

// The second case shows that further children are ignored: min="2" passes 3 and the record without
// a value, so its inverse passes 1, whatever the FalseLimit beside it says. In the tree, 1 meets
// neither branch of the "or" and passes, 3 meets the first branch, and the missing value meets the
// second.
TEST(NotLimTest, InvertsItsFirstChild) {
  TComPtr<TMorvex> view = ColumnView({"1", "", "3"});
  const struct {
    std::string Xml;
    TValues Passing;
  } cases[] = {
      {Not({kFalseLimit}), {"1", "-", "3"}},
      {Not({R"(<limit class="MX.IntLimit" field="n" min="2"/>)", kFalseLimit}), {"1"}},
      // A tree: not (n >= 2 or n has no value).
      {Not({Or({R"(<limit class="MX.IntLimit" field="n" min="2" not-null-meets="1"/>)",
                Not({R"(<limit class="MX.HasValueLimit" field="n"/>)"})})}),
       {"1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Xml);
    EXPECT_EQ(PassingValues(view.Get(), CreateLimit(view.Get(), c.Xml).Get(), "n"), c.Passing);
  }
  // There is nothing to invert without a child, so creation fails instead of choosing an answer.
  EXPECT_THAT(CreateLimitFailure(view.Get(), Not({})),
              StartsWith(W(u8"EMorvexError: Не найден узел \"limit\" в определении "_w)));
}

// The element names an unknown field and an unknown operation, either of which would fail another
// limit, and creation still succeeds because FalseLimit reads neither.
TEST(FalseLimTest, PassesNothingWhateverItsElement) {
  TComPtr<TMorvex> view = ColumnView({"1", ""});
  TComPtr<IMorvexLimit> limit =
      CreateLimit(view.Get(), R"(<limit class="MX.FalseLimit" field="nope" op="x"/>)");
  EXPECT_EQ(PassingValues(view.Get(), limit.Get(), "n"), TValues{});
  // It keeps no view, so it takes any node, even none.
  TComPtr<IXMLDefinable> definable =
      Supports<IXMLDefinable>(OskanFactory().CreateByName("FalseLimit"));
  ASSERT_TRUE(definable);
  definable->Init(nullptr);
}

// Whether any element of the document still carries "parent-morvex".
bool HasViewReference(IXmlNode* doc) { return XPathExists(doc, "//*[@parent-morvex]"); }

// The flag goes down through every level, not just to the direct children, and arrives as "1" or
// "0": no attribute counts as "1", and "false" comes out as "0".
TEST(CompositeLimTest, ChildrenGetTheCompositesInitFieldAndLoseTheViewReference) {
  TComPtr<TMorvex> view = ColumnView({"1"});
  const struct {
    const char* InitField;  // the outer composite's attribute; nullptr for none
    const char* Expected;   // "init-field" of every inner limit
  } cases[] = {{nullptr, "1"}, {"0", "0"}, {"1", "1"}, {"false", "0"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.InitField ? c.InitField : "none");
    const std::string attrs =
        std::string(R"(op="and")") +
        (c.InitField ? std::string(" init-field=\"") + c.InitField + "\"" : "");
    // The document is kept in a variable so that its elements can be inspected after the limits
    // have been created from them.
    TComPtr<IXmlNode> doc = CreateDOMDocument(
        Composite("BooleanLimit", attrs, {kPassingLimit, Not({Not({kFalseLimit})})}));
    TComPtr<IMorvexLimit> limit =
        Supports<IMorvexLimit>(CreateChild(doc->DocumentElement().Get(), view.Get()));
    ASSERT_TRUE(limit);
    // The double negation of FalseLimit is false, so the "and" is false whatever its first child
    // answers.
    EXPECT_FALSE(limit->Meets(view->RecIdByIdx(0)));
    EXPECT_FALSE(HasViewReference(doc.Get()));
    TXmlNodeList inner;
    ASSERT_TRUE(GetNodeList(doc.Get(), "/limit//limit", inner));
    // The IntLimit, the two NotLimits and the FalseLimit; the path leaves the outer composite out.
    ASSERT_EQ(inner.size(), 4u);
    for (const TComPtr<IXmlNode>& element : inner) {
      SCOPED_TRACE(element->Xml());
      // The default "absent" keeps a missing attribute apart from a "0".
      EXPECT_EQ(NodeAsStr(element.Get(), "@init-field", "absent"), c.Expected);
    }
  }
}

// An object that the factory can create but that doesn't answer the limit interface, for the case
// where a child exists and still can't be used.
class TNotALimit : public TInterfacedObject {};

TEST(CompositeLimTest, AFailingChildFailsInitAndLosesTheViewReference) {
  // The factory is shared by the whole process and this entry stays in it after the test. The name
  // is registered without the "MX." that the XML puts before it.
  OskanFactory().Register("TestNotALimit",
                          [] { return TComPtr<IInterface>(MakeObj<TNotALimit>()); });
  TComPtr<TMorvex> view = ColumnView({"1"});
  const struct {
    const char* Child;
    std::string Failure;
  } cases[] = {
      {R"(<limit class="MX.Nope"/>)",
       W(u8"EMorvexError: Неизвестный класс \"MX.Nope\" в определении <limit "_w)},
      {R"(<limit class="MX.IntLimit" field="nope"/>)",
       W(u8"EMorvexError: TMorvex.FieldIdByName: Не могу найти поле \"nope\""_w)},
      {R"(<limit class="MX.TestNotALimit"/>)",
       "EAssertionFailed: Assertion failure (UGenericLim, line "},
  };
  for (const auto& c : cases) {
    // In the "or" a good child comes before the bad one, so the clean-up is also checked on a
    // child that was already created when the failure came.
    for (const std::string& xml : {Or({kPassingLimit, c.Child}), Not({c.Child})}) {
      SCOPED_TRACE(xml);
      TComPtr<IXmlNode> doc = CreateDOMDocument(xml);
      // Stays empty if nothing is raised, and then the StartsWith check below fails.
      std::string failure;
      try {
        CreateChild(doc->DocumentElement().Get(), view.Get());
      } catch (const EMorvexError& e) {
        // The class name is part of the text because the cases expect different exception classes,
        // all caught here through their common base.
        failure = std::string(e.ClassName()) + ": " + e.Message();
      }
      EXPECT_THAT(failure, StartsWith(c.Failure));
      EXPECT_FALSE(HasViewReference(doc.Get()));
    }
  }
}

// --- Through the view -----------------------------------------------------------------------

TEST(LimitsInViewTest, AViewOverADbaseTableListsTheRecordsThatPassEveryLimit) {
  // Records 1 and 3 pass by name, without regard to case, and 2 passes because 5.40 rounds to 5.
  // Record 4 has no name and a price of 10, 5 repeats the name of 1, and 6 fails on both its price
  // and its id.
  testing::TDbfLayout layout;
  layout.Fields = {{"ID", 'N', 5}, {"NAME", 'C', 12}, {"PRICE", 'N', 8, 2}};
  layout.Records = {{"1", W(u8"Ленина"_w), "4.50"},    {"2", W(u8"Мира"_w), "5.40"},
                    {"3", W(u8"ленинский"_w), "5.50"}, {"4", "", "10.00"},
                    {"5", W(u8"Ленина"_w), "1.00"},    {"6", W(u8"Мира"_w), "7.00"}};
  // Declared before the view, so it is destroyed after it and the table's file stays in place
  // while the view is in use.
  testing::TTempFolder folder;
  const std::string file = folder.Write("streets.dbf", testing::DbfImage(layout)).string();
  // (name contains «ленин» or price rounds to 5) and id <= 5, one record per name.
  const std::string definition =
      W(u8"<morvex class=\"MX.Morvex\">"
        u8"<table class=\"MX.DBFTable\" file=\"%s\"/><lim>"
        u8"<limit class=\"MX.BooleanLimit\" op=\"or\">"
        u8"<limit class=\"MX.StrLimit\" field=\"name\" eq=\"ленин\" "
        u8"not-null-meets=\"1\"/>"
        u8"<limit class=\"MX.CurrencyLimit\" field=\"price\" eq=\"5\"/>"
        u8"</limit>"
        u8"<limit class=\"MX.IntLimit\" field=\"id\" max=\"5,4\"/>"
        u8"<limit class=\"MX.StrDistinctLimit\" field=\"name\"/>"
        u8"</lim></morvex>"_w);
  // Format puts the file's path in place of %s. The limits aren't created by hand here: the view
  // makes them from its own definition, where "5,4" for the id is rounded to 5.
  TComPtr<IMorvex> view = Supports<IMorvex>(OskanFactory().CreateFromNode(
      CreateDOMDocument(Format(definition, {file}))->DocumentElement().Get()));
  ASSERT_TRUE(view);
  // Asked for in lower case although the file's column is "ID".
  const TFieldId id = view->FieldIdByName(u"id");
  TValues listed;
  for (int32_t i = 0; i < view->RecordCount(); ++i) {
    std::string text;
    ASSERT_TRUE(view->GetFieldValue(view->RecIdByIdx(i), id, vtString, &text));
    // Trimmed so that the comparison doesn't depend on the padding of a five-character column.
    listed.push_back(std::string(TrimView(text)));
  }
  EXPECT_EQ(listed, (TValues{"1", "2", "3"}));
}

}  // namespace
}  // namespace morvex
