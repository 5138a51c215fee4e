// The remote view: the SQL condition and order list it builds from limit and sort texts, what
// it hands its table when it is defined, and the fetches of in-based views above it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "remote/remote_morvex.h"
#include "support/failure.h"
#include "support/memory_table.h"
#include "support/open_view.h"
#include "support/test_children.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::OpenView;

// The view gives its SQL as wide text, while the expected texts in this file are UTF-8 literals.
std::string Utf8(const std::u16string& s) { return WideToUtf8(s); }

// A remote view over a local table, which has fields a and b.
TComPtr<TRemoteMorvex> LocalRemoteView() {
  // The class names in the definition are resolved by the object factory during Init, so the test
  // classes have to be registered first.
  testing::RegisterTestClasses();
  TComPtr<TRemoteMorvex> view = MakeObj<TRemoteMorvex>();
  // The view is made directly, not through the factory, so that the tests can call GetLimSQL and
  // GetSortSQL on its own type. Its table holds the rows in memory, so only the building of texts
  // is exercised.
  view->Init(CreateDOMDocument(R"(<morvex class="MX.RemoteMorvex">)"
                               R"(<table class="MX.TestTable" fields="a,b" rows="1,x;2,y"/>)"
                               R"(</morvex>)")
                 ->DocumentElement()
                 .Get());
  return view;
}

// A single limit gives its own condition, and several are put in parentheses and joined with
// "and". A limit that restricts nothing is left out entirely, so the text never holds an empty
// pair of parentheses in these cases.
TEST(RemoteViewSqlTest, ConditionOfALimitText) {
  TComPtr<TRemoteMorvex> view = LocalRemoteView();
  // In the last case the stray limit inside "x" is ignored. The negation gives (not (length(`a`) >
  // 0)), and the boolean limit joins its two parts with "or" without spaces and adds an outer pair
  // of parentheses.
  const struct {
    const char* Lim;
    const char* Sql;
  } cases[] = {
      {"", ""},
      {"<lim/>", ""},
      {R"(<lim><limit class="MX.IntLimit" field="a" eq="1" not-null-meets="1"/></lim>)",
       "(`a` = 1)"},
      // Limits without condition add nothing; fields need not be fields of the view.
      {R"(<lim><limit class="MX.IntLimit" field="a" eq="1" not-null-meets="1"/>)"
       R"(<limit class="MX.IntLimit" field="other"/>)"
       R"(<limit class="MX.HasValueLimit" field="other"/></lim>)",
       "(`a` = 1) and (length(`other`) > 0)"},
      {R"(<lim><limit class="MX.IntLimit" field="a"/></lim>)", ""},
      // Only the limits directly inside "lim".
      {R"(<lim><x><limit class="MX.FalseLimit"/></x>)"
       R"(<limit class="MX.BooleanLimit" op="or"><limit class="MX.HasValueLimit" field="b"/>)"
       R"(<limit class="MX.NotLimit"><limit class="MX.HasValueLimit" field="a"/></limit>)"
       R"(</limit></lim>)",
       "((length(`b`) > 0)or(not (length(`a`) > 0)))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Lim);
    EXPECT_EQ(Utf8(view->GetLimSQL(c.Lim)), c.Sql);
  }
}

// Each comparator gives its field and direction, joined by a comma and a space. A missing
// direction becomes "asc". The comparator's class does not matter for the text: the later cases
// name none.
TEST(RemoteViewSqlTest, OrderListOfASortText) {
  TComPtr<TRemoteMorvex> view = LocalRemoteView();
  const struct {
    const char* Sort;
    const char* Sql;
  } cases[] = {
      {"", ""},
      {"<sort/>", ""},
      {R"(<sort><cmp class="MX.IntCmp" field="a"/><cmp class="MX.StrCmp" field="b" order="desc"/>)"
       R"(</sort>)",
       "a asc, b desc"},
      // The direction as written; the fields need not be fields of the view.
      {R"(<sort><cmp field="Other_2" order="DeSc"/><cmp field="z" order="ASC"/></sort>)",
       "Other_2 DeSc, z ASC"},
      {R"(<sort><cmp field="Имя"/></sort>)", "Имя asc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Sort);
    // Sort texts are passed as Windows-1251, so the UTF-8 literal is converted on the way in, and
    // the result is brought back to UTF-8 for the comparison. Only the Cyrillic field name is
    // changed by this.
    EXPECT_EQ(Utf8(view->GetSortSQL(Utf8ToWin1251(c.Sort))), c.Sql);
  }
}

// Field names and directions enter the order list as written, without quotes, so a text that is
// not a plain name or one of the two directions must be refused. An attribute that is present but
// empty is refused too, unlike a missing direction, which has a default.
TEST(RemoteViewSqlTest, RefusedTextsFailWithMessagesNamingThem) {
  TComPtr<TRemoteMorvex> view = LocalRemoteView();
  const struct {
    // Chooses the method under test: true for a sort text, false for a limit text.
    bool Sort;
    const char* Text;
    const char* Message;  // UTF-8; a start of the message
  } cases[] = {
      {true, R"(<sort><cmp field="a"/><cmp field="b; drop table t"/></sort>)",
       "TRemoteMorvex.GetSortSQL: недопустимое имя поля \"b; drop table t\""},
      {true, R"(<sort><cmp field="a b"/></sort>)",
       "TRemoteMorvex.GetSortSQL: недопустимое имя поля \"a b\""},
      {true, R"(<sort><cmp field=""/></sort>)",
       "TRemoteMorvex.GetSortSQL: недопустимое имя поля \"\""},
      {true, R"(<sort><cmp field="a" order="asc, b"/></sort>)",
       "TRemoteMorvex.GetSortSQL: недопустимое направление сортировки \"asc, b\" поля \"a\""},
      {true, R"(<sort><cmp field="a" order=""/></sort>)",
       "TRemoteMorvex.GetSortSQL: недопустимое направление сортировки \"\" поля \"a\""},
      {true, R"(<sort><cmp order="asc"/></sort>)", "Не найден узел \"@field\""},
      {false, R"(<lim><limit class="MX.StrDistinctLimit" field="a"/></lim>)",
       "TStrDistinctLim.SQLLimit: не реализовано"},
      {false, R"(<lim><limit class="MX.NoSuchLimit"/></lim>)", ""},
      {false, "<lim>", "Текст не является документом XML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    const std::string message = FailureOf([&] {
      if (c.Sort)
        view->GetSortSQL(c.Text);
      else
        view->GetLimSQL(c.Text);
    });
    // This check carries the case of the unknown limit class. Its expected start is empty and
    // matches any message, so only this line shows that the call failed at all.
    EXPECT_NE(message, "no failure");
    // A search backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(Win1251ToUtf8(message).rfind(c.Message, 0), 0u) << Win1251ToUtf8(message);
  }
}

TEST(RemoteViewSqlTest, OverALocalTableItIsAViewWhoseInBasedFetchFails) {
  testing::RegisterTestClasses();
  // The upper view passes its limits down to the view it is based on. That one is a remote view,
  // but its table is local; its own limit keeps "b" out of a, b and c, which gives the one record
  // expected below.
  TComPtr<IMorvex> mx = OpenView(R"(<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1">
    <based-on><morvex class="MX.RemoteMorvex">
      <table class="MX.TestTable" fields="name" rows="a;b;c"/>
      <lim><limit class="MX.TestLimit" field="name" eq="b"/></lim>
    </morvex></based-on></morvex>)");
  // Defined and filtered as any view.
  ASSERT_EQ(mx->RecordCount(), 1);
  // Setting a limit on the upper view makes it ask the remote view for a fetch, and a local table
  // cannot perform one. The message has to name the unit it comes from.
  const std::string message = FailureOf(
      [&] { mx->Set_LimXML(u"<lim><limit class=\"MX.HasValueLimit\" field=\"name\"/></lim>"); });
  EXPECT_NE(message.find("URemoteMorvex"), std::string::npos) << message;
  // The refused limit leaves the records as they were.
  EXPECT_EQ(mx->RecordCount(), 1);
}

// --- Over a remote table ----------------------------------------------------------------

// What the remote view asks of its table, and what the table answers.
struct TCalls {
  // One pair for each SetLimAndOrder call: the filter first, then the order.
  std::vector<std::pair<std::string, std::string>> LimAndOrder;  // UTF-8
  std::vector<std::pair<std::string, std::string>> Fetches;      // UTF-8
  // The answer of the next fetches. A test fills it before it changes a limit or a sort, because
  // the change itself fetches.
  TKeyList Keys;
};
// The factory creates the recording table without any argument, so the table finds the record of
// its calls through this global. It must be set before a view uses such a table; the fixture sets
// it and clears it again.
TCalls* g_calls = nullptr;

// Records the remote-table calls; its rows are local. Keys are "ruid" values: the row indexes.
class TRecordingRemoteTable : public testing::TMemoryTable, public IMorvexRemoteTable {
 public:
  // Three rows, whose keys are their indexes 0, 1 and 2. The values of the "id" field, 10 to 12,
  // differ from the keys on purpose of telling the two apart in the expected SQL.
  TRecordingRemoteTable() : TMemoryTable({"id", "n", "name"}, {}) {
    Load({"id", "n", "name"}, {{"10", "1", "a"}, {"11", "2", "b"}, {"12", "3", "c"}});
  }
  // Offers the remote interface in addition to those of the memory table. Callers ask for it
  // through this method, so without the first part the table would look like an ordinary local
  // one.
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexRemoteTable>(this, iid, obj) || TMemoryTable::QueryInterface(iid, obj);
  }
  // Notes the two texts and returns the prepared keys, whatever the filter says. A test must
  // therefore choose keys that fit its condition; nothing here evaluates SQL.
  bool FetchIndex(const std::u16string& filter, const std::u16string& order, TKeyList& index,
                  TComPtr<IXmlNode>&) override {
    g_calls->Fetches.emplace_back(Utf8(filter), Utf8(order));
    index = g_calls->Keys;
    return true;
  }
  // All rows are in memory from the start, so there is nothing to load and the answer is yes for
  // any range.
  bool EnsureRecordData(int32_t, int32_t, const TRecIdList*, int32_t) override { return true; }
  bool GetDbInfo(TComPtr<IXmlNode>&) override { return false; }
  std::u16string TableName() override { return u"t"; }
  void SetLimAndOrder(const std::u16string& filter, const std::u16string& order) override {
    g_calls->LimAndOrder.emplace_back(Utf8(filter), Utf8(order));
  }
};

class RemoteViewTest : public ::testing::Test {
 protected:
  // The class is registered under its bare name, while the definitions write it with the "MX."
  // prefix. Registration and the global pointer both have to be in place before a test opens a
  // view.
  void SetUp() override {
    testing::RegisterTestClasses();
    OskanFactory().Register("TestRemoteTable",
                            [] { return TComPtr<IInterface>(MakeObj<TRecordingRemoteTable>()); });
    g_calls = &calls;
  }
  // The record belongs to the fixture, so the pointer must not outlive it.
  void TearDown() override { g_calls = nullptr; }

  TCalls calls;
};

using TTexts = std::pair<std::string, std::string>;

// Looks at what a definition alone causes: one SetLimAndOrder call and no fetch.
TEST_F(RemoteViewTest, TheDefinitionsLimitAndSortBecomeTheTablesFilterAndOrder) {
  // The returned view is dropped at once. The record of calls lives in the fixture, so it can
  // still be examined afterwards.
  OpenView(R"(<morvex class="MX.RemoteMorvex"><table class="MX.TestRemoteTable"/>
    <lim><limit class="MX.IntSetLimit" field="n" values="1,3" not-null-meets="1"/>
      <limit class="MX.StrLimit" field="name" eq="(" ignore-case="0" not-null-meets="1"/></lim>
    <sort><cmp class="MX.IntCmp" field="n" order="desc"/><cmp class="MX.StrCmp" field="name"/>
    </sort></morvex>)");
  ASSERT_EQ(calls.LimAndOrder.size(), 1u);
  // Each limit stands in its own parentheses, joined with "and". The bracket searched for by the
  // text limit sits inside quotes and does not disturb them.
  EXPECT_EQ(calls.LimAndOrder[0],
            TTexts("(`n` in (1,3)) and ((LOCATE('(', name) > 0))", "n desc, name asc"));

  OpenView(R"(<morvex class="MX.RemoteMorvex"><table class="MX.TestRemoteTable"/></morvex>)");
  // The second definition adds to the same record, which now holds two calls. Without limit and
  // sort the table is still told so, with two empty texts.
  ASSERT_EQ(calls.LimAndOrder.size(), 2u);
  EXPECT_EQ(calls.LimAndOrder[1], TTexts("", ""));
  EXPECT_TRUE(calls.Fetches.empty());
}

// A sort item has to name its field. The failure comes out of the definition itself, and its
// message names the missing attribute.
TEST_F(RemoteViewTest, ASortItemWithoutFieldFailsTheDefinition) {
  const std::string message = FailureOf([] {
    OpenView(R"(<morvex class="MX.RemoteMorvex"><table class="MX.TestRemoteTable"/>
      <sort><cmp class="MX.IntCmp" order="desc"/></sort></morvex>)");
  });
  EXPECT_NE(message.find("@field"), std::string::npos) << message;
}

// Three views on top of each other. The top and the middle pass limits and sorting down; the
// bottom one is the remote view. The middle asks for n of at least 2 and the bottom for a name
// that is not empty, so a fetch must combine limits of all three levels.
constexpr std::string_view kChain = R"(<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1">
  <based-on><morvex class="MX.Morvex" lim-and-sort-in-based-mx="1">
    <lim><limit class="MX.IntLimit" field="n" min="2" not-null-meets="1"/></lim>
    <based-on><morvex class="MX.RemoteMorvex">
      <table class="MX.TestRemoteTable"/>
      <lim><limit class="MX.HasValueLimit" field="name"/></lim>
    </morvex></based-on>
  </morvex></based-on>
</morvex>)";

// Every change on the top view leads to one fetch at the bottom, with the conditions of the whole
// chain in one text.
TEST_F(RemoteViewTest, InBasedFetchesOfTheChainReachTheServerAsSql) {
  TComPtr<IMorvex2> top = Supports<IMorvex2>(OpenView(kChain));
  ASSERT_TRUE(top);
  // The first number of a pair is the key, here a row index. Rows 2 and 1 have n of 3 and 2, which
  // fits both the limit of the middle view and the descending order set below.
  calls.Keys = {{2, 0}, {1, 0}};
  // This limit does not say that empty values fail, so its SQL gets a second part that lets empty
  // names through. Compare the condition on n, which has "not-null-meets" and no such part.
  top->Set_LimXML(uR"(<lim><limit class="MX.StrLimit" field="name" eq="(" eq-subst="0"/></lim>)");
  top->Set_SortXML(uR"(<sort><cmp class="MX.IntCmp" field="n" order="desc"/></sort>)");
  ASSERT_EQ(calls.Fetches.size(), 2u);
  // The bottom's limits first, then the middle's, then the top's.
  const std::string where =
      "(length(`name`) > 0) and (`n` >= 2) and "
      "(('(' = UPPER(name)) OR ISNULL(NULLIF(LENGTH(`name`), 0)))";
  // The limit was set first, when there was no order yet. The sort then fetched again with the
  // same condition and the order added.
  EXPECT_EQ(calls.Fetches[0], TTexts(where, ""));
  EXPECT_EQ(calls.Fetches[1], TTexts(where, "n desc"));
  ASSERT_EQ(top->RecordCount(), 2);

  // A marked record is kept by its key: the generated "or" becomes SQL too.
  top->ToggleMark(top->RecIdByIdx(1));  // ruid 1
  // The coming condition matches no row by n, so the server's answer is prepared to hold just the
  // marked row.
  calls.Keys = {{1, 0}};
  top->Set_LimXML(
      uR"(<lim><limit class="MX.IntLimit" field="n" eq="9" not-null-meets="1"/></lim>)");
  ASSERT_EQ(calls.Fetches.size(), 3u);
  // The new limit replaces the top's earlier one; the conditions of the lower views and the order
  // stay. The mark is expressed through the key, 1, and not through the value 11 that the row
  // holds in its "id" field.
  EXPECT_EQ(calls.Fetches[2], TTexts("(length(`name`) > 0) and (`n` >= 2) and "
                                     "((`id` in (1))or((`n` = 9)))",
                                     "n desc"));
  // The mark survives the fetch that replaced the record list.
  EXPECT_EQ(top->MarkedCount(), 1);
}

}  // namespace
}  // namespace morvex
