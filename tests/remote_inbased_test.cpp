// A chain of views in in-based mode over a remote view, end to end against mxserve over SQLite
// and over the private MariaDB: every level hands its limits down, the server selects and
// orders, the top lists the returned keys, keeps its marks by key, reads its records a page at
// a time in its own order, and after a stale read fetches its keys again.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "support/backend_envs.h"
#include "support/capture_log.h"
#include "support/dbf_writer.h"
#include "support/open_view.h"
#include "support/served_database.h"

namespace morvex {
namespace {

using testing::TBackend;

// The keys are the records' positions plus 1.
constexpr std::string_view kStreets = R"(encoding windows-1251
field NAME C 20
field FLAT N 4
record Ленина | 1
record Ленина | 17
record Мира | 3
record Мира | 44
record Садовая | 5
record Садовая | 12
record Ёлочная |
record abc | 8
record Abd | 2
record Лесная | 9
record Лермонтова | 30
record Мира | 0
)";

// One database per backend for the whole suite, holding the table twice: "streets" to read,
// "stale" to delete from; and one server over it.
class TBackendEnv {
 public:
  explicit TBackendEnv(TBackend backend) : FDb(backend, MXSERVE_PATH, "inbased") {
    FDb.Folder().Write("streets.dbf", testing::DbfImage(testing::ParseDbfSource(kStreets)));
    const std::string definition =
        FDb.Folder()
            .Write("streets.xml",
                   R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf" )"
                   R"(encoding="windows-1251"/></morvex>)")
            .string();
    for (const char* table : {"streets", "stale"}) FDb.Import(table, definition);
    FServer = FDb.Serve();
  }
  const testing::TServedDatabase& Db() const { return FDb; }
  const testing::TMxserveProcess& Server() const { return *FServer; }
  void Stop() { EXPECT_EQ(FServer->Stop(), 0) << FServer->Stderr(); }

 private:
  testing::TServedDatabase FDb;
  std::unique_ptr<testing::TMxserveProcess> FServer;
};

using TEnvs = testing::TBackendEnvs<TBackendEnv>;
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TEnvs);

// The limits of the chain's levels and their SQL conditions.
constexpr std::string_view kBottomLim =
    R"(<lim><limit class="MX.IntLimit" field="flat" min="1" not-null-meets="1"/></lim>)";
constexpr std::string_view kBottomSql = "(`flat` >= 1)";
constexpr std::string_view kMiddleLim =
    R"(<lim><limit class="MX.IntLimit" field="flat" max="40" not-null-meets="1"/></lim>)";
constexpr std::string_view kMiddleSql = "(`flat` <= 40)";
const std::u16string kTopLim = u"<lim><limit class=\"MX.StrLimit\" field=\"name\" eq=\"а\"/></lim>";
constexpr std::string_view kTopSql =
    "((`name` REGEXP 'а') OR (LOCATE('А', UPPER(name)) > 0) OR "
    "ISNULL(NULLIF(LENGTH(`name`), 0)))";
const std::u16string kSort =
    u"<sort><cmp class=\"MX.IntCmp\" field=\"flat\" order=\"desc\"/></sort>";

// What the client asked of the server, read from the lines it logs for its calls.
struct TCall {
  std::string Type, Order, Lim, Params;  // UTF-8
};

std::string QueryParam(const std::string& query, std::string_view name, bool to_end) {
  const std::string key = "&" + std::string(name) + "=";
  const size_t at = query.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return query.substr(from, to_end ? std::string::npos : query.find('&', from) - from);
}

std::vector<TCall> Calls(const testing::TCaptureLog& log) {
  std::vector<TCall> calls;
  const std::string prefix = Utf8ToWin1251("Вызов \"");
  for (const std::string& line : log.Messages(kLogInfo)) {
    if (line.rfind(prefix, 0) != 0) continue;
    const size_t from = line.find('?'), to = line.rfind('"');
    const std::string query = Win1251ToUtf8(line.substr(from + 1, to - from - 1));
    TCall call;
    call.Type = QueryParam(query, "type-request", false);
    call.Order = QueryParam(query, "order", false);
    call.Lim = QueryParam(query, "lim", true);  // the last parameter; "&" may stand in it
    call.Params = QueryParam(query, "params", true);
    calls.push_back(call);
  }
  return calls;
}

std::vector<TCall> CallsOf(const testing::TCaptureLog& log, std::string_view type) {
  std::vector<TCall> calls;
  for (TCall& c : Calls(log))
    if (c.Type == type) calls.push_back(std::move(c));
  return calls;
}

class InBasedMxserveTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
    Env = &TEnvs::Get(GetParam());
  }

  // top (in-based) over middle (in-based, kMiddleLim) over a remote view of `table` with the
  // limit text `bottom_lim`, whose table fetches pages of 4 records. (A remote view with limits
  // tests them on its records, as any view does, reading them all.)
  TComPtr<IMorvex2> Chain(const std::string& table = "streets", const char* top_attrs = "",
                          std::string_view bottom_lim = kBottomLim) {
    testing::TRemoteDefinition def = testing::DefinitionFor(Env->Server(), table);
    def.GetDataChildren = "<fetch-count>4</fetch-count>";
    TComPtr<IMorvex> view = testing::OpenView(
        std::string("<morvex class=\"MX.Morvex\" lim-and-sort-in-based-mx=\"1\" ") + top_attrs +
        "><based-on><morvex class=\"MX.Morvex\" lim-and-sort-in-based-mx=\"1\">" +
        std::string(kMiddleLim) + "<based-on><morvex class=\"MX.RemoteMorvex\">" + def.Xml() +
        std::string(bottom_lim) + "</morvex></based-on></morvex></based-on></morvex>");
    return Supports<IMorvex2>(view);
  }

  // The names and keys of the listed records, in the view's order ("-" for a position whose
  // record the view does not have).
  static std::vector<std::string> Names(IMorvex* mx) {
    std::vector<std::string> names;
    const TFieldId name = mx->FieldIdByName(u"name");
    for (int32_t i = 0; i < mx->RecordCount(); ++i) {
      std::string text;
      names.push_back(GetFieldValue(mx, mx->RecIdByIdx(i), name, text) ? Win1251ToUtf8(text) : "-");
    }
    return names;
  }
  static std::vector<int32_t> Keys(IMorvex* mx) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < mx->RecordCount(); ++i) {
      int32_t key = 0;
      keys.push_back(mx->GetFieldValue(mx->RecIdByIdx(i), mxfRecName, vtInteger, &key) ? key : 0);
    }
    return keys;
  }
  static std::vector<int32_t> MarkedKeys(IMorvex2* mx) {
    std::vector<int32_t> keys;
    for (int32_t i = 0; i < mx->RecordCount(); ++i) {
      int32_t key = 0;
      const TRecId rec = mx->RecIdByIdx(i);
      if (mx->IsMarked(rec) && mx->GetFieldValue(rec, mxfRecName, vtInteger, &key))
        keys.push_back(key);
    }
    return keys;
  }

  TBackendEnv* Env = nullptr;
};

const std::string kThreeLevels =
    std::string(kBottomSql) + " and " + std::string(kMiddleSql) + " and " + std::string(kTopSql);
const std::string kTwoLevels = std::string(kMiddleSql) + " and " + std::string(kTopSql);

TEST_P(InBasedMxserveTest, TheLimitsOfEveryLevelSelectOnTheServer) {
  TComPtr<IMorvex2> top = Chain();
  // Right after the definition: the bottom's records, which its table's own filter selected.
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 8, 9, 10, 11}));

  testing::TCaptureLog log;
  top->Set_LimXML(kTopLim);
  top->Set_SortXML(kSort);
  const std::vector<TCall> index = CallsOf(log, "GetIndex");
  ASSERT_EQ(index.size(), 2u);
  // The bottom's limits first, then the middle's, then the top's.
  EXPECT_EQ(index[0].Lim, kThreeLevels);
  EXPECT_EQ(index[0].Order, "");
  EXPECT_EQ(index[1].Lim, kThreeLevels);
  EXPECT_EQ(index[1].Order, "flat desc");
  EXPECT_EQ(log.Messages(kLogInfo).back(), Utf8ToWin1251("Получено 7 записей"));
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{11, 2, 6, 10, 5, 3, 1}));
  EXPECT_EQ(top->Get_LimXML(), kTopLim);
  EXPECT_EQ(Names(top.Get()), (std::vector<std::string>{"Лермонтова", "Ленина", "Садовая", "Лесная",
                                                        "Садовая", "Мира", "Ленина"}));
}

// Both texts at once: one fetch hands down the limits of every level with the order, and the
// view ends as after the two calls, which fetch twice.
TEST_P(InBasedMxserveTest, BothTextsAtOnceFetchTheKeysOnce) {
  TComPtr<IMorvex2> top = Chain();
  ASSERT_EQ(top->RecordCount(), 10);
  testing::TCaptureLog log;
  Supports<IMorvexTexts>(top)->SetLimAndSortXML(kTopLim, kSort);
  const std::vector<TCall> index = CallsOf(log, "GetIndex");
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].Lim, kThreeLevels);
  EXPECT_EQ(index[0].Order, "flat desc");
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{11, 2, 6, 10, 5, 3, 1}));
  EXPECT_EQ(top->Get_LimXML(), kTopLim);
  EXPECT_EQ(top->Get_SortXML(), kSort);

  log.Clear();
  Supports<IMorvexTexts>(top)->SetLimAndSortXML(kTopLim, kSort);
  EXPECT_TRUE(Calls(log).empty()) << "the texts held already";
}

// The records are read a page at a time in the top's order: four records a page, each record
// once.
TEST_P(InBasedMxserveTest, ReadsPageThroughTheTopsList) {
  TComPtr<IMorvex2> top = Chain("streets", "", "");
  top->Set_LimXML(kTopLim);
  top->Set_SortXML(kSort);
  testing::TCaptureLog log;
  EXPECT_EQ(Names(top.Get()), (std::vector<std::string>{"Лермонтова", "Ленина", "Садовая", "Лесная",
                                                        "Садовая", "Мира", "Ленина", "Мира"}));
  const std::vector<TCall> calls = Calls(log);
  std::vector<std::string> pages;
  for (const TCall& c : calls) pages.push_back(c.Type + " " + c.Params);
  EXPECT_EQ(pages, (std::vector<std::string>{"GetData 11,2,6,10", "GetData 5,3,1,12"}));
}

// Marked records stay listed through the generated "or" text when the view keeps them, and
// stay marked by their key either way.
TEST_P(InBasedMxserveTest, MarksSurviveTheFetchByKey) {
  struct TCase {
    const char* Name;
    const char* TopAttrs;
    std::string Lim;
    std::vector<int32_t> Keys, ListedMarks;
  } cases[] = {
      // The set limit writes its values ascending.
      {"keep-marked on",
       "",
       std::string(kBottomSql) + " and " + std::string(kMiddleSql) +
           " and ((`id` in (2,11))or((`flat` <= 5)))",
       {11, 2, 5, 3, 9, 1},
       {11, 2}},
      {"keep-marked off",
       "lim-with-marked=\"0\"",
       std::string(kBottomSql) + " and " + std::string(kMiddleSql) + " and (`flat` <= 5)",
       {5, 3, 9, 1},
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TComPtr<IMorvex2> top = Chain("streets", c.TopAttrs);
    top->Set_LimXML(kTopLim);
    top->Set_SortXML(kSort);
    top->ToggleMark(top->RecIdByIdx(0));  // key 11
    top->ToggleMark(top->RecIdByIdx(1));  // key 2
    testing::TCaptureLog log;
    top->Set_LimXML(
        u"<lim><limit class=\"MX.IntLimit\" field=\"flat\" max=\"5\" not-null-meets=\"1\"/></lim>");
    const std::vector<TCall> index = CallsOf(log, "GetIndex");
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].Lim, c.Lim);
    EXPECT_EQ(index[0].Order, "flat desc");
    EXPECT_EQ(Keys(top.Get()), c.Keys);
    EXPECT_EQ(top->MarkedCount(), 2);
    EXPECT_EQ(MarkedKeys(top.Get()), c.ListedMarks);
  }
}

// An empty limit text generates nothing: it is handed down empty, and the server lists every
// record. Keys that the chain's records do not carry (those the bottom's own limits left out)
// hold places the view has no record for; the remote table, finding keys that its own index
// lacks, fetches that index again with its own filter.
TEST_P(InBasedMxserveTest, MarksWithAnEmptyLimitHandDownTheEmptyText) {
  TComPtr<IMorvex2> top = Chain();
  top->Set_LimXML(kTopLim);
  top->ToggleMark(top->RecIdByIdx(0));
  testing::TCaptureLog log;
  top->Set_LimXML(u"");
  const std::vector<TCall> index = CallsOf(log, "GetIndex");
  ASSERT_EQ(index.size(), 2u);
  EXPECT_EQ(index[0].Lim, "");
  EXPECT_EQ(index[1].Lim, kBottomSql);
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 0, 8, 9, 10, 11, 0}));
  EXPECT_EQ(top->MarkedCount(), 1);
  EXPECT_EQ(Names(top.Get()),
            (std::vector<std::string>{"Ленина", "Ленина", "Мира", "Мира", "Садовая", "Садовая", "-",
                                      "abc", "Abd", "Лесная", "Лермонтова", "-"}));
}

// Texts already held fetch nothing; nor does a middle view whose own texts equal those handed
// down to it.
TEST_P(InBasedMxserveTest, UnchangedTextsFetchNothing) {
  TComPtr<IMorvex2> top = Chain();
  top->Set_LimXML(kTopLim);
  top->Set_SortXML(kSort);
  testing::TCaptureLog log;
  top->Set_LimXML(kTopLim);
  top->Set_SortXML(kSort);
  top->Set_LimXML(top->Get_LimXML());
  EXPECT_TRUE(Calls(log).empty());
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{11, 2, 6, 10, 5, 3, 1}));

  TComPtr<IMorvex2> fresh = Chain();
  TComPtr<IMorvex> middle = Supports<IMorvex>(Supports<IMorvexInside>(fresh)->BaseMorvex());
  ASSERT_TRUE(middle);
  log.Clear();
  fresh->Set_LimXML(middle->Get_LimXML());
  EXPECT_TRUE(Calls(log).empty());
  EXPECT_EQ(fresh->Get_LimXML(), u"") << "nothing fetched, nothing stored";
  EXPECT_EQ(fresh->RecordCount(), 10);
}

// A record deleted on the server after the keys were fetched makes the page that holds it come
// back short: the read fails as stale, the view fetches its keys again, with its own texts, and
// reads again.
TEST_P(InBasedMxserveTest, AStaleReadFetchesTheKeysAgain) {
  TComPtr<IMorvex2> top = Chain("stale", "", "");
  top->Set_LimXML(kTopLim);
  top->Set_SortXML(kSort);
  ASSERT_EQ(Keys(top.Get()), (std::vector<int32_t>{11, 2, 6, 10, 5, 3, 1, 12}));
  Env->Db().Exec("DELETE FROM stale WHERE id = 10");

  testing::TCaptureLog log;
  const TRecId first = top->RecIdByIdx(0);
  EXPECT_EQ(VarToWide(top->FieldValue(first, top->FieldIdByName(u"name"))), u"Лермонтова");
  std::vector<std::string> calls;
  for (const TCall& c : Calls(log)) calls.push_back(c.Type + " " + c.Params + c.Lim);
  EXPECT_EQ(calls, (std::vector<std::string>{"GetData 11,2,6,10", "GetIndex " + kTwoLevels}));
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{11, 2, 6, 5, 3, 1, 12}));
  EXPECT_EQ(Names(top.Get()), (std::vector<std::string>{"Лермонтова", "Ленина", "Садовая",
                                                        "Садовая", "Мира", "Ленина", "Мира"}));
}

// The calls of the log as "type lim params".
std::vector<std::string> CallTexts(const testing::TCaptureLog& log) {
  std::vector<std::string> texts;
  for (const TCall& c : Calls(log)) texts.push_back(c.Type + " " + c.Lim + c.Params);
  return texts;
}

// A chain whose bottom chooses no records of its own reads what its selections name and no
// more: opening it fetches the field list alone, a selection its keys, its reads the pages of
// its records. Asking the bottom for its positions fetches the table's index; the records the
// top lists and marks stay its records.
TEST_P(InBasedMxserveTest, ASelectionReadsItsOwnRecordsOnly) {
  testing::TCaptureLog log;
  TComPtr<IMorvex2> top = Chain("streets", "", "");
  EXPECT_EQ(CallTexts(log), std::vector<std::string>{"GetFieldDef "});
  log.Clear();
  Supports<IMorvexTexts>(top)->SetLimAndSortXML(kTopLim, kSort);
  top->ToggleMark(top->RecIdByIdx(1));  // key 2
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{11, 2, 6, 10, 5, 3, 1, 12}));
  EXPECT_EQ(CallTexts(log), std::vector<std::string>{"GetIndex " + kTwoLevels});

  TComPtr<IMorvex> middle = Supports<IMorvex>(Supports<IMorvexInside>(top)->BaseMorvex());
  TComPtr<IMorvex> bottom = Supports<IMorvex>(Supports<IMorvexInside>(middle)->BaseMorvex());
  log.Clear();
  std::vector<int32_t> all = Keys(bottom.Get());
  EXPECT_EQ(all, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(CallTexts(log), std::vector<std::string>{"GetIndex "});
  EXPECT_EQ(Keys(top.Get()), (std::vector<int32_t>{11, 2, 6, 10, 5, 3, 1, 12}));
  EXPECT_EQ(MarkedKeys(top.Get()), std::vector<int32_t>{2});
  EXPECT_EQ(Names(top.Get()), (std::vector<std::string>{"Лермонтова", "Ленина", "Садовая", "Лесная",
                                                        "Садовая", "Мира", "Ленина", "Мира"}));
  // The bottom's record of key 2, found by position, is the one the top marked.
  EXPECT_EQ(top->RecIdByIdx(1), bottom->RecIdByIdx(1));
}

// A find by key asks the server for that key only: through an integer index of a remote view,
// from the view or from a view above it, and for a ruid the table does not hold; a key limit
// handed down is one request for the keys and one page for the record.
TEST_P(InBasedMxserveTest, AFindByKeyIsOneRequest) {
  testing::TRemoteDefinition def = testing::DefinitionFor(Env->Server(), "streets");
  def.GetDataChildren = "<fetch-count>4</fetch-count>";
  const std::string remote = "<morvex class=\"MX.RemoteMorvex\">" + def.Xml() +
                             "<indexes><index class=\"MX.IntIndex\" on-field=\"id\"/></indexes>"
                             "</morvex>";
  testing::TCaptureLog log;
  TComPtr<IMorvex> view = testing::OpenView(remote);
  TComPtr<IMorvex> top =
      testing::OpenView("<morvex class=\"MX.Morvex\" lim-and-sort-in-based-mx=\"1\"><based-on>" +
                        remote + "</based-on></morvex>");
  EXPECT_EQ(CallTexts(log), (std::vector<std::string>{"GetFieldDef ", "GetFieldDef "}));
  const TFieldId id = view->FieldIdByName(u"id");
  struct TCase {
    const char* Name;
    IMorvex* Mx;
    TFieldId Field;
    TVariant Key;
    int32_t Ruid;                   // 0: not found
    std::vector<std::string> Sent;  // the calls
  } cases[] = {
      {"through the index", view.Get(), id, TVariant(5), 5, {"GetIndex (`id` = 5)"}},
      {"a key the server lacks", view.Get(), id, TVariant(99), 0, {"GetIndex (`id` = 99)"}},
      {"a ruid not held",
       view.Get(),
       mxfRecName,
       TVariant(std::string("9")),
       9,
       {"GetIndex (`id` = 9)"}},
      {"a ruid held", view.Get(), mxfRecName, TVariant(std::string("5")), 5, {}},
      {"through the base's index", top.Get(), id, TVariant(7), 7, {"GetIndex (`id` = 7)"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    log.Clear();
    const TRecId rec = c.Mx->RecIdByKey(c.Field, c.Key);
    int32_t ruid = 0;
    if (rec != -2) {
      EXPECT_TRUE(c.Mx->GetFieldValue(rec, mxfRecName, vtInteger, &ruid));
    }
    EXPECT_EQ(ruid, c.Ruid);
    EXPECT_EQ(CallTexts(log), c.Sent);
  }

  log.Clear();
  top->Set_LimXML(u"<lim><limit class=\"MX.IntSetLimit\" field=\"id\" values=\"4\"/></lim>");
  EXPECT_EQ(Names(top.Get()), std::vector<std::string>{"Мира"});
  EXPECT_EQ(CallTexts(log),
            (std::vector<std::string>{"GetIndex ((`id` in (4)) or ISNULL(NULLIF(`id`, 0)))",
                                      "GetData 4"}));
  // The view's positions are the server's order, the record found first among them.
  EXPECT_EQ(Keys(view.Get()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(view->RecIdxById(view->RecIdByKey(id, TVariant(5))), 4);
}

INSTANTIATE_TEST_SUITE_P(Backends, InBasedMxserveTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace morvex
