// SQLLimit of every limit class: the condition text for a limit definition, and the failures of
// the limits that have no SQL form.
#include <gtest/gtest.h>

#include <string>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "support/limit_views.h"
#include "support/memory_table.h"

namespace morvex {
namespace {

using testing::CreateLimit;
using testing::MakeLimitView;
using testing::MakeTable;

// A view with the fields the definitions below name.
TComPtr<TMorvex> FieldsView() {
  return MakeLimitView(MakeTable({"n", "m", "s"}, {{"1", "2", "x"}}));
}

// The condition of the limit that `xml_utf8` defines, in UTF-8, made as the remote view makes
// its limits (with "init-field" false) or as a view makes its own.
std::string SqlOf(IMorvex* view, std::string_view xml_utf8, bool init_field = false) {
  return WideToUtf8(CreateLimit(view, Utf8ToWin1251(xml_utf8), init_field)->SQLLimit());
}

struct TSqlCase {
  const char* Xml;  // UTF-8
  const char* Sql;  // UTF-8
};

// "nn" stands for not-null-meets="1": without it NullMeets is set.
#define NN " not-null-meets=\"1\""

constexpr TSqlCase kSqlCases[] = {
    // Numeric limits.
    {R"(<limit class="MX.IntLimit" field="n" eq="-5")" NN "/>", "(`n` = -5)"},
    {R"(<limit class="MX.IntLimit" field="n" min="1")" NN "/>", "(`n` >= 1)"},
    {R"(<limit class="MX.IntLimit" field="n" max="7")" NN "/>", "(`n` <= 7)"},
    {R"(<limit class="MX.IntLimit" field="n" min="10" max="20"/>)",
     "((`n` between 10 and 20) or ISNULL(NULLIF(`n`, 0)))"},
    // Without bounds every record passes Meets, with or without a value.
    {R"(<limit class="MX.IntLimit" field="n")" NN "/>", ""},
    {R"(<limit class="MX.IntLimit" field="n"/>)", ""},
    {R"(<limit class="MX.CurrencyLimit" field="n"/>)", ""},
    // The bound as read (rounded); NilToNull is not written.
    {R"(<limit class="MX.IntLimit" field="n" min="2.5" nil-to-null="1")" NN "/>", "(`n` >= 2)"},
    {R"(<limit class="MX.IntLimit" field="n" eq="-2147483648")" NN "/>", "(`n` = -2147483648)"},
    {R"(<limit class="MX.SingleLimit" field="n" min="-1,5" max="2.25")" NN "/>",
     "(`n` between -1.5 and 2.25)"},
    {R"(<limit class="MX.SingleLimit" field="n" eq="1e20")" NN "/>", "(`n` = 1E20)"},
    {R"(<limit class="MX.SingleLimit" field="n" max="0.1"/>)",
     "((`n` <= 0.1) or ISNULL(NULLIF(`n`, 0)))"},
    // Whole currency bounds are written as they are: the rounding is not expressed.
    {R"(<limit class="MX.CurrencyLimit" field="n" eq="5")" NN "/>", "(`n` = 5)"},
    {R"(<limit class="MX.CurrencyLimit" field="n" min="10,5"/>)",
     "((`n` >= 10.5) or ISNULL(NULLIF(`n`, 0)))"},
    {R"(<limit class="MX.CurrencyLimit" field="n" max="-0.0001")" NN "/>", "(`n` <= -0.0001)"},

    // Integer sets: the values ascending, each once, a non-number as 0.
    {R"(<limit class="MX.IntSetLimit" field="n" values="1,3")" NN "/>", "(`n` in (1,3))"},
    {R"(<limit class="MX.IntSetLimit" field="n" values="3,1,3,x")" NN "/>", "(`n` in (0,1,3))"},
    {R"(<limit class="MX.IntSetLimit" field="n" values="-2147483648,5"/>)",
     "((`n` in (-2147483648,5)) or ISNULL(NULLIF(`n`, 0)))"},
    // The comma text of the field is not reflected.
    {R"(<limit class="MX.IntSetLimit" field="n" values="4" field-comma-text="1")" NN "/>",
     "(`n` in (4))"},
    {R"(<limit class="MX.IntSetLimit" field="n" values="1,3" bit-mask="1")" NN "/>", "(`n` & 5)"},
    {R"(<limit class="MX.IntSetLimit" field="n" values="64" bit-mask="1")" NN "/>",
     "(`n` & -9223372036854775808)"},
    {R"(<limit class="MX.IntSetLimit" field="n" values="1,2,63" bit-mask="1"/>)",
     "((`n` & 4611686018427387907) or ISNULL(NULLIF(`n`, 0)))"},
    // The empty set passes nothing but, with NullMeets, the records without a value.
    {R"(<limit class="MX.IntSetLimit" field="n")" NN "/>", "(0)"},
    {R"(<limit class="MX.IntSetLimit" field="n" values="" bit-mask="1")" NN "/>", "(0)"},
    {R"(<limit class="MX.IntSetLimit" field="n"/>)", "(ISNULL(NULLIF(`n`, 0)))"},

    {R"(<limit class="MX.HasValueLimit" field="n"/>)", "(length(`n`) > 0)"},
    {R"(<limit class="MX.HasValueLimit" field="n" non-empty-value="1"/>)", "(length(`n`) > 0)"},

    // NullMeets is not written for two fields.
    {R"(<limit class="MX.IntCompareLimit" field="n" field2="m" op="eq"/>)", "(`n` = `m`)"},
    {R"(<limit class="MX.IntCompareLimit" field="n" field2="m" op="not eq"/>)", "(`n` <> `m`)"},
    {R"(<limit class="MX.IntCompareLimit" field="n" field2="m" op="less"/>)", "(`n` < `m`)"},
    {R"(<limit class="MX.IntCompareLimit" field="n" field2="m" op="great"/>)", "(`n` > `m`)"},
    {R"(<limit class="MX.IntCompareLimit" field="n" field2="m" op="less or eq"/>)", "(`n` <= `m`)"},
    {R"(<limit class="MX.IntCompareLimit" field="n" field2="m" op="great or eq"/>)",
     "(`n` >= `m`)"},

    // Composites: conditions joined without blanks, empty ones left out.
    {R"(<limit class="MX.BooleanLimit" op="and">
          <limit class="MX.IntLimit" field="n" eq="1")" NN R"(/>
          <limit class="MX.IntLimit" field="m")" NN R"(/></limit>)",
     "((`n` = 1))"},
    {R"(<limit class="MX.BooleanLimit" op="and">
          <limit class="MX.IntLimit" field="n" eq="1")" NN R"(/>
          <limit class="MX.IntLimit" field="m" eq="2")" NN R"(/></limit>)",
     "((`n` = 1)and(`m` = 2))"},
    {R"(<limit class="MX.BooleanLimit" op="or">
          <limit class="MX.IntLimit" field="n" eq="1")" NN R"(/>
          <limit class="MX.HasValueLimit" field="s"/></limit>)",
     "((`n` = 1)or(length(`s`) > 0))"},
    {R"(<limit class="MX.BooleanLimit" op="and"/>)", ""},
    {R"(<limit class="MX.BooleanLimit" op="and"><limit class="MX.IntLimit" field="n"/></limit>)",
     ""},
    // "or" of nothing passes nothing; "or" with a child that passes everything passes all.
    {R"(<limit class="MX.BooleanLimit" op="or"/>)", "(0)"},
    {R"(<limit class="MX.BooleanLimit" op="or">
          <limit class="MX.IntLimit" field="n" eq="1")" NN R"(/>
          <limit class="MX.IntLimit" field="m")" NN R"(/></limit>)",
     ""},
    {R"(<limit class="MX.NotLimit"><limit class="MX.HasValueLimit" field="n"/></limit>)",
     "(not (length(`n`) > 0))"},
    {R"(<limit class="MX.NotLimit"><limit class="MX.IntLimit" field="n"/></limit>)", "(0)"},
    {R"(<limit class="MX.NotLimit"><limit class="MX.NotLimit">
          <limit class="MX.IntLimit" field="n"/></limit></limit>)",
     "(not (0))"},
    {R"(<limit class="MX.BooleanLimit" op="or">
          <limit class="MX.IntSetLimit" field="id" values="3,7")" NN R"(/>
          <limit class="MX.BooleanLimit" op="and">
            <limit class="MX.NotLimit"><limit class="MX.IntLimit" field="n" eq="1")" NN
     R"(/></limit>
            <limit class="MX.IntCompareLimit" field="n" field2="m" op="less"/>
          </limit></limit>)",
     "((`id` in (3,7))or((not (`n` = 1))and(`n` < `m`)))"},

    // Text limits: the expression, the match test and the null test.
    {R"(<limit class="MX.StrLimit" field="s" eq="ab"/>)",
     "((`s` REGEXP 'ab') OR (LOCATE('AB', UPPER(s)) > 0) OR ISNULL(NULLIF(LENGTH(`s`), 0)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="ab" ignore-case="0")" NN "/>",
     "((`s` REGEXP 'ab') OR (LOCATE('ab', s) > 0))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="ab" eq-subst="0")" NN "/>",
     "((`s` REGEXP 'ab') OR ('AB' = UPPER(s)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="ab" eq-subst-pos="1")" NN "/>",
     "((`s` REGEXP 'ab') OR (LOCATE('AB', UPPER(s)) = 1))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="ab" eq-subst-pos="0")" NN "/>",
     "((`s` REGEXP 'ab') OR (LOCATE('AB', UPPER(s)) = 0))"},
    // The expression without "=~", the match test with the whole text, upper-cased.
    {R"(<limit class="MX.StrLimit" field="s" eq="=~^x\d+")" NN "/>",
     R"(((`s` REGEXP '^x\\d+') OR (LOCATE('=~^X\\D+', UPPER(s)) > 0)))"},
    // An expression that does not compile has no alternative.
    {R"(<limit class="MX.StrLimit" field="s" eq="(")" NN "/>", "((LOCATE('(', UPPER(s)) > 0))"},
    // Quotes, backslashes and line ends arrive escaped inside the literals.
    {R"(<limit class="MX.StrLimit" field="s" eq="it's" ignore-case="0")" NN "/>",
     R"(((`s` REGEXP 'it\'s') OR (LOCATE('it\'s', s) > 0)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="')OR(1" eq-subst="0" ignore-case="0")" NN "/>",
     R"((('\')OR(1' = s)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="a\&quot;&#10;&#13;[" ignore-case="0")" NN "/>",
     R"(((LOCATE('a\\\"\n\r[', s) > 0)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="ёж" eq-subst="0")" NN "/>",
     "((`s` REGEXP 'ёж') OR ('ЁЖ' = UPPER(s)))"},
    // A comma list: the item tests joined by OR, the first without OR before it.
    {R"(<limit class="MX.StrLimit" field="s" eq="red, &quot;a,b&quot;" eq-comma-list="1"
          ignore-case="0")" NN "/>",
     R"(((`s` REGEXP 'red, \"a,b\"') OR ((LOCATE('red', s) > 0) OR (LOCATE('a,b', s) > 0))))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="Red,(" eq-comma-list="1")" NN "/>",
     "(((LOCATE('RED', UPPER(s)) > 0) OR (LOCATE('(', UPPER(s)) > 0)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="x" eq-comma-list="1" not-null-meets="0"/>)",
     "((`s` REGEXP 'x') OR ((LOCATE('X', UPPER(s)) > 0)) OR ISNULL(NULLIF(LENGTH(`s`), 0)))"},
    // Patterns that the server would find in every text: what they select instead.
    {R"(<limit class="MX.StrLimit" field="s" eq="")" NN "/>", "((0))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="" eq-subst-pos="2")" NN "/>", "((0))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="" eq-subst-pos="0")" NN "/>", "((not (0)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="" eq-subst="0")" NN "/>", "(('' = UPPER(s)))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="" eq-comma-list="1")" NN "/>", "((0))"},
    {R"(<limit class="MX.StrLimit" field="s" eq="(," eq-comma-list="1")" NN "/>",
     "(((LOCATE('(', UPPER(s)) > 0) OR (0)))"},
    // Field names: bare where a plain identifier, in backquotes otherwise, never unquoted.
    {R"(<limit class="MX.StrLimit" field="имя_2" eq="(")" NN "/>",
     "((LOCATE('(', UPPER(имя_2)) > 0))"},
    {R"(<limit class="MX.StrLimit" field="my col" eq="(" ignore-case="0")" NN "/>",
     "((LOCATE('(', `my col`) > 0))"},
    {R"(<limit class="MX.StrLimit" field="1e5" eq="(" ignore-case="0")" NN "/>",
     "((LOCATE('(', `1e5`) > 0))"},
    {R"(<limit class="MX.StrLimit" field="s)OR(1" eq="(" ignore-case="0")" NN "/>",
     "((LOCATE('(', `s)OR(1`) > 0))"},
    {R"(<limit class="MX.IntLimit" field="a`b" eq="1")" NN "/>", "(`a``b` = 1)"},
};

TEST(SqlLimitTest, ConditionOfEveryForm) {
  TComPtr<TMorvex> view = FieldsView();
  for (const TSqlCase& c : kSqlCases) {
    SCOPED_TRACE(c.Xml);
    EXPECT_EQ(SqlOf(view.Get(), c.Xml), c.Sql);
  }
}

TEST(SqlLimitTest, LimitsMadeOnlyForSqlNeedNoFieldsOfTheView) {
  TComPtr<TMorvex> view = FieldsView();
  const std::string xml = R"(<limit class="MX.IntCompareLimit" field="x" field2="y" op="eq"/>)";
  EXPECT_EQ(SqlOf(view.Get(), xml), "(`x` = `y`)");
  EXPECT_THROW(SqlOf(view.Get(), xml, true), EMorvexError);
  // A view's own limit gives the same text.
  EXPECT_EQ(SqlOf(view.Get(), R"(<limit class="MX.StrLimit" field="s" eq="a"/>)", true),
            SqlOf(view.Get(), R"(<limit class="MX.StrLimit" field="s" eq="a"/>)", false));
}

TEST(SqlLimitTest, LimitsWithoutSqlFormFailTheirComposites) {
  const struct {
    const char* Xml;
    const char* Message;  // UTF-8
  } cases[] = {
      {R"(<limit class="MX.FalseLimit"/>)", "TFalseLim.SQLLimit: не реализовано"},
      {R"(<limit class="MX.StrDistinctLimit" field="s"/>)",
       "TStrDistinctLim.SQLLimit: не реализовано"},
      {R"(<limit class="MX.BooleanLimit" op="and">
            <limit class="MX.IntLimit" field="n" eq="1"/><limit class="MX.FalseLimit"/></limit>)",
       "TFalseLim.SQLLimit: не реализовано"},
      // Every child is asked, also after one that makes the "or" pass everything.
      {R"(<limit class="MX.BooleanLimit" op="or">
            <limit class="MX.IntLimit" field="n"/><limit class="MX.FalseLimit"/></limit>)",
       "TFalseLim.SQLLimit: не реализовано"},
      {R"(<limit class="MX.NotLimit"><limit class="MX.BooleanLimit" op="or">
            <limit class="MX.StrDistinctLimit" field="s"/></limit></limit>)",
       "TStrDistinctLim.SQLLimit: не реализовано"},
      {R"(<limit class="MX.IntSetLimit" field="n" values="3,0" bit-mask="1"/>)",
       "TIntSetLim.SQLLimit: значение 0 поля \"n\" не является номером бита (от 1 до 64)"},
      {R"(<limit class="MX.IntSetLimit" field="n" values="65,-1" bit-mask="1"/>)",
       "TIntSetLim.SQLLimit: значение -1 поля \"n\" не является номером бита (от 1 до 64)"},
  };
  TComPtr<TMorvex> view = FieldsView();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Xml);
    try {
      SqlOf(view.Get(), c.Xml);
      ADD_FAILURE() << "SQLLimit did not fail";
    } catch (const EMorvexError& e) {
      EXPECT_EQ(Win1251ToUtf8(e.Message()), c.Message);
    }
  }
}

}  // namespace
}  // namespace morvex
