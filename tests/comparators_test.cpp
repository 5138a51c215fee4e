// Comparators: their keys, the comparison of keys, their settings and their failures, and the
// orders they give a view over a dBASE file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/variant.h"
#include "morvex/xml.h"
#include "support/order_views.h"
#include "support/test_children.h"

namespace morvex {
namespace {

using testing::Column;
using testing::OwnRecId;
using testing::TDbfViewFile;

// Compare promises only the sign of its result, so the tests reduce it to -1, 0 or 1 before
// matching it: a Compare that returns -7 and one that returns -1 both pass as "before".
int Sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The comparator `<cmp class="MX.<cls>" field="<field>" <attrs>/>` created as a view creates
// the comparators of its sort text.
TComPtr<IMorvexSort> MakeCmp(IMorvex* view, std::string_view cls, std::string_view attrs,
                             std::string_view field = "v") {
  // The pieces are joined without escaping, so `attrs` has to be ready attribute text such as
  // order="desc". With "IntCmp", empty attributes and field "n" the result is <cmp
  // class="MX.IntCmp" field="n" />.
  const std::string xml = "<cmp class=\"MX." + std::string(cls) + "\" field=\"" +
                          std::string(field) + "\" " + std::string(attrs) + "/>";
  TComPtr<IXmlNode> element = CreateDOMDocument(xml)->DocumentElement();
  // Passed to CreateChild by address, so the variable has to live until the call returns.
  // InitFailures creates its comparators without this argument.
  const bool init_field = true;
  TComPtr<IMorvexSort> cmp = Supports<IMorvexSort>(CreateChild(element.Get(), view, &init_field));
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failed creation is only
  // recorded here. Callers assert the returned pointer themselves before they call through it.
  EXPECT_TRUE(cmp) << xml;
  return cmp;
}

// Each test gets its own instance, hence its own file and its own view over it. The view is opened
// from `file`, so `file` has to be declared first: members are initialised in the order of their
// declaration and destroyed in reverse.
class ComparatorsTest : public ::testing::Test {
 protected:
  // Runs before the first fixture is constructed, which the members need: opening `view` already
  // creates the calculated field of class MX.TestCalc.
  static void SetUpTestSuite() { testing::RegisterTestClasses(); }

  // Records 0..3, the calculated field "padded" the same untrimmed text for each.
  TDbfViewFile file{R"(
    field label C 4
    field v C 12
    field n N 6
    field amt N 12 4
    record r0 | abc |    |
    record r1 | 1.5 | 0  | 1.2345
    record r2 | 1e39 | -7 | -0.0001
    record r3 |     | 12 | 3
  )"};
  // The value of "padded" has two blanks on either side and one inside. KeysOfRecords uses it to
  // show that StrCmp keeps the outer blanks in its key while HouseStrAsIntCmp drops them.
  TComPtr<IMorvex> view = file.Open(
      R"(<calc-fields><field class="MX.TestCalc" name="padded" value="  10 а  "/></calc-fields>)");
};

// The keys go straight to Compare without reading a record. The default field "v" is named only
// because a comparator cannot be created without a field.
TEST_F(ComparatorsTest, CompareKeys) {
  // The distance from kMin to kMax does not fit into 32 bits, so a comparison done by 32-bit
  // subtraction would give the wrong sign for this pair.
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // Takes bytes that are already Windows-1251; the Cyrillic literals below are converted by their
  // _w suffix first.
  auto text = [](std::string_view win1251) { return TVariant(win1251); };
  struct TCase {
    // `sign` is what Compare(a, b) has to give with `attrs` applied, so a descending case already
    // holds the reversed sign.
    std::string_view cls, attrs;
    TVariant a, b;
    int sign;
  };
  // 9007199254740993 is 2^53 + 1, which a double rounds to 2^53, so currency compared through
  // doubles would tie there. Among house numbers 0 counts as no number, hence "9" before "0" and
  // "0" before the empty text. "2147483640" is read as 214748364 with "0" left over, so it follows
  // "214748364"; the first nine digits of "2147483639" are not past the bound, so its tenth is
  // taken too and it comes out larger. StrCmp puts 10 before "9" because it compares texts.
  const std::vector<TCase> cases = {
      // Nulls first, last when descending; numbers by value, currency exactly.
      {"IntCmp", "", TVariant::Null(), 0, -1},
      {"IntCmp", "", TVariant::Null(), TVariant::Null(), 0},
      {"IntCmp", R"(order="desc")", TVariant::Null(), 0, 1},
      {"IntCmp", "", -3, 5, -1},
      {"IntCmp", R"(order="desc")", -3, 5, 1},
      {"IntCmp", "", kMin, kMax, -1},
      {"IntCmp", "", text("7"), 5, 1},
      {"CurrencyCmp", "", TCurrency::FromRaw(1), TCurrency::FromRaw(2), -1},
      {"CurrencyCmp", "", TCurrency::FromRaw(9007199254740993),
       TCurrency::FromRaw(9007199254740992), 1},
      {"CurrencyCmp", "", TVariant::Null(), TCurrency::FromRaw(-5), -1},
      {"CurrencyCmp", R"(order="DESC")", TVariant::Null(), TCurrency::FromRaw(-5), 1},
      {"SingleCmp", "", 1.2f, 1.9f, -1},
      {"SingleCmp", R"(order="desc")", 1.2f, 1.9f, 1},
      {"SingleCmp", "", 1.5f, 1.5f, 0},
      // "@order": "desc" in any letter case; any other word is ascending.
      {"IntCmp", R"(order="Desc")", 1, 2, 1},
      {"IntCmp", R"(order="descending")", 1, 2, -1},
      // Texts: case-insensitive collation (Е before Ё) by default, bytes with "@case" "yes".
      {"StrCmp", "", text(u8"абв"_w), text(u8"АБВ"_w), 0},
      {"StrCmp", R"(case="yes")", text(u8"АБВ"_w), text(u8"абв"_w), -1},
      {"StrCmp", R"(case="YES")", text("B"), text("a"), -1},
      {"StrCmp", "", text("a"), text("B"), -1},
      {"StrCmp", "", text(u8"Ель"_w), text(u8"Ёж"_w), -1},
      {"StrCmp", R"(case="yes")", text(u8"Ёж"_w), text(u8"Ель"_w), -1},
      {"StrCmp", R"(case="true")", text(u8"абв"_w), text(u8"АБВ"_w), 0},
      {"StrCmp", R"(order="desc")", text("a"), text("b"), 1},
      {"StrCmp", R"(order="desc" case="yes")", text(u8"АБВ"_w), text(u8"абв"_w), 1},
      {"StrCmp", "", TVariant::Null(), text(""), 0},
      {"StrCmp", "", TVariant::Null(), text("a"), -1},
      {"StrCmp", "", 10, text("9"), -1},
      // House numbers: by number, then by the rest; unnumbered texts after; the empty text last.
      {"HouseStrAsIntCmp", "", text("2"), text("10"), -1},
      {"HouseStrAsIntCmp", "", text("10"), text(u8"10а"_w), -1},
      {"HouseStrAsIntCmp", "", text(u8"10а"_w), text(u8"10б"_w), -1},
      {"HouseStrAsIntCmp", "", text(u8"10 а"_w), text(u8"10а"_w), 0},
      {"HouseStrAsIntCmp", "", text(u8"10А"_w), text(u8"10а"_w), -1},
      {"HouseStrAsIntCmp", "", text("12"), text(u8"стр. 1"_w), -1},
      {"HouseStrAsIntCmp", "", text(u8"стр. 1"_w), text(""), -1},
      {"HouseStrAsIntCmp", "", text(""), text(""), 0},
      {"HouseStrAsIntCmp", "", TVariant::Null(), text("12"), 1},
      {"HouseStrAsIntCmp", "", text("9"), text("0"), -1},
      {"HouseStrAsIntCmp", "", text("0"), text(u8"0а"_w), -1},
      {"HouseStrAsIntCmp", "", text(u8"0а"_w), text(""), -1},
      {"HouseStrAsIntCmp", "", text(u8"абв"_w), text(u8"АБВ"_w), 0},
      {"HouseStrAsIntCmp", R"(case="yes")", text(u8"АБВ"_w), text(u8"абв"_w), -1},
      {"HouseStrAsIntCmp", "", text("4"), text("05"), -1},
      {"HouseStrAsIntCmp", "", text("05"), text("6"), -1},
      {"HouseStrAsIntCmp", "", text("5"), text("05"), -1},
      {"HouseStrAsIntCmp", "", text("7"), text("007"), -1},
      // Reading a number stops past 214748363: ten digits keep only their first nine.
      {"HouseStrAsIntCmp", "", text("214748364"), text("2147483640"), -1},
      {"HouseStrAsIntCmp", "", text("2147483640"), text("214748365"), -1},
      {"HouseStrAsIntCmp", "", text("9999999999"), text("1000000000"), -1},
      {"HouseStrAsIntCmp", "", text("2147483639"), text("214748364"), 1},
      {"HouseStrAsIntCmp", "", text("99999999999999"), text("999999999"), 1},
      {"HouseStrAsIntCmp", R"(order="desc")", text("2"), text("10"), 1},
      {"HouseStrAsIntCmp", R"(order="desc")", text(""), text("12"), -1},
      {"HouseStrAsIntCmp", R"(order="desc")", text(u8"10 а"_w), text(u8"10а"_w), 0},
  };
  for (const TCase& c : cases) {
    // VarToStr gives Windows-1251 text, converted here so that Cyrillic keys are readable in the
    // trace of a failed case.
    const std::string name = std::string(c.cls) + " " + std::string(c.attrs) + ": " +
                             Win1251ToUtf8(VarToStr(c.a)) + " vs " + Win1251ToUtf8(VarToStr(c.b));
    SCOPED_TRACE(name);
    // The attributes are settings of the comparator, so each case creates its own instead of
    // changing one that is shared.
    TComPtr<IMorvexSort> cmp = MakeCmp(view.Get(), c.cls, c.attrs);
    ASSERT_TRUE(cmp);
    EXPECT_EQ(Sign(cmp->Compare(c.a, c.b)), c.sign);
    // Swapping the keys has to flip the sign, and a tie has to stay a tie since -0 is 0. A sort
    // relies on this symmetry, and it is checked for the null and descending cases as well.
    EXPECT_EQ(Sign(cmp->Compare(c.b, c.a)), -c.sign);
  }
}

TEST_F(ComparatorsTest, KeysOfRecords) {
  // 1e39 lies above the largest float, about 3.4e38, so the text of record r2 becomes infinity
  // when read as a single.
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  struct TCase {
    std::string_view cls, attrs, field;
    // The position of the record in the file, counted from 0; OwnRecId turns it into the id that
    // GetValue takes.
    int32_t ordinal;
    TVariant key;
  };
  // A blank field gives key 0 unless nil-to-null is present, and then Null; the values "0" and
  // "false" switch it on as well. A stored 0, as in r1, stays 0 either way. IntCmp gives 0 for the
  // text "abc", where SingleCmp raises an error. Currency keys count ten-thousandths, so 1.2345 is
  // raw 12345.
  const std::vector<TCase> cases = {
      {"IntCmp", "", "n", 0, int64_t{0}},
      {"IntCmp", R"(nil-to-null="0")", "n", 0, TVariant::Null()},
      {"IntCmp", R"(nil-to-null="0")", "n", 1, int64_t{0}},
      {"IntCmp", "", "n", 2, int64_t{-7}},
      {"IntCmp", "", "v", 0, int64_t{0}},
      {"CurrencyCmp", "", "amt", 0, TCurrency::FromRaw(0)},
      {"CurrencyCmp", R"(nil-to-null="false")", "amt", 0, TVariant::Null()},
      {"CurrencyCmp", "", "amt", 1, TCurrency::FromRaw(12345)},
      {"CurrencyCmp", "", "amt", 2, TCurrency::FromRaw(-1)},
      {"SingleCmp", "", "amt", 1, 1.2345f},
      {"SingleCmp", "", "v", 1, 1.5f},
      // No single value: the text is read as a number.
      {"SingleCmp", "", "v", 2, kInfinity},
      {"StrCmp", "", "v", 1, "1.5"},
      {"StrCmp", "", "v", 3, ""},
      {"StrCmp", "", "padded", 0, std::string_view(u8"  10 а  "_w)},
      {"HouseStrAsIntCmp", "", "padded", 0, std::string_view(u8"10 а"_w)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " " + std::string(c.attrs) + " over " + std::string(c.field) +
                 ", record " + std::to_string(c.ordinal));
    TComPtr<IMorvexSort> cmp = MakeCmp(view.Get(), c.cls, c.attrs, c.field);
    ASSERT_TRUE(cmp);
    EXPECT_EQ(cmp->GetValue(OwnRecId(view.Get(), c.ordinal)), c.key);
  }
}

// Windows-1251 "<class>: <message>" of what `f` raised, or "no failure".
template <class F>
std::string FailureOf(F&& f) {
  // Only EMorvexError and classes derived from it are turned into text. Another exception leaves
  // this helper and fails the test that called it.
  try {
    f();
  } catch (const EMorvexError& e) {
    // The class name comes from the caught object, so the expected text shows a derived class such
    // as EConvertError and not merely the base.
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "no failure";
}

// Field "v" is text. Neither "abc" nor the blank of record 3 is a number, and the key is refused
// instead of falling back to 0.
TEST_F(ComparatorsTest, SingleKeyOfATextThatIsNoNumberFails) {
  TComPtr<IMorvexSort> cmp = MakeCmp(view.Get(), "SingleCmp", "", "v");
  EXPECT_EQ(FailureOf([&] { cmp->GetValue(OwnRecId(view.Get(), 0)); }),
            std::string(u8"EConvertError: \"abc\" не является числом"_w));
  EXPECT_EQ(FailureOf([&] { cmp->GetValue(OwnRecId(view.Get(), 3)); }),
            std::string(u8"EConvertError: \"\" не является числом"_w));
}

TEST_F(ComparatorsTest, InitFailures) {
  // The node's XML closes each message; it also carries what the view added to the node.
  struct TCase {
    // `prefix` and `suffix` enclose the part of the message that is left open, the attributes the
    // view adds to the node. For a definition that succeeds both are "no failure", which FailureOf
    // returns when nothing is raised.
    std::string_view xml, prefix, suffix;
  };
  // The last row names the field "Label" although the file declares "label": letter case does not
  // matter when a comparator looks up its field.
  const TCase cases[] = {
      {R"(<cmp class="MX.StrCmp"/>)",
       u8"EMorvexError: Не найден узел \"@field\" в определении <cmp class=\"MX.StrCmp\""_w, "/>"},
      {R"(<cmp class="MX.IntCmp" field="zz"/>)",
       u8"EMorvexError: Не найдено поле zz (<cmp class=\"MX.IntCmp\" field=\"zz\""_w, "/>)"},
      {R"(<cmp class="MX.HouseStrAsIntCmp" field="Label"/>)", "no failure", "no failure"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.xml);
    TComPtr<IXmlNode> element = CreateDOMDocument(c.xml)->DocumentElement();
    // The created comparator is dropped at once, since only an exception raised during its
    // creation is of interest.
    const std::string failure = FailureOf([&] { CreateChild(element.Get(), view.Get()); });
    EXPECT_TRUE(failure.starts_with(c.prefix)) << Win1251ToUtf8(failure);
    EXPECT_TRUE(failure.ends_with(c.suffix)) << Win1251ToUtf8(failure);
  }
}

// Both comparators are alive when their addresses are compared, so different addresses prove that
// the factory builds a new object for each request instead of handing out a shared one.
TEST_F(ComparatorsTest, EachClassIsRegistered) {
  for (std::string_view cls :
       {"IntCmp", "SingleCmp", "CurrencyCmp", "StrCmp", "HouseStrAsIntCmp"}) {
    SCOPED_TRACE(cls);
    TComPtr<IMorvexSort> first = MakeCmp(view.Get(), cls, "", "n");
    TComPtr<IMorvexSort> second = MakeCmp(view.Get(), cls, "", "n");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
  }
}

// The labels of the records of `file`'s view ordered by the sort text `sort`.
std::vector<std::string> OrderedLabels(const TDbfViewFile& file, std::string_view sort) {
  // A fresh view for each call, so a sort set by an earlier case cannot influence this one. The
  // view takes its sort text as UTF-16, hence the conversion.
  TComPtr<IMorvex> view = file.Open();
  view->Set_SortXML(Utf8ToWide(sort));
  return Column(view.Get(), "label");
}

// Column n holds 3, blank, 0, -1, blank for a to e. Ascending that gives d, then the tied zeros b,
// c, e in file order, then a. Descending gives a, b, c, e, d: the tied records are not reversed.
TEST(ComparatorOrderTest, NumbersThroughAView) {
  const TDbfViewFile file(R"(
    field label C 2
    field n N 4
    field s N 6 2
    record a | 3  | 1.9
    record b |    | 1.2
    record c | 0  | 1.2
    record d | -1 | 0.5
    record e |    | 2
  )");
  using TLabels = std::vector<std::string>;
  struct TCase {
    std::string_view sort;
    TLabels labels;
  };
  // With nil-to-null the blanks b and e leave the zeros and become nulls, first when ascending and
  // last when descending. In the last row n puts d first and a last, and the descending label
  // orders the three zeros as e, c, b. For SingleCmp 1.2 and 1.9 must stay apart, so the fraction
  // counts.
  const TCase cases[] = {
      // Records without a value sort as 0, among the zeros, in file order.
      {R"(<sort><cmp class="MX.IntCmp" field="n"/></sort>)", {"d", "b", "c", "e", "a"}},
      {R"(<sort><cmp class="MX.IntCmp" field="n" order="desc"/></sort>)",
       {"a", "b", "c", "e", "d"}},
      {R"(<sort><cmp class="MX.IntCmp" field="n" nil-to-null="0"/></sort>)",
       {"b", "e", "d", "c", "a"}},
      {R"(<sort><cmp class="MX.IntCmp" field="n" nil-to-null="0" order="desc"/></sort>)",
       {"a", "c", "d", "b", "e"}},
      {R"(<sort><cmp class="MX.CurrencyCmp" field="n" nil-to-null="0"/></sort>)",
       {"b", "e", "d", "c", "a"}},
      {R"(<sort><cmp class="MX.SingleCmp" field="s"/></sort>)", {"d", "b", "c", "a", "e"}},
      {R"(<sort><cmp class="MX.SingleCmp" field="s" order="desc"/></sort>)",
       {"e", "a", "b", "c", "d"}},
      // The first comparator that finds two records different decides.
      {R"(<sort><cmp class="MX.IntCmp" field="n"/><cmp class="MX.StrCmp" field="label" order="desc"/></sort>)",
       {"d", "e", "c", "b", "a"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sort);
    EXPECT_EQ(OrderedLabels(file, c.sort), c.labels);
  }
}

TEST(ComparatorOrderTest, HouseNumbersThroughAView) {
  // The first record has an empty label. "10 а" stands before "10а" in the file with other records
  // between them, so the expected order shows whether a tie keeps the file order.
  const TDbfViewFile file(R"(
    field label C 12
    record
    record стр. 1
    record 10б
    record 12
    record 10 а
    record 2
    record 10
    record 0а
    record 0
    record 05
    record 007
    record 7
    record 10а
  )");
  using TLabels = std::vector<std::string>;
  // «10 а» and «10а» tie and keep their file order both ways.
  EXPECT_EQ(
      OrderedLabels(file, R"(<sort><cmp class="MX.HouseStrAsIntCmp" field="label"/></sort>)"),
      (TLabels{"2", "05", "7", "007", "10", "10 а", "10а", "10б", "12", "0", "0а", "стр. 1", ""}));
  // Descending reverses the list above, the empty text included, which moves from last to first.
  // The tied pair "10 а", "10а" is the exception and reads the same in both lists.
  EXPECT_EQ(
      OrderedLabels(
          file, R"(<sort><cmp class="MX.HouseStrAsIntCmp" field="label" order="desc"/></sort>)"),
      (TLabels{"", "стр. 1", "0а", "0", "12", "10б", "10 а", "10а", "10", "007", "7", "05", "2"}));
}

// An ordering of many records puts them in the order that comparing their keys pair by pair
// gives, records that every comparator ties keeping their file order: negative numbers,
// nulls, the ends of each range, -0 against 0, texts that differ in letter case only, and a
// comparator of the tests' own among the library's.
TEST(ComparatorOrderTest, OrdersAsComparingKeysPairByPair) {
  // These tests have no fixture to register the classes for them, and two of the sorts need
  // MX.TestCmp. The set-up of ComparatorsTest may already have run in the same process, so the
  // call has to bear repeating.
  testing::RegisterTestClasses();
  // Records h and i are equal in n, c and s, and the house number comparator ties their t as well,
  // so file order has to decide between them. Column n reaches both ends of 32 bits, and column c
  // both ends of a 64-bit count of ten-thousandths.
  const TDbfViewFile file(R"(
    field label C 3
    field n N 11
    field c N 21 4
    field s N 8 2
    field t C 6
    record a  | -5          | -922337203685477.5808 | -0     | Ёж
    record b  |             |                       | 0      | ёж
    record c  | 2147483647  | 922337203685477.5807  | -1.5   | abc
    record d  | -2147483648 | 0                     | 1e30   | ABC
    record e  | 0           | -0.0001               | 0      |
    record f  |             | -922337203685477.5808 | -1e30  | Ель
    record g  | -5          |                       | -0.0   | abc
    record h  | 7           | 12.5                  | 3.25   | 10а
    record i  | 7           | 12.5                  | 3.25   | 10 а
  )");
  const std::string_view sorts[] = {
      R"(<cmp class="MX.IntCmp" field="n"/>)",
      R"(<cmp class="MX.IntCmp" field="n" order="desc"/>)",
      R"(<cmp class="MX.IntCmp" field="n" nil-to-null="0"/>)",
      R"(<cmp class="MX.IntCmp" field="n" nil-to-null="0" order="desc"/>)",
      R"(<cmp class="MX.CurrencyCmp" field="c"/>)",
      R"(<cmp class="MX.CurrencyCmp" field="c" nil-to-null="0"/>)",
      R"(<cmp class="MX.CurrencyCmp" field="c" nil-to-null="0" order="desc"/>)",
      R"(<cmp class="MX.SingleCmp" field="s"/>)",
      R"(<cmp class="MX.SingleCmp" field="s" order="desc"/>)",
      R"(<cmp class="MX.StrCmp" field="t"/>)",
      R"(<cmp class="MX.StrCmp" field="t" case="yes" order="desc"/>)",
      R"(<cmp class="MX.HouseStrAsIntCmp" field="t"/>)",
      R"(<cmp class="MX.StrCmp" field="t"/><cmp class="MX.IntCmp" field="n" order="desc"/>)",
      R"(<cmp class="MX.SingleCmp" field="s"/><cmp class="MX.CurrencyCmp" field="c" nil-to-null="0"/>)",
      R"(<cmp class="MX.TestCmp" field="n"/><cmp class="MX.StrCmp" field="t" order="desc"/>)",
      R"(<cmp class="MX.IntCmp" field="n"/><cmp class="MX.TestCmp" field="t"/>)",
  };
  for (std::string_view cmps : sorts) {
    SCOPED_TRACE(cmps);
    // The view starts without a sort, and the keys are read from it before the sort is set. The
    // expected order therefore does not depend on the ordering under test.
    TComPtr<IMorvex> view = file.Open();
    const std::string sort = "<sort>" + std::string(cmps) + "</sort>";
    // The comparators of the sort text, made as the view makes them.
    std::vector<TComPtr<IMorvexSort>> comparators;
    TComPtr<IXmlNode> root = CreateDOMDocument(Utf8ToWin1251(sort))->DocumentElement();
    const bool init_field = true;
    TXmlNodeList elements;
    GetNodeList(root.Get(), "cmp", elements);
    // The elements come in document order, which is the priority of the comparators: a later one
    // is asked only when the earlier ones tie.
    for (const TComPtr<IXmlNode>& cmp : elements)
      comparators.push_back(Supports<IMorvexSort>(CreateChild(cmp.Get(), view.Get(), &init_field)));
    // What comparing the keys pair by pair gives.
    const int32_t count = view->RecordCount();
    // keys[i][c] is the key that comparator c gives record i. Each key is read once up front, so
    // the sort below works on keys alone.
    std::vector<std::vector<TVariant>> keys(count);
    for (int32_t i = 0; i < count; ++i)
      for (const TComPtr<IMorvexSort>& cmp : comparators)
        keys[i].push_back(cmp->GetValue(OwnRecId(view.Get(), i)));
    std::vector<int32_t> expected(count);
    for (int32_t i = 0; i < count; ++i) expected[i] = i;
    // The sort has to be stable: records that tie under every comparator must keep the ascending
    // order `expected` was filled with, which is their file order.
    std::stable_sort(expected.begin(), expected.end(), [&](int32_t a, int32_t b) {
      // The first comparator with a nonzero result decides. If all tie the lambda returns false
      // for both directions, as std::stable_sort requires of equal elements.
      for (size_t c = 0; c < comparators.size(); ++c)
        if (const int32_t r = comparators[c]->Compare(keys[a][c], keys[b][c]); r != 0) return r < 0;
      return false;
    });
    // The same sort text now goes to the view, whose own ordering has to match the list computed
    // above.
    view->Set_SortXML(Utf8ToWide(sort));
    EXPECT_EQ(testing::Ordinals(view.Get()), expected);
  }
}

}  // namespace
}  // namespace morvex
