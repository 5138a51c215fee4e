// The remote table end to end: the library's table and views against mxserve over a real
// SQLite file and, when the test command provides one, the private MariaDB; both clients,
// pages, packed answers, edits and their checksums, the server's refusals and its logins.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/capture_log.h"
#include "support/dbf_writer.h"
#include "support/failure.h"
#include "support/open_view.h"
#include "support/remote_client.h"
#include "support/served_database.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::TRemoteDefinition;

using testing::DefinitionFor;
using testing::TBackend;

// The third record's note holds an apostrophe, quotes and a backslash, characters that SQL and
// JSON-like texts treat specially. The fourth leaves both numbers empty, so that reading them back
// covers NULL.
constexpr std::string_view kStreets = R"(encoding windows-1251
field NAME C 20
field FLAT N 4
field AMOUNT N 10 2
field NOTE C 30
record Ленина | 1 | 99.90 | угол
record Мира | 17 | 820.00 |
record Ёлочная | 3 | 1500.50 | it's "q" \ x
record abc | | | x
record Садовая | 44 | 0.10 | ЛЕНИНА
)";

// The records as the remote table gives them (in key order, keys from 1, the import's "_"
// the deletion mark): numbers in their text forms (the decimal comma of the regional
// settings), a NULL as the empty text.
const std::vector<std::vector<std::string>> kExpected = {
    {"1", "", "Ленина", "1", "99,9", "угол"},
    {"2", "", "Мира", "17", "820", ""},
    {"3", "", "Ёлочная", "3", "1500,5", "it's \"q\" \\ x"},
    {"4", "", "abc", "", "", "x"},
    {"5", "", "Садовая", "44", "0,1", "ЛЕНИНА"},
};
// Seven names against the six values of a kExpected row, because AllValues stops before "crc", the
// last field.
const std::vector<std::string> kFields = {"id", "_", "name", "flat", "amount", "note", "crc"};

// One database with the table "streets" per test, and an mxserve over it.
class TServed {
 public:
  // The definition names the DBF by its bare file name, so both are written into the same folder
  // before the import runs. The users file is only written here; a server heeds it when a test
  // passes it with --users.
  explicit TServed(TBackend backend) : FDb(backend, MXSERVE_PATH, "remote") {
    FDb.Folder().Write("streets.dbf", testing::DbfImage(testing::ParseDbfSource(kStreets)));
    FDb.Import(
        "streets",
        FDb.Folder()
            .Write("streets.xml",
                   R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf" )"
                   R"(encoding="windows-1251"/></morvex>)")
            .string());
    FUsers = FDb.Folder().Write("users.txt", "Иван 12345\n").string();
  }

  // A server over the database; answers of 100 bytes or more go out packed.
  std::unique_ptr<testing::TMxserveProcess> Start(std::vector<std::string> args = {}) {
    // Appended to the caller's options at each start, so that the answers with records are large
    // enough to be packed and a test can look for "bytes deflated" in the log.
    args.insert(args.end(), {"--pack-min", "100"});
    return FDb.Serve(args);
  }
  const std::string& Users() const { return FUsers; }

 private:
  testing::TServedDatabase FDb;
  std::string FUsers;
};

std::vector<std::vector<std::string>> AllValues(IMorvexTable* table) {
  std::vector<std::vector<std::string>> records;
  for (int32_t rec = 0; rec < table->RecordCount(); ++rec) {
    std::vector<std::string>& values = records.emplace_back();
    for (int32_t fld = 0; fld + 1 < table->FieldCount(); ++fld) {  // all but "crc"
      std::string text;
      if (!table->GetFieldValue(rec, fld, vtString, &text)) text = "<none>";
      // The table hands out Windows-1251 bytes, while kExpected is written in UTF-8.
      values.push_back(Win1251ToUtf8(text));
    }
  }
  return records;
}

// Each test gets a database and a server of its own, once per backend. A test that starts another
// server in place of the first must store it in Server, for TearDown to stop it, and make Def
// again.
class RemoteMxserveTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, so Served and Server stay null; TearDown tests Server for
    // that reason.
    if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
    Served = std::make_unique<TServed>(GetParam());
    Server = Served->Start();
    Def = DefinitionFor(*Server);
  }
  void TearDown() override {
    if (Server) {
      // A clean exit of the server is part of every test here; its error output is shown when the
      // exit code is not 0.
      EXPECT_EQ(Server->Stop(), 0) << Server->Stderr();
    }
  }

  // Declared before Server, so it is destroyed after it: the database outlives the process that
  // works on it.
  std::unique_ptr<TServed> Served;
  std::unique_ptr<testing::TMxserveProcess> Server;
  TRemoteDefinition Def;
};

// Two clients, two request methods and several page sizes must give the same five records. With
// pages of 2 or 3 the table needs more than one data request for them.
TEST_P(RemoteMxserveTest, ReadsTheImportedRecordsWithEitherClient) {
  struct TCase {
    const char* Name;
    std::string Settings;
  } cases[] = {
      {"default client, POST, pages of 2", "<fetch-count>2</fetch-count>"},
      {"default client, GET", "<get-request-http>1</get-request-http>"},
      {"alternative client, POST", "<use-synapse-http>1</use-synapse-http>"},
      {"alternative client, GET, pages of 3",
       "<use-synapse-http>1</use-synapse-http><get-request-http>1</get-request-http>"
       "<fetch-count>3</fetch-count>"},
  };
  // The server of SetUp runs without --verbose, and the check of packed answers reads the log.
  // Stopping it here checks its exit code before the pointer is replaced.
  EXPECT_EQ(Server->Stop(), 0);
  Server = Served->Start({"--verbose"});
  Def = DefinitionFor(*Server);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Def.GetDataChildren = c.Settings;
    // The log grows over all the cases. The search below starts at this length, otherwise a packed
    // answer of an earlier case would satisfy a later one.
    const size_t logged = Server->Stderr().size();
    TComPtr<IMorvexTable> table = testing::OpenRemoteTable(Def);
    ASSERT_EQ(table->FieldCount(), static_cast<int32_t>(kFields.size()));
    for (size_t i = 0; i < kFields.size(); ++i)
      EXPECT_EQ(WideToUtf8(table->FieldName(static_cast<int32_t>(i))), kFields[i]);
    EXPECT_EQ(AllValues(table.Get()), kExpected);
    // Either client takes deflated answers, which the larger ones are.
    EXPECT_NE(Server->Stderr().find("bytes deflated", logged), std::string::npos)
        << Server->Stderr();
  }
}

TEST_P(RemoteMxserveTest, WholeTableAndIndexWithData) {
  for (const char* attrs : {"init-all=\"1\"", "fetch-index-and-data=\"1\""}) {
    SCOPED_TRACE(attrs);
    Def.TableAttrs = attrs;
    TComPtr<IMorvexTable> table = testing::OpenRemoteTable(Def);
    EXPECT_EQ(AllValues(table.Get()), kExpected);
  }
}

TEST_P(RemoteMxserveTest, EditsReachTheServerAndChangeTheChecksum) {
  TComPtr<IMorvexTable> table = testing::OpenRemoteTable(Def);
  ASSERT_EQ(AllValues(table.Get()), kExpected);
  int32_t name = -1, note = -1, flat = -1, crc = -1;
  ASSERT_TRUE(table->GetFieldIdx(u"name", name));
  ASSERT_TRUE(table->GetFieldIdx(u"note", note));
  ASSERT_TRUE(table->GetFieldIdx(u"flat", flat));
  ASSERT_TRUE(table->GetFieldIdx(u"crc", crc));
  std::string crc_before;
  ASSERT_TRUE(table->GetFieldValue(1, crc, vtString, &crc_before));

  // Position 1 is the record with key 2. PostChanges answers the position of the record written,
  // so 1 comes back.
  table->EditRec(1);
  table->SetFieldValue(name, TVariant(Utf8ToWin1251("Мира пр.")));
  table->SetFieldValue(note, TVariant(Utf8ToWin1251("кв. \"7\" & 'x' \\ y")));
  EXPECT_EQ(table->PostChanges(), 1);
  // With -2 the edit starts a new record. It lands at position 5, behind the five imported ones at
  // 0 to 4, and the server gives it key 6, read below through field -2.
  table->EditRec(-2);
  table->SetFieldValue(name, TVariant(Utf8ToWin1251("Новая")));
  table->SetFieldValue(flat, TVariant(int32_t{9}));
  EXPECT_EQ(table->PostChanges(), 5);
  std::string key;
  ASSERT_TRUE(table->GetFieldValue(5, -2, vtString, &key));
  EXPECT_EQ(key, "6");

  std::vector<std::vector<std::string>> expected = kExpected;
  expected[1][2] = "Мира пр.";
  expected[1][5] = "кв. \"7\" & 'x' \\ y";
  expected.push_back({"6", "", "Новая", "9", "", ""});
  // A table opened anew has nothing cached, so these values can only come from the server.
  EXPECT_EQ(AllValues(testing::OpenRemoteTable(Def).Get()), expected) << "the server has it";

  // The table itself: its index fetched anew carries the new checksum, which drops the
  // record, so that it is read again.
  TKeyList keys;
  TComPtr<IXmlNode> dbinfo;
  ASSERT_TRUE(Supports<IMorvexRemoteTable>(table)->FetchIndex(u"", u"", keys, dbinfo));
  std::string crc_after;
  ASSERT_TRUE(table->GetFieldValue(1, crc, vtString, &crc_after));
  EXPECT_NE(crc_after, crc_before);
  EXPECT_EQ(AllValues(table.Get()), expected);
}

TEST_P(RemoteMxserveTest, TheServersRefusalsAreFailedCalls) {
  struct TCase {
    const char* Name;
    std::string Table;
    std::u16string Filter;
    int32_t Code;
  } cases[] = {
      {"unknown table", "nosuch", u"", 1},
      {"a condition on an unknown field", "streets", u"(`nosuch` = 1)", 3},
      {"a condition outside the grammar", "streets", u"1; DROP TABLE streets", 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRemoteDefinition def = Def;
    std::string xml = def.Xml();
    // The definition is parsed first so that its table name can be replaced in the node before the
    // table is created from it.
    TComPtr<IXmlNode> node = CreateDOMDocument(xml)->DocumentElement();
    NodeOrDie(node.Get(), "table-name")->SetText(c.Table);
    TComPtr<IMorvexTable> table = Supports<IMorvexTable>(OskanFactory().CreateFromNode(node.Get()));
    // Set before the first call that asks the server, because the filter already travels with the
    // request for the field definitions. That is why FieldCount below meets the refusal of a bad
    // condition.
    Supports<IMorvexRemoteTable>(table)->SetLimAndOrder(c.Filter, u"");
    try {
      table->FieldCount();
      ADD_FAILURE() << "no failure";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Code(), c.Code) << e.MessageUtf8();
      EXPECT_NE(e.Message().find(std::string(u8"Скрипт вернул ошибку:"_w)), std::string::npos);
    }
    // The second call neither throws nor repeats the request's failure: the table now counts no
    // fields.
    EXPECT_EQ(table->FieldCount(), 0) << "offline after the failure";
  }
  // All five records are still there, so the text after the semicolon in the last case was not run
  // as a statement.
  EXPECT_EQ(AllValues(testing::OpenRemoteTable(Def).Get()), kExpected) << "nothing changed";
}

TEST_P(RemoteMxserveTest, ALoginTheServerKnows) {
  std::unique_ptr<testing::TMxserveProcess> restricted =
      Served->Start({"--users", Served->Users()});
  TRemoteDefinition def = DefinitionFor(*restricted);
  // The users file knows the first number for this name and not the second.
  for (const char* sid : {"12345", "12346"}) {
    SCOPED_TRACE(sid);
    def.GetDataChildren = std::string("<aaa enabled=\"1\"><login>") + Utf8ToWin1251("Иван") +
                          "</login><sid>" + sid + "</sid></aaa>";
    // A fresh storage file for each round, so that nothing kept there under the first number can
    // help the second one in.
    testing::TTempFolder storage;
    const std::string file = (storage.Path() / "storage.xml").string();
    ::setenv("MORVEX_STORAGE_FILE", file.c_str(), 1);
    TComPtr<IMorvexTable> table = testing::OpenRemoteTable(def);
    if (std::string(sid) == "12345") {
      EXPECT_EQ(AllValues(table.Get()), kExpected);
    } else {
      // Stays 0 when no exception comes, so a login let in by mistake fails the comparison with 6
      // too.
      int32_t code = 0;
      try {
        table->FieldCount();
      } catch (const EAbort& e) {
        code = e.Code();
      }
      EXPECT_EQ(code, 6);
    }
    ::unsetenv("MORVEX_STORAGE_FILE");
  }
  // This server runs beside the one in the fixture, and TearDown does not know of it.
  EXPECT_EQ(restricted->Stop(), 0) << restricted->Stderr();
}

// Flats are 1, 17, 3, NULL and 44. The limit drops 1 and the NULL, which leaves Мира, Ёлочная and
// Садовая; descending by name, Ё comes last because its Windows-1251 code lies below those of the
// other capitals.
TEST_P(RemoteMxserveTest, ARemoteViewLetsTheServerSelectAndOrder) {
  TComPtr<IMorvex> view = testing::OpenView(
      "<morvex class=\"MX.RemoteMorvex\">" + Def.Xml() +
      R"(<lim><limit class="MX.IntLimit" field="flat" min="2" not-null-meets="1"/></lim>)"
      R"(<sort><cmp class="MX.StrCmp" field="name" order="desc"/></sort></morvex>)");
  std::vector<std::string> names;
  const TFieldId name = view->FieldIdByName(u"name");
  for (int32_t pos = 0; pos < view->RecordCount(); ++pos) {
    std::string text;
    EXPECT_TRUE(GetFieldValue(view.Get(), view->RecIdByIdx(pos), name, text));
    names.push_back(Win1251ToUtf8(text));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Садовая", "Мира", "Ёлочная"}));
}

INSTANTIATE_TEST_SUITE_P(Backends, RemoteMxserveTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           // The backend's name becomes the test's suffix, so it must be unique
                           // and made of letters, digits or underscores, as GoogleTest demands.
                           return testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace morvex
