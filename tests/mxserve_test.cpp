// mxserve as the remote table meets it: a real server process over a real SQLite file and the
// test command's private MariaDB, one table of protocol cases for both, asked over HTTP the
// ways the library's two transports ask (GET with a query, POST with a form body, POST with
// the query in the URL), plus refusals, edits, identity, packing, limits, import, and two
// servers over one database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "morvex/base64.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/version.h"
#include "morvex/xml.h"
#include "record_data.h"
#include "support/backend_envs.h"
#include "support/dbf_writer.h"
#include "support/file_bytes.h"
#include "support/http_client.h"
#include "support/mariadb_test_database.h"
#include "support/mxserve_process.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;
using testing::HttpGet;
using testing::HttpPost;
using testing::TBackend;
using testing::THttpAnswer;
using testing::TMxserveProcess;
using testing::UrlEncode;

// The table both servers serve, twice: "streets" for reading, "edits" for editing.
constexpr std::string_view kStreets = R"(encoding windows-1251
field NAME C 20
field HOUSE C 6
field FLAT N 4
field AMOUNT N 10 2
field NOTE C 30
record Ленина | 2 | 1 | 99.90 | угол
record ленина | 2а | 17 | 820.00 |
record Ёлочная | 1 | 3 | 1500.50 | it's "q" \ x
record Ежевичная | 9 | | |
record abc | 10 | 44 | 2310.75 | x
record Abd | 7/1 | 5 | 0.00 |
record Мира | 101 | 1200 | 1200.00 | Мир
record мира | 3 | 0 | 0.10 | ЛЕНИНА
)";
// The number of record lines in kStreets. An import numbers them from 1, so the tests expect the
// keys 1 to 8 in that order; a record added there changes this number and many expected key lists.
constexpr int kRecords = 8;

// The DBF is named without a folder, so the definition has to be written into the same folder as
// the file; the environment below does so.
constexpr std::string_view kDefinition =
    R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="streets.dbf" encoding="windows-1251"/></morvex>)";

// The logins the restricted server allows.
constexpr std::string_view kUsers = "# login sid\nИван 12345\nadmin -7\n";

// --- Reading the answers -----------------------------------------------------------------

uint32_t Load32(std::string_view b, size_t at) {
  // Reads four bytes, lowest first, by going from the last one down: 01 02 00 00 gives 513. The
  // cast to an unsigned byte keeps values from 0x80 on from spreading their sign into the higher
  // bits. There is no bounds check, so callers have to make sure that four bytes are there.
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + i]);
  return v;
}

// A record data block as readable texts: "1" for NULL, "3:<n>", "6:<ten-thousandths>",
// "256:<text in UTF-8>".
struct TBlock {
  // Names are in UTF-8, and each record has one text for each name, in the same order. When Error
  // is not empty, Records holds only what was read before the fault.
  std::vector<std::string> Names;
  std::vector<std::vector<std::string>> Records;
  std::string Error;
};

// Reads a 32-bit length and that many bytes of comma-separated field names, then the values record
// by record with no marks between records: the number of names tells where one ends. Each early
// return sets Error first and then gives back what has been read so far.
TBlock ReadBlock(std::string_view b) {
  TBlock block;
  if (b.size() < 4) return block.Error = "short block", block;
  uint32_t l = Load32(b, 0);
  if (4 + l > b.size()) return block.Error = "names run past the end", block;
  std::string_view names = b.substr(4, l);
  for (size_t i = 0; i < names.size();) {
    std::string name;
    // A name in quotes may hold commas, and a doubled quote inside it stands for one, so "a""b" is
    // read as a"b. A quote that no second one follows ends the name.
    if (names[i] == '"') {
      for (++i; i < names.size(); ++i) {
        if (names[i] == '"' && (i + 1 >= names.size() || names[i + 1] != '"')) break;
        if (names[i] == '"') ++i;
        name += names[i];
      }
      ++i;
    } else {
      while (i < names.size() && names[i] != ',') name += names[i++];
    }
    // Decoded only after the splitting, which works on the single bytes of Windows-1251.
    block.Names.push_back(Win1251ToUtf8(name));
    if (i < names.size() && names[i] == ',') ++i;
  }
  size_t at = 4 + l;
  while (at + 2 <= b.size()) {
    std::vector<std::string> record;
    for (size_t f = 0; f < block.Names.size(); ++f) {
      if (at + 4 > b.size()) return block.Error = "value runs past the end", block;
      // The code decides how many bytes follow: none for 1, four for 3, eight for 6, and a length
      // with that many bytes for 256. One wrong step here would shift all values after it.
      uint32_t code = Load32(b, at);
      at += 4;
      if (code == 1) {
        record.push_back("1");
      } else if (code == 3 && at + 4 <= b.size()) {
        record.push_back("3:" + std::to_string(static_cast<int32_t>(Load32(b, at))));
        at += 4;
      } else if (code == 6 && at + 8 <= b.size()) {
        // The upper half is widened to 64 bits before the shift, as shifting a 32-bit value by 32
        // is undefined. The number is kept in ten-thousandths: 99.90 arrives as 999000.
        int64_t raw = static_cast<int64_t>(Load32(b, at) | (uint64_t{Load32(b, at + 4)} << 32));
        record.push_back("6:" + std::to_string(raw));
        // The order of the tests matters: the length is read only after the second test has shown
        // that its four bytes are there.
        at += 8;
      } else if (code == 256 && at + 4 <= b.size() && at + 4 + Load32(b, at) <= b.size()) {
        uint32_t n = Load32(b, at);
        record.push_back("256:" + Win1251ToUtf8(b.substr(at + 4, n)));
        at += 4 + n;
      } else {
        // Reached for an unknown code and also for a known one whose bytes are cut off, so the
        // code in the message may well be a valid one.
        return block.Error = "bad value of code " + std::to_string(code), block;
      }
    }
    block.Records.push_back(std::move(record));
  }
  return block;
}

// Keys[i] and Crcs[i] belong to the same record, and the order is that of the answer.
struct TIndex {
  std::vector<int32_t> Keys;
  std::vector<uint32_t> Crcs;
  std::string Error;
};

// The index is a byte of 1 followed by eight bytes for each record, the key and then its checksum,
// so eight records take 65 bytes. A length that does not fit this is reported in Error before any
// pair is read.
TIndex ReadIndex(std::string_view b) {
  TIndex index;
  if (b.empty() || b[0] != 1) return index.Error = "flag byte is not 1", index;
  if ((b.size() - 1) % 8) return index.Error = "trailing bytes", index;
  for (size_t at = 1; at + 8 <= b.size(); at += 8) {
    index.Keys.push_back(static_cast<int32_t>(Load32(b, at)));
    index.Crcs.push_back(Load32(b, at + 4));
  }
  return index;
}

// The body has to name its encoding, or the parser would take the bytes for UTF-8. The check is an
// EXPECT because the fatal ASSERT macros cannot be used in a function that returns a value.
TComPtr<IXmlNode> ParseXml(const THttpAnswer& a) {
  EXPECT_NE(a.Body.find("encoding=\"windows-1251\""), std::string::npos) << a.Body;
  return CreateDOMDocument(a.Body);
}

// Gives 0 whenever the status is not "-ERR", and -1 when the answer says it failed but carries no
// code, so a malformed failure cannot pass for one of the expected codes.
int ErrorCode(const THttpAnswer& a) {
  if (a.XStatus != "-ERR") return 0;
  return NodeAsInt(ParseXml(a).Get(), "//error/code", -1);
}

std::string ErrorMessage(const THttpAnswer& a) {
  return Win1251ToUtf8(NodeAsStr(ParseXml(a).Get(), "//error/message", ""));
}

std::string Decode64(const std::string& text) { return DecodeBase64(text); }

// The values of one field over all records. A name that is not there leaves `at` past the end and
// gives "?" for each record, so the comparison fails readably and nothing is read out of bounds.
std::vector<std::string> Column(const TBlock& block, std::string_view name) {
  std::vector<std::string> values;
  size_t at = 0;
  while (at < block.Names.size() && block.Names[at] != name) ++at;
  for (const auto& r : block.Records) values.push_back(at < r.size() ? r[at] : "?");
  return values;
}

// --- The servers of one backend ----------------------------------------------------------

enum class TWay { Get, PostBody, PostQuery };
// The tests that loop over these ask the same question in each way and expect the same answer.
constexpr TWay kWays[] = {TWay::Get, TWay::PostBody, TWay::PostQuery};
const char* WayName(TWay w) {
  return w == TWay::Get ? "GET" : w == TWay::PostBody ? "POST body" : "POST query";
}

using TQuery = std::vector<std::pair<std::string, std::string>>;  // values UTF-8

// Values are turned into Windows-1251 before they are URL-encoded, because the server reads the
// bytes in that encoding: "Мир" travels as three bytes and not as six. Names are added as they
// are, so they have to be plain ASCII.
std::string Encode(const TQuery& query) {
  std::string text;
  for (const auto& [name, value] : query) {
    if (!text.empty()) text += '&';
    text += name + "=" + UrlEncode(Utf8ToWin1251(value));
  }
  return text;
}

// The script name is put straight after the URL, so the URL has to end with a slash. With
// PostQuery the body is empty and the parameters stand in the URL of a POST request.
THttpAnswer Call(const std::string& url, std::string_view script, const TQuery& query,
                 TWay way = TWay::PostBody) {
  const std::string q = Encode(query), base = url + std::string(script);
  switch (way) {
    case TWay::Get:
      return HttpGet(base + "?" + q);
    case TWay::PostBody:
      return HttpPost(base, q);
    case TWay::PostQuery:
      return HttpPost(base + "?" + q, "");
  }
  return {};
}

// What the tests of one backend work on: a folder with the source files, a database with the
// tables "streets" and "edits" imported from the same DBF, and two servers over it, one without
// limits and one restricted. Tests that change records do so in "edits", so the fixed key lists
// for "streets" hold in whatever order the tests run.
class TBackendEnv {
 public:
  // The order is fixed: the files have to exist before the import reads them, and both tables
  // before the servers start, since the restricted one names "streets" in --tables and would not
  // start without it.
  explicit TBackendEnv(TBackend backend) {
    FFolder.Write("streets.dbf", testing::DbfImage(testing::ParseDbfSource(kStreets)));
    FDefinition = FFolder.Write("streets.xml", kDefinition).string();
    FUsers = FFolder.Write("users.txt", kUsers).string();
    if (backend == TBackend::Sqlite) {
      // Only the path is put together here. The first import creates the database file.
      FDatabase = {"--sqlite", (FFolder.Path() / "data.db").string()};
    } else {
      // Reads the test URL without asking whether there is one, so this environment may be built
      // only when MariaDB is available; SetUp skips the test before it gets here.
      FMaria = std::make_unique<testing::TMariaDbTestDatabase>(*testing::MariaDbTestUrl(), "proto");
      FDatabase = {"--mysql", FMaria->Url()};
    }
    for (const char* table : {"streets", "edits"}) {
      testing::TProgramRun run = Import(table, FDefinition);
      // A constructor cannot use the fatal assertions, so a failed import is thrown, with the
      // program's own message.
      if (run.Status != 0) throw std::runtime_error("import failed: " + run.Err);
    }
    FMain = Start({});
    // Each option serves a test below: packing from 200 bytes on, logins from the users file, the
    // table "edits" left out, three connections at most, idle ones closed after a second, and
    // --verbose for the log that is searched for the login.
    FRestricted =
        Start({"--read-only", "--users", FUsers, "--pack-min", "200", "--tables", "streets",
               "--threads", "1", "--max-connections", "3", "--timeout", "1", "--verbose"});
  }

  // The two database arguments come right after the command, and the definition goes last, behind
  // any extra options.
  testing::TProgramRun Import(const std::string& table, const std::string& definition,
                              std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"import", FDatabase[0], FDatabase[1], "--table", table};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(definition);
    return testing::RunProgram(MXSERVE_PATH, args);
  }

  testing::TProgramRun ImportCsv(const std::string& table, const std::string& csv) {
    return testing::RunProgram(
        MXSERVE_PATH, {"import", FDatabase[0], FDatabase[1], "--table", table, "--csv", csv});
  }

  // One statement (UTF-8) on the database, past the server.
  void Exec(const std::string& sql) {
    // The pointer also tells which backend this is: it is set only for MariaDB, and without it the
    // statement goes to the SQLite file.
    if (FMaria) return FMaria->Exec(sql);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(FDatabase[1].c_str(), &db), SQLITE_OK);
    // The servers have the same file open. Without a waiting time, a lock held at that moment
    // would fail the statement at once; this way it waits for up to ten seconds.
    sqlite3_busy_timeout(db, 10000);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
    // The message is allocated by SQLite and has to be freed by it. After a success it is null,
    // which sqlite3_free accepts.
    sqlite3_free(error);
    sqlite3_close(db);
  }

  // Puts the database in front of the given options, so the tests name only what differs. The
  // caller owns the process.
  std::unique_ptr<TMxserveProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), FDatabase.begin(), FDatabase.end());
    return std::make_unique<TMxserveProcess>(MXSERVE_PATH, args);
  }

  const std::string& Url() const { return FMain->Url(); }
  TMxserveProcess& Restricted() { return *FRestricted; }
  const testing::TTempFolder& Folder() const { return FFolder; }
  const std::vector<std::string>& Database() const { return FDatabase; }
  // Valid only in the MariaDB environment; on SQLite there is no such object to refer to.
  const testing::TMariaDbTestDatabase& Maria() const { return *FMaria; }

  // Stops the servers: each must end well (under the sanitizers: without a report).
  void Stop() {
    for (TMxserveProcess* p : {FMain.get(), FRestricted.get()}) {
      int status = p->Stop();
      EXPECT_EQ(status, 0) << p->Stderr();
    }
  }

 private:
  // The order of the members is the reverse of their destruction: the server processes go first,
  // then the MariaDB database, and the folder with the SQLite file last, so nothing is removed
  // while a server still uses it.
  testing::TTempFolder FFolder;
  std::unique_ptr<testing::TMariaDbTestDatabase> FMaria;
  // Two elements, the option and its value: "--sqlite" with a path or "--mysql" with a URL.
  std::vector<std::string> FDatabase;
  std::string FDefinition, FUsers;
  std::unique_ptr<TMxserveProcess> FMain, FRestricted;
};

using TEnvs = testing::TBackendEnvs<TBackendEnv>;
// The variable exists only so that its initialisation registers the environment before main runs
// the tests. GoogleTest takes ownership of the object, so it is not deleted here.
[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TEnvs);

// Each test runs once for each backend. It asks the unrestricted server through Get and Edit, or
// reads whole answers through Index and Data.
class MxserveTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    // Has to come before the environment is fetched, since building the MariaDB one without a
    // server would fail. A skip here also keeps the test body from running, so the null FEnv is
    // not used.
    if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
    FEnv = &TEnvs::Get(GetParam());
  }

  TBackendEnv& Env() { return *FEnv; }
  const std::string& Url() { return FEnv->Url(); }

  THttpAnswer Get(const TQuery& query, TWay way = TWay::PostBody) {
    return Call(Url(), "getdata.fpsp", query, way);
  }
  THttpAnswer Edit(const TQuery& query) { return Call(Url(), "editdata.fpsp", query); }

  // Asks for the index alone, in the given order and with the given condition; both empty mean all
  // records by key. The order and condition are UTF-8, and the index comes in Base64 within the
  // XML.
  TIndex Index(const std::string& table, const std::string& lim = "",
               const std::string& order = "") {
    THttpAnswer a = Get({{"table-name", table},
                         {"index-ver", "4"},
                         {"type-request", "GetIndex"},
                         {"order", order},
                         {"lim", lim}});
    EXPECT_EQ(a.XStatus, "+OK") << a.Body;
    return ReadIndex(Decode64(NodeAsStr(ParseXml(a).Get(), "/*/index", "")));
  }

  // The keys are a comma-separated list of decimal numbers. Unlike the index, the answer is the
  // bare record block and no XML, so it is read without decoding.
  TBlock Data(const std::string& table, const std::string& keys) {
    THttpAnswer a = Get(
        {{"table-name", table}, {"index-ver", "2"}, {"type-request", "GetData"}, {"params", keys}});
    EXPECT_EQ(a.XStatus, "+OK") << a.Body;
    return ReadBlock(a.Body);
  }

 private:
  TBackendEnv* FEnv = nullptr;
};

std::string BackendName(const ::testing::TestParamInfo<TBackend>& info) {
  return testing::BackendName(info.param);
}

// --- The protocol ------------------------------------------------------------------------

TEST_P(MxserveTest, FieldDefinitions) {
  // The answer must not depend on how the parameters were sent, so the whole check is repeated for
  // each way.
  for (TWay way : kWays) {
    SCOPED_TRACE(WayName(way));
    THttpAnswer a =
        Get({{"table-name", "streets"}, {"type-request", "GetFieldDef"}, {"lim", ""}}, way);
    ASSERT_EQ(a.Status, 200);
    ASSERT_EQ(a.XStatus, "+OK") << a.Body;
    TComPtr<IXmlNode> doc = ParseXml(a);
    std::string fields;
    TXmlNodeList list;
    ASSERT_TRUE(GetNodeList(doc->DocumentElement().Get(), "fields/*", list));
    for (auto& f : list) fields += (fields.empty() ? "" : ",") + f->Text();
    // The five fields of the file come in lower case between the added "id" and "_" in front and
    // the checksum "crc" at the end.
    EXPECT_EQ(fields, "id,_,name,house,flat,amount,note,crc");
    // The table is counted only when the request asks for it.
    EXPECT_EQ(NodeAsInt(doc.Get(), "/*/db-info/rec-count", -1), -1);
    EXPECT_EQ(NodeAsStr(doc.Get(), "/*/db-info/table-name", ""), "streets");
  }
  THttpAnswer all = Get({{"table-name", "streets"},
                         {"type-request", "GetFieldDef"},
                         {"lim", ""},
                         {"rec-count", "1"}});
  // With rec-count in the request the node is there and gives all eight records; in the loop above
  // the default of -1 showed that it was missing.
  EXPECT_EQ(NodeAsInt(ParseXml(all).Get(), "/*/db-info/rec-count", -1), kRecords);
  THttpAnswer a = Get({{"table-name", "streets"},
                       {"type-request", "GetFieldDef"},
                       {"lim", "(`flat` >= 5)"},
                       {"rec-count", "1"}});
  // Records 2, 5, 6 and 7 have a flat of 5 or more. Record 4 has none, and a NULL does not meet a
  // comparison.
  EXPECT_EQ(NodeAsInt(ParseXml(a).Get(), "/*/db-info/rec-count", -1), 4);
}

// Record orders: the library's order of texts (letter case ignored, Ё after Е, Cyrillic after
// Latin), NULL first, ties by the key.
TEST_P(MxserveTest, IndexOrders) {
  // Two cases worth following: for "`name` DESC" the equal names Мира and мира stay as 7, 8,
  // because the added key is ascending whatever the direction of the name; for "house" the values
  // are texts, so 10 and 101 come before 2.
  struct Case {
    const char* Order;
    std::vector<int32_t> Keys;
  } cases[] = {
      {"", {1, 2, 3, 4, 5, 6, 7, 8}},
      {"name", {5, 6, 4, 3, 1, 2, 7, 8}},
      {"name asc", {5, 6, 4, 3, 1, 2, 7, 8}},
      {"`name` DESC", {7, 8, 1, 2, 3, 4, 6, 5}},
      {"flat desc, name", {7, 5, 2, 6, 3, 1, 8, 4}},
      {"amount, id desc", {4, 6, 8, 1, 2, 7, 3, 5}},
      {"house", {3, 5, 7, 1, 2, 8, 6, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Order);
    TIndex index = Index("streets", "", c.Order);
    EXPECT_EQ(index.Error, "");
    EXPECT_EQ(index.Keys, c.Keys);
    // Shows that a checksum was filled in for each record; whether it is the right one is checked
    // against the data in IndexAndDataAgree.
    for (uint32_t crc : index.Crcs) EXPECT_NE(crc, 0u);
  }
}

// The conditions the limits write, with what the limits' own test lets through.
TEST_P(MxserveTest, Conditions) {
  // Some results need a look at the data. For "(`flat` & 5)", 44 shares the bit 4 with 5, while
  // 1200 shares none. For "(not (`flat` <> `id`))", record 4 has a NULL flat, the comparison is
  // then neither true nor false, and `not` lets it through together with 1 and 3. REGEXP and "="
  // heed letter case, so 'ленина' finds only record 2.
  struct Case {
    const char* Lim;
    std::vector<int32_t> Keys;
  } cases[] = {
      {"(`flat` >= 5)", {2, 5, 6, 7}},
      {"(`flat` between 1 and 17)", {1, 2, 3, 6}},
      {"((`flat` between 1 and 3) or ISNULL(NULLIF(`flat`, 0)))", {1, 3, 4, 8}},
      {"(`flat` in (1,3,44))", {1, 3, 5}},
      {"(`flat` & 5)", {1, 2, 3, 5, 6}},
      {"(length(`note`) > 0)", {1, 3, 5, 7, 8}},
      {"(not (length(`note`) > 0))", {2, 4, 6}},
      {"ISNULL(NULLIF(LENGTH(`note`), 0))", {2, 4, 6}},
      {"(`amount` <= 820)", {1, 2, 6, 8}},
      {"(`amount` = 0.1)", {8}},
      {"(`amount` between 99.9 and 1200)", {1, 2, 7}},
      {"(`flat` <> `id`)", {2, 5, 6, 7, 8}},
      {"(not (`flat` <> `id`))", {1, 3, 4}},
      {"((`name` REGEXP 'ЛЕН') OR (LOCATE('ЛЕН', UPPER(name)) > 0))", {1, 2}},
      {"(('ленина' = name))", {2}},
      {"((LOCATE('ЁЛ', UPPER(name)) = 1))", {3}},
      {"(LOCATE('', name) > 0)", {}},
      {"(`name` REGEXP '^[A-Z]')", {6}},
      {"(`name` REGEXP '^м')", {8}},
      {"('it\\'s \"q\" \\\\ x' = note)", {3}},
      {"(LOCATE('МИР', UPPER(note)) > 0)", {7}},
      {"(((LOCATE('МИРА', UPPER(name)) = 1)) OR ((LOCATE('ABC', UPPER(name)) = 1)))", {5, 7, 8}},
      {"((`id` in (4,6))or((`flat` >= 44)))", {4, 5, 6, 7}},
      {"((`flat` >= 1)and((`name` REGEXP 'a') OR (LOCATE('A', UPPER(name)) > 0)))", {5, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Lim);
    TIndex index = Index("streets", c.Lim);
    EXPECT_EQ(index.Keys, c.Keys);
  }
  // Condition and order in one request: the records with a flat of 0 or NULL drop out, and the
  // rest come by name downwards, with Ленина before ленина by key.
  EXPECT_EQ(Index("streets", "(`flat` >= 1)", "name desc").Keys,
            (std::vector<int32_t>{7, 1, 2, 3, 6, 5}));
}

// The records must come in the order of the list, 3, 1, 4, and not in that of the keys. Key 99
// does not exist and is left out without an error, so a client has to match records by their "id"
// and not by position.
TEST_P(MxserveTest, DataByKeysInTheOrderAsked) {
  for (TWay way : kWays) {
    SCOPED_TRACE(WayName(way));
    THttpAnswer a = Get({{"table-name", "streets"},
                         {"index-ver", "2"},
                         {"type-request", "GetData"},
                         {"params", "3,1,99,4"}},
                        way);
    ASSERT_EQ(a.XStatus, "+OK") << a.Body;
    TBlock block = ReadBlock(a.Body);
    ASSERT_EQ(block.Error, "");
    EXPECT_EQ(block.Names, (std::vector<std::string>{"id", "_", "name", "house", "flat", "amount",
                                                     "note", "crc"}));
    ASSERT_EQ(block.Records.size(), 3u);
    // The last value is the checksum, which is compared with the index in another test. The record
    // is taken by value, so the block itself stays whole.
    auto without_crc = [](std::vector<std::string> r) {
      r.pop_back();
      return r;
    };
    // The amount 1500.50 becomes 15005000 ten-thousandths, and the quotes and backslash of the
    // note come back unchanged.
    EXPECT_EQ(without_crc(block.Records[0]),
              (std::vector<std::string>{"3:3", "256:", "256:Ёлочная", "256:1", "3:3", "6:15005000",
                                        "256:it's \"q\" \\ x"}));
    EXPECT_EQ(without_crc(block.Records[1]),
              (std::vector<std::string>{"3:1", "256:", "256:Ленина", "256:2", "3:1", "6:999000",
                                        "256:угол"}));
    // Blank FLAT and AMOUNT cells of the file are NULL, shown as "1", while the blank NOTE is an
    // empty text.
    EXPECT_EQ(
        without_crc(block.Records[2]),
        (std::vector<std::string>{"3:4", "256:", "256:Ежевичная", "256:9", "1", "1", "256:"}));
  }
  // An empty key list is a valid request: the answer has the field names and no records.
  TBlock none = Data("streets", "");
  EXPECT_EQ(none.Error, "");
  EXPECT_EQ(none.Records.size(), 0u);
  EXPECT_EQ(none.Names.size(), 8u);
}

// The checksums of the index are the "crc" values of the records, and differ between records.
TEST_P(MxserveTest, IndexAndDataAgree) {
  THttpAnswer a = Get({{"table-name", "streets"},
                       {"index-ver", "4"},
                       {"type-request", "GetIndexAndData"},
                       {"order", "name"},
                       {"lim", "(`flat` >= 1)"}});
  ASSERT_EQ(a.XStatus, "+OK") << a.Body;
  TComPtr<IXmlNode> doc = ParseXml(a);
  // Six of the eight, since the condition drops record 8 with a flat of 0 and record 4 with none.
  EXPECT_EQ(NodeAsInt(doc.Get(), "/*/get-index/db-info/rec-count", -1), 6);
  TIndex index = ReadIndex(Decode64(NodeAsStr(doc.Get(), "/*/get-index/index", "")));
  TBlock block = ReadBlock(Decode64(NodeAsStr(doc.Get(), "/*/records", "")));
  ASSERT_EQ(block.Error, "");
  EXPECT_EQ(index.Keys, (std::vector<int32_t>{5, 6, 3, 1, 2, 7}));
  // The expected columns are built from the index, so comparing them in order proves two things at
  // once: the records follow the order of the index, and each one carries the checksum that the
  // index gives for its key. The record holds the checksum as a decimal text.
  std::vector<std::string> ids, crcs;
  for (size_t i = 0; i < index.Keys.size(); ++i) {
    ids.push_back("3:" + std::to_string(index.Keys[i]));
    crcs.push_back("256:" + std::to_string(index.Crcs[i]));
  }
  EXPECT_EQ(Column(block, "id"), ids);
  EXPECT_EQ(Column(block, "crc"), crcs);
  // A set drops equal values, so the sizes agree only when no two records share a checksum.
  EXPECT_EQ(std::set<std::string>(crcs.begin(), crcs.end()).size(), crcs.size());

  THttpAnswer all =
      Get({{"table-name", "streets"}, {"index-ver", "2"}, {"type-request", "GetAll"}});
  ASSERT_EQ(all.XStatus, "+OK");
  TBlock whole = ReadBlock(all.Body);
  EXPECT_EQ(whole.Records.size(), static_cast<size_t>(kRecords));
  EXPECT_EQ(Column(whole, "id").front(), "3:1");
  // Position 7 is record 8, whose 0.10 is 1000 ten-thousandths. GetAll without an order gives the
  // records by key.
  EXPECT_EQ(Column(whole, "amount")[7], "6:1000");
}

TEST_P(MxserveTest, Failures) {
  // 100001 keys, all of them the same. The refusal shows that the limit counts the keys as sent
  // and not the distinct ones.
  std::string many = "1";
  for (int i = 0; i < 100000; ++i) many += ",1";
  struct Case {
    const char* Name;
    std::string Script;
    TQuery Query;
    // As the cases show: 1 for an unknown table, 2 for a request with missing or malformed
    // parameters, 3 for a refused condition or order, 4 for a refused assignment, 5 for a key
    // already taken, 7 for a record that does not exist.
    int Code;
  } cases[] = {
      {"unknown table",
       "getdata.fpsp",
       {{"table-name", "nosuch"}, {"type-request", "GetFieldDef"}},
       1},
      {"no table name", "getdata.fpsp", {{"type-request", "GetFieldDef"}}, 2},
      {"unknown request",
       "getdata.fpsp",
       {{"table-name", "streets"}, {"type-request", "DropAll"}},
       2},
      {"index without version",
       "getdata.fpsp",
       {{"table-name", "streets"}, {"type-request", "GetIndex"}},
       2},
      {"bad key",
       "getdata.fpsp",
       {{"table-name", "streets"}, {"type-request", "GetData"}, {"params", "1,x"}},
       2},
      {"too many keys",
       "getdata.fpsp",
       {{"table-name", "streets"}, {"type-request", "GetData"}, {"params", many}},
       2},
      {"refused condition",
       "getdata.fpsp",
       {{"table-name", "streets"}, {"type-request", "GetFieldDef"}, {"lim", "1; SELECT 2"}},
       3},
      {"unknown field in a condition",
       "getdata.fpsp",
       {{"table-name", "streets"}, {"type-request", "GetFieldDef"}, {"lim", "(`street` = 1)"}},
       3},
      {"unknown field in an order",
       "getdata.fpsp",
       {{"table-name", "streets"},
        {"index-ver", "4"},
        {"type-request", "GetIndex"},
        {"order", "street"}},
       3},
      {"refused assignment",
       "editdata.fpsp",
       {{"table-name", "edits"}, {"set-value", "`note`=1;"}},
       4},
      {"crc assigned", "editdata.fpsp", {{"table-name", "edits"}, {"set-value", "`crc`=\"1\""}}, 4},
      {"text for a number",
       "editdata.fpsp",
       {{"table-name", "edits"}, {"set-value", "`flat`=\"много\""}},
       4},
      {"no assignment", "editdata.fpsp", {{"table-name", "edits"}, {"set-value", ""}}, 4},
      {"key taken", "editdata.fpsp", {{"table-name", "edits"}, {"set-value", "`id`=\"1\""}}, 5},
      {"no such record",
       "editdata.fpsp",
       {{"table-name", "edits"}, {"key", "FFFF"}, {"set-value", "`note`=\"x\""}},
       7},
      {"bad hexadecimal key",
       "editdata.fpsp",
       {{"table-name", "edits"}, {"key", "0x1"}, {"set-value", "`note`=\"x\""}},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpAnswer a = Call(Url(), c.Script, c.Query);
    // A failure of a request is still HTTP status 200; it is told by the "-ERR" status and the
    // code in the XML.
    EXPECT_EQ(a.Status, 200);
    EXPECT_EQ(ErrorCode(a), c.Code) << a.Body;
    EXPECT_FALSE(ErrorMessage(a).empty());
  }
  EXPECT_EQ(ErrorMessage(Get({{"table-name", "nosuch"}, {"type-request", "GetFieldDef"}})),
            "Неизвестная таблица \"nosuch\"");
  // Markup, CR, a control character and the one byte that is no Windows-1251 character: the
  // answer parses, and gives the name back but for the control character.
  THttpAnswer odd =
      HttpPost(Url() + "getdata.fpsp", "table-name=%3C%26%3E%0D%01%98x&type-request=GetFieldDef");
  // Compared as Windows-1251 bytes, without the conversion that ErrorMessage makes, because 0x98
  // stands for no character there. The control character comes back as "?", and the escape \x98
  // ends before the x, which is no hexadecimal digit.
  EXPECT_EQ(NodeAsStr(ParseXml(odd).Get(), "//error/message", ""),
            std::string(u8"Неизвестная таблица \""_w) + "<&>\r?\x98x\"");

  THttpAnswer bad = HttpPost(Url() + "getdata.fpsp", "table-name=streets&lim=%ZZ");
  EXPECT_EQ(ErrorCode(bad), 2);
  // A body of 17 MiB. The server has to answer it with a failure the client can read, and not just
  // drop the connection.
  THttpAnswer huge =
      HttpPost(Url() + "getdata.fpsp", "table-name=streets&lim=" + std::string(17 << 20, 'x'));
  EXPECT_EQ(ErrorCode(huge), 2) << huge.Error;
  for (const char* path : {"other.fpsp", "../getdata.fpsp", ""}) {
    SCOPED_TRACE(path);
    THttpAnswer a = HttpGet(Url() + path);
    // Paths other than the two scripts are plain HTTP errors without the protocol's status header,
    // unlike the failures above.
    EXPECT_EQ(a.Status, 404);
    EXPECT_EQ(a.XStatus, "");
  }
}

// Texts that try to leave the grammar change nothing.
TEST_P(MxserveTest, RefusedTextsChangeNothing) {
  // The full answers for both tables put together. They hold the values and the checksums, so a
  // change to any record of either table shows.
  auto snapshot = [&] {
    std::string s;
    for (const char* table : {"streets", "edits"})
      s += Get({{"table-name", table}, {"index-ver", "2"}, {"type-request", "GetAll"}}).Body;
    return s;
  };
  // Taken once before the loop and compared once after it, so an effect of any case is seen even
  // when its answer had the expected code.
  const std::string before = snapshot();
  struct Case {
    const char* Param;
    const char* Text;
    int Code;
  } cases[] = {
      {"lim", "(`flat` = 1); DROP TABLE edits", 3},
      {"lim", "(`flat` = 1); DELETE FROM edits", 3},
      {"lim", "(`flat` = 1) -- '", 3},
      {"lim", "(`flat` = 1) /* */", 3},
      {"lim", "(`flat` = 1) # x", 3},
      {"lim", "(`id` in (SELECT id FROM edits))", 3},
      {"lim", "(`id` = (SELECT MAX(id) FROM edits))", 3},
      {"lim", "(SLEEP(3) = 0)", 3},
      {"lim", "(LOAD_FILE('/etc/passwd') = 1)", 3},
      {"lim", "('x' = name') or ('1' = '1)", 3},
      {"lim", "('x' = name' or 1=1; DROP TABLE edits; --)", 3},
      {"lim", "(`edits`.`id` = 1)", 3},
      {"lim", "(`crc` = 1)", 3},
      {"order", "name; DROP TABLE edits", 3},
      {"order", "(SELECT 1)", 3},
      {"order", "name, SLEEP(3)", 3},
      {"set-value", "`note`=\"x\"; DROP TABLE edits", 4},
      {"set-value", "`note`=\"x\" -- ", 4},
      {"set-value", "`note`=(SELECT name FROM streets)", 4},
      {"set-value", "`note`=\"x\", `streets`.`note`=\"y\"", 4},
      {"set-value", "`note`=\"x\" WHERE 1=1", 4},
      {"set-value", "`note`=\"a\"\" OR \"1\"=\"1", 4},
      {"set-value", "`note`=\"a\\\"", 4},
      {"set-value", "`note`=SLEEP(3)", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Param) + " " + c.Text);
    THttpAnswer a;
    // An assignment goes to the editing script with a key that exists, so the text itself is the
    // only ground for a refusal. The other two parameters go with an index request that is
    // complete in everything else.
    if (std::string_view(c.Param) == "set-value") {
      a = Edit({{"table-name", "edits"}, {"key", "1"}, {"set-value", c.Text}});
    } else {
      a = Get({{"table-name", "edits"},
               {"index-ver", "4"},
               {"type-request", "GetIndex"},
               {c.Param, c.Text}});
    }
    EXPECT_EQ(ErrorCode(a), c.Code) << a.Body;
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_P(MxserveTest, EditsChangeTheRecordAndItsChecksum) {
  const TIndex before = Index("edits");
  // At least and not exactly, because other tests add records to "edits", and the order in which
  // the tests run is not fixed by this one.
  ASSERT_GE(before.Keys.size(), static_cast<size_t>(kRecords));
  THttpAnswer a = Edit({{"table-name", "edits"},
                        {"key", "3"},
                        {"set-value",
                         "`name`=\"Новая \\\"улица\\\" \\\\ 1\", `amount`=\"12,5\", "
                         "`flat`=\"\""}});
  ASSERT_EQ(a.XStatus, "+OK") << a.Body;
  // The answer to an edit is the key of the record as a plain decimal number.
  EXPECT_EQ(a.Body, "3");
  TBlock changed = Data("edits", "3");
  ASSERT_EQ(changed.Records.size(), 1u);
  EXPECT_EQ(Column(changed, "name")[0], "256:Новая \"улица\" \\ 1");
  // 12,5 was written with a comma and is 125000 ten-thousandths. The empty text for `flat` on the
  // next line became NULL.
  EXPECT_EQ(Column(changed, "amount")[0], "6:125000");
  EXPECT_EQ(Column(changed, "flat")[0], "1");
  const TIndex after = Index("edits");
  // The same keys in the same places are needed for the loop below, which compares the checksums
  // by position. It stops the test here if a record came or went.
  ASSERT_EQ(after.Keys, before.Keys);
  for (size_t i = 0; i < after.Keys.size(); ++i) {
    SCOPED_TRACE(after.Keys[i]);
    // Only the edited record may get a new checksum. A client would take any other change as a
    // sign to load that record again.
    if (after.Keys[i] == 3)
      EXPECT_NE(after.Crcs[i], before.Crcs[i]);
    else
      EXPECT_EQ(after.Crcs[i], before.Crcs[i]);
  }
  // Position 2 is key 3, as the index without an order goes by key and starts with 1, 2, 3.
  EXPECT_EQ(Column(changed, "crc")[0], "256:" + std::to_string(after.Crcs[2]));

  // A new record: no key sent, the new key answered; keys in hexadecimal.
  THttpAnswer added =
      Edit({{"table-name", "edits"}, {"set-value", "`name`=\"Вставка\", `flat`=\"7\""}});
  ASSERT_EQ(added.XStatus, "+OK") << added.Body;
  const std::string key = added.Body;
  // The keys up to 8 belong to the imported records, so a new one has to be above them.
  EXPECT_GT(std::stoi(key), kRecords);
  TBlock fresh = Data("edits", key);
  ASSERT_EQ(fresh.Records.size(), 1u);
  EXPECT_EQ(Column(fresh, "name")[0], "256:Вставка");
  EXPECT_EQ(Column(fresh, "flat")[0], "3:7");
  // A number column that the assignment does not name is NULL in a new record.
  EXPECT_EQ(Column(fresh, "amount")[0], "1");
  char hex[16];
  // Edits take the key in hexadecimal but answer it in decimal, so key 10 is sent as "A" and
  // answered as "10". A key below 10 looks the same in both.
  std::snprintf(hex, sizeof hex, "%X", std::stoi(key));
  THttpAnswer again = Edit({{"table-name", "edits"}, {"key", hex}, {"set-value", "`note`=\"Ёж\""}});
  EXPECT_EQ(again.Body, key);
  EXPECT_EQ(Column(Data("edits", key), "note")[0], "256:Ёж");
  // One more than at the start: the edit that sent a key changed the new record and did not add a
  // second one.
  EXPECT_EQ(Index("edits").Keys.size(), before.Keys.size() + 1);
}

// The restricted server: --read-only, --users, --tables, --pack-min 200.
TEST_P(MxserveTest, RestrictedServer) {
  const std::string url = Env().Restricted().Url();
  // The users file gives the sid in decimal and the request in hexadecimal: 0x3039 is 12345.
  const TQuery ivan = {{"login", EncodeBase64(Utf8ToWin1251("Иван"))}, {"sid", "3039"}};
  // Adds the identity to a copy of the query, so the shared queries stay unchanged for the other
  // server.
  auto with = [](TQuery q, const TQuery& more) {
    q.insert(q.end(), more.begin(), more.end());
    return q;
  };
  const TQuery all = {{"table-name", "streets"}, {"index-ver", "2"}, {"type-request", "GetAll"}};
  // The login is Base64 of its Windows-1251 text, the sid hexadecimal; Base64 has "+" and "/".
  struct Case {
    const char* Name;
    TQuery Identity;
    // 6 is the refusal for lack of rights, and 0 means that the answer was no failure. FFFFFFF9 is
    // -7 as a 32-bit number, so it has to match the negative sid in the users file.
    int Code;
  } cases[] = {
      {"no login", {}, 6},
      {"wrong sid", {{"login", EncodeBase64(Utf8ToWin1251("Иван"))}, {"sid", "3038"}}, 6},
      {"login without sid", {{"login", EncodeBase64(Utf8ToWin1251("Иван"))}}, 6},
      {"unknown login", {{"login", EncodeBase64("Ivan")}, {"sid", "3039"}}, 6},
      {"allowed", ivan, 0},
      {"negative sid", {{"login", EncodeBase64("admin")}, {"sid", "FFFFFFF9"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorCode(Call(url, "getdata.fpsp", with(all, c.Identity))), c.Code);
  }
  THttpAnswer edit =
      Call(url, "editdata.fpsp",
           with({{"table-name", "streets"}, {"key", "1"}, {"set-value", "`note`=\"x\""}}, ivan));
  // The login is accepted here, so the 6 comes from --read-only.
  EXPECT_EQ(ErrorCode(edit), 6);
  // A table that --tables leaves out is answered with code 1, the same as one that does not exist.
  EXPECT_EQ(ErrorCode(Call(url, "getdata.fpsp",
                           with({{"table-name", "edits"}, {"type-request", "GetFieldDef"}}, ivan))),
            1);

  // Packed: "PACK", CRC-32 and length of the unpacked bytes, a zlib stream; the same bytes as
  // the plain answer of the other server.
  THttpAnswer packed = Call(url, "getdata.fpsp", with(all, ivan));
  ASSERT_EQ(packed.XStatus, "+OK");
  // The same request to the main server, which needs no login and was started without --pack-min.
  const std::string plain = Call(Url(), "getdata.fpsp", all).Body;
  // Needed before the header is read: Load32 makes no check of its own, and the packed stream
  // starts at byte 12.
  ASSERT_GE(packed.Body.size(), 12u);
  EXPECT_EQ(packed.Body.substr(0, 4), "PACK");
  EXPECT_LT(packed.Body.size(), plain.size());
  // The buffer gets its size from the header, bytes 8 to 11. If the length there were too small,
  // uncompress would fail; if it were too large, the comparison of `size` below would.
  std::string unpacked(Load32(packed.Body, 8), '\0');
  uLongf size = unpacked.size();
  ASSERT_EQ(
      uncompress(reinterpret_cast<Bytef*>(unpacked.data()), &size,
                 reinterpret_cast<const Bytef*>(packed.Body.data() + 12), packed.Body.size() - 12),
      Z_OK);
  EXPECT_EQ(size, unpacked.size());
  // The checksum in bytes 4 to 7 is taken over the unpacked bytes, so a client can check the
  // result of unpacking.
  EXPECT_EQ(Load32(packed.Body, 4),
            crc32(0, reinterpret_cast<const Bytef*>(unpacked.data()), unpacked.size()));
  EXPECT_EQ(unpacked, plain);
  // Failures are never packed; small answers neither.
  THttpAnswer failure = Call(
      url, "getdata.fpsp",
      with(
          {{"table-name", "streets"}, {"type-request", "GetIndex"}, {"lim", std::string(300, '(')}},
          ivan));
  // Reading the code also shows that the answer is plain XML. It is 2 and not 3: the request has
  // no index version, and that is refused before the broken condition is looked at.
  EXPECT_EQ(ErrorCode(failure), 2);

  // The log names the login and hides the sid.
  std::string log = Env().Restricted().Stderr();
  // The login appears decoded and in UTF-8, while the sid is replaced by asterisks. The next line
  // searches the whole log, so the sid may not appear in any other message either.
  EXPECT_NE(log.find("login=\"Иван\" sid=***"), std::string::npos) << log;
  EXPECT_EQ(log.find("3039"), std::string::npos);
}

// Opens a bare TCP connection and sends nothing. Gives the descriptor, which the caller has to
// close, or -1.
int Connect(const std::string& url) {
  size_t colon = url.rfind(':'), slash = url.find('/', colon);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1))));
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closes the connection within `ms` milliseconds.
bool ClosedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  // 0 is a time-out and a negative value an error; neither shows that the server closed the
  // connection.
  if (::poll(&p, 1, ms) <= 0) return false;
  char c;
  // A closed connection is reported as readable: recv then gives 0 for an orderly end and -1 for a
  // reset. If a byte arrives, the server has answered instead of closing.
  return ::recv(fd, &c, 1, 0) <= 0;
}

// The restricted server takes 3 connections at once and closes one idle for a second.
TEST_P(MxserveTest, ConnectionLimitAndTimeOut) {
  const std::string url = Env().Restricted().Url();
  std::vector<int> held;
  // As many as --max-connections allows. They send nothing, so they count as idle from the start.
  for (int i = 0; i < 3; ++i) held.push_back(Connect(url));
  for (int fd : held) ASSERT_GE(fd, 0);
  int extra = Connect(url);
  // The system may complete the handshake before the server turns the connection away, so both a
  // failed connect and a quick close are accepted.
  EXPECT_TRUE(extra < 0 || ClosedWithin(extra, 5000));
  if (extra >= 0) ::close(extra);
  // Idle connections are closed after the time-out.
  for (int fd : held) EXPECT_TRUE(ClosedWithin(fd, 10000));
  for (int fd : held) ::close(fd);
  const TQuery all = {{"table-name", "streets"},
                      {"type-request", "GetFieldDef"},
                      {"login", EncodeBase64("admin")},
                      {"sid", "FFFFFFF9"}};
  // Once the idle connections are gone their places must be free again, or this request would be
  // turned away as well.
  EXPECT_EQ(Call(url, "getdata.fpsp", all).XStatus, "+OK");
}

// A second server over the same database: a client going from one to the other sees one
// table.
TEST_P(MxserveTest, TwoServersOneDatabase) {
  // Starts without options, like the main server, so differences between the two answers can come
  // only from what each knows of the data.
  std::unique_ptr<TMxserveProcess> second = Env().Start({});
  const std::string a = Url(), b = second->Url();
  const TQuery index = {{"table-name", "edits"},
                        {"index-ver", "4"},
                        {"type-request", "GetIndex"},
                        {"order", "name"},
                        {"lim", ""}};
  EXPECT_EQ(Call(a, "getdata.fpsp", index).Body, Call(b, "getdata.fpsp", index).Body);
  // Written through the first server and read through the second. A server that answered from
  // records it had read earlier, without noticing the change, would give the old note.
  ASSERT_EQ(Call(a, "editdata.fpsp",
                 {{"table-name", "edits"}, {"key", "5"}, {"set-value", "`note`=\"с первого\""}})
                .XStatus,
            "+OK");
  const TQuery data = {
      {"table-name", "edits"}, {"index-ver", "2"}, {"type-request", "GetData"}, {"params", "5"}};
  EXPECT_EQ(Column(ReadBlock(Call(b, "getdata.fpsp", data).Body), "note")[0], "256:с первого");
  // The same in the other direction, with a new record: its key comes from the second server, and
  // the first one must find it.
  THttpAnswer added =
      Call(b, "editdata.fpsp", {{"table-name", "edits"}, {"set-value", "`name`=\"со второго\""}});
  ASSERT_EQ(added.XStatus, "+OK");
  const TQuery fresh = {{"table-name", "edits"},
                        {"index-ver", "2"},
                        {"type-request", "GetData"},
                        {"params", added.Body}};
  EXPECT_EQ(Column(ReadBlock(Call(a, "getdata.fpsp", fresh).Body), "name")[0], "256:со второго");
  // The index is asked in the order of names, so both the new record's place and the changed
  // checksums have to agree.
  EXPECT_EQ(Call(a, "getdata.fpsp", index).Body, Call(b, "getdata.fpsp", index).Body);
  EXPECT_EQ(Call(a, "getdata.fpsp", data).Body, Call(b, "getdata.fpsp", data).Body);
  EXPECT_EQ(second->Stop(), 0) << second->Stderr();
}

// Imports run while the main server is serving, and the results are then asked of that server.
TEST_P(MxserveTest, Import) {
  // A table that exists is left alone.
  testing::TProgramRun again =
      Env().Import("streets", (Env().Folder().Path() / "streets.xml").string());
  // The folder still holds the definition the environment used, so the only ground for the failure
  // is the table itself.
  EXPECT_EQ(again.Status, 1);
  EXPECT_NE(again.Err.find("exists already"), std::string::npos) << again.Err;
  // A view with a field named as the key gives the keys; "crc" is left out.
  testing::TDbfLayout layout;
  layout.Encoding = testing::TDbfEncoding::Win1251;
  // The ID values are neither sorted nor equal to the positions, so keys made by counting the
  // records would be seen. One of them is 0, which a database could take as a request for a new
  // key.
  layout.Fields = {{"ID", 'N', 5, 0}, {"CRC", 'N', 5, 0}, {"NAME", 'C', 10, 0}};
  layout.Records = {{"20", "1", "a"}, {"0", "2", "b"}, {"10", "3", "c"}};
  Env().Folder().Write("keyed.dbf", testing::DbfImage(layout));
  std::string definition =
      Env()
          .Folder()
          .Write(
              "keyed.xml",
              R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file="keyed.dbf" encoding="windows-1251"/></morvex>)")
          .string();
  testing::TProgramRun keyed = Env().Import("keyed", definition);
  ASSERT_EQ(keyed.Status, 0) << keyed.Err;
  EXPECT_EQ(keyed.Out, "imported 3 records into keyed\n");
  EXPECT_NE(keyed.Err.find("leaves out the field crc"), std::string::npos);
  // The keys as the view has them, 0 too (not numbered anew as a new record's).
  TIndex index = Index("keyed");
  // The main server was started before this table was made and serves it without a restart. The
  // keys come in their own order and not in that of the file.
  EXPECT_EQ(index.Keys, (std::vector<int32_t>{0, 10, 20}));
  TBlock block = Data("keyed", "20");
  // Here "id" stands among the view's fields, behind "_", and not in front as in a table whose
  // keys the import made. The "crc" at the end is the server's checksum; the column of that name
  // in the file was left out.
  EXPECT_EQ(block.Names, (std::vector<std::string>{"_", "id", "name", "crc"}));
  // Keys that repeat fail the import, and no table is left behind.
  layout.Records = {{"1", "1", "a"}, {"1", "2", "b"}};
  // Overwrites the file that the definition points to, so the same definition now gives the
  // repeated keys.
  Env().Folder().Write("keyed.dbf", testing::DbfImage(layout));
  testing::TProgramRun twice = Env().Import("twice", definition);
  EXPECT_EQ(twice.Status, 1);
  EXPECT_NE(twice.Err.find("distinct integer"), std::string::npos) << twice.Err;
  // Code 1, an unknown table, shows that the failed import took back what it had begun.
  EXPECT_EQ(ErrorCode(Get({{"table-name", "twice"}, {"type-request", "GetFieldDef"}})), 1);
  // A definition that does not open fails with the library's message.
  testing::TProgramRun broken =
      Env().Import("broken", (Env().Folder().Path() / "nosuch.xml").string());
  EXPECT_EQ(broken.Status, 1);
  EXPECT_NE(broken.Err.find("Не могу открыть файл"), std::string::npos) << broken.Err;
}

// A CSV file: UTF-8 text, quoted values, integer and decimal columns told by their values, keys
// from the column "id" as they are, an empty cell NULL in a number column; the field list tells
// each field's kind.
TEST_P(MxserveTest, ImportsACsvFile) {
  // Each row serves a rule: the mark at the start must not become part of the first name, doubled
  // quotes stand for one, a blank line is skipped, a quoted value may run over a line end, and
  // lines may end in CR LF or in LF alone.
  const std::string csv = Env()
                              .Folder()
                              .Write("prices.csv",
                                     "\xEF\xBB\xBFname,id,price,count,code\r\n"
                                     "\"Ёж, \"\"колючий\"\"\",5,1.5,7,007\r\n"
                                     "Мира,0,2,,x\r\n"
                                     "\r\n"
                                     "\"две\nстроки\",-3,,-1,12\n")
                              .string();
  testing::TProgramRun run = Env().ImportCsv("prices", csv);
  ASSERT_EQ(run.Status, 0) << run.Err;
  // Three, although the text has more lines: neither the blank line nor the line end within the
  // quotes makes a record.
  EXPECT_EQ(run.Out, "imported 3 records into prices\n");
  THttpAnswer def = Get({{"table-name", "prices"}, {"type-request", "GetFieldDef"}});
  // The kinds come from the values: `price` holds 1.5, 2 and an empty cell and is decimal, `count`
  // holds 7, an empty cell and -1 and is integer, `code` is text because of the x.
  EXPECT_NE(def.Body.find(R"(<fields><field kind="text">name</field><field kind="integer">id)"
                          R"(</field><field kind="decimal">price</field><field kind="integer">)"
                          R"(count</field><field kind="text">code</field><field kind="text">crc)"
                          R"(</field></fields>)"),
            std::string::npos)
      << def.Body;
  EXPECT_EQ(Index("prices").Keys, (std::vector<int32_t>{-3, 0, 5}));
  TBlock block = Data("prices", "5,0,-3");
  ASSERT_EQ(block.Error, "");
  EXPECT_EQ(Column(block, "name"),
            (std::vector<std::string>{"256:Ёж, \"колючий\"", "256:Мира", "256:две\nстроки"}));
  // 1.5 is 15000 ten-thousandths, 2 is stored as a decimal like the rest of its column, and the
  // empty cell is NULL.
  EXPECT_EQ(Column(block, "price"), (std::vector<std::string>{"6:15000", "6:20000", "1"}));
  EXPECT_EQ(Column(block, "count"), (std::vector<std::string>{"3:7", "1", "3:-1"}));
  // As `code` is a text column, 007 keeps its zeros and 12 stays a text.
  EXPECT_EQ(Column(block, "code"), (std::vector<std::string>{"256:007", "256:x", "256:12"}));
}

// A table that no request can be served from is named when the server starts; one that --tables
// names stops the start.
TEST_P(MxserveTest, TablesWithoutAnIntegerKeyAreNamedAtStart) {
  // Made straight in the database, since an import would give the table a key.
  Env().Exec("CREATE TABLE nokey (name TEXT)");
  std::unique_ptr<TMxserveProcess> server = Env().Start({});
  // Stopped before its messages are read, so that all it had to say is there.
  EXPECT_EQ(server->Stop(), 0);
  EXPECT_NE(server->Stderr().find("mxserve: warning: В таблице \"nokey\" нет целочисленного "
                                  "ключевого поля \"id\"; its requests answer code 1"),
            std::string::npos)
      << server->Stderr();
  // A table that can be served gives no warning.
  EXPECT_EQ(server->Stderr().find("streets"), std::string::npos) << server->Stderr();
  for (const char* tables : {"streets,nokey", "streets,missing"}) {
    SCOPED_TRACE(tables);
    try {
      // A server that does not come up makes Start throw with the program's message. Each list
      // also names a good table, which must not be enough to let the server start.
      Env().Start({"--tables", tables});
      ADD_FAILURE() << "started";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("mxserve: --tables: "), std::string::npos) << e.what();
    }
  }
  // Left in place, it would draw the warning from each server started later over this database.
  Env().Exec("DROP TABLE nokey");
}

// Imports that fail leave no database file behind that they made (and one that was there, as it
// was), whatever stopped them.
TEST(MxserveImportTest, AFailedImportLeavesNoFile) {
  // Needs no backend: each import names an SQLite file of its own in this folder.
  testing::TTempFolder folder;
  // Writes the file while the table of cases is being built and gives its full path for the
  // command line.
  auto file = [&](const char* name, std::string_view text) {
    return folder.Write(name, text).string();
  };
  struct TCase {
    std::vector<std::string> Source;  // --csv FILE or a definition
    const char* Says;
  } cases[] = {
      {{"--csv", file("ragged.csv", "a,b\n1,2\n3\n")},
       "ragged.csv, line 3: 1 values where the header row names 2 fields"},
      {{"--csv", file("open.csv", "a\n\"x\n")},
       "open.csv, line 2: a quoted value that is not closed"},
      {{"--csv", file("after.csv", "a,b\n\"x\"y,1\n")},
       "after.csv, line 2: a closing quote followed by more than a comma"},
      {{"--csv", file("latin1.csv", "a\nok\n\xE9t\xE9\n")},
       "latin1.csv, line 3: the text is not UTF-8"},
      {{"--csv", file("empty.csv", "")}, "empty.csv has no header row"},
      {{"--csv", file("noname.csv", "a,,c\n1,2,3\n")},
       "noname.csv: column 2 of the header row has no name"},
      {{"--csv", file("keys.csv", "id,a\n1,x\n1,y\n")},
       "the field id of the file does not hold a distinct integer in every record"},
      {{"--csv", file("textkey.csv", "id,a\nx,y\n")}, "does not hold a distinct integer"},
      {{"--csv", (folder.Path() / "missing.csv").string()}, "cannot open"},
      {{(folder.Path() / "missing.xml").string()}, "Не могу открыть файл"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Says);
    // The same name for each case, so it must be free again each time; a file left by one case
    // would be found by the checks at the end of that case.
    const std::string db = (folder.Path() / "new.db").string();
    std::vector<std::string> args = {"import", "--sqlite", db, "--table", "t"};
    args.insert(args.end(), c.Source.begin(), c.Source.end());
    testing::TProgramRun run = testing::RunProgram(MXSERVE_PATH, args);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    // The database itself and the files SQLite may keep beside it: the write-ahead log, its shared
    // memory and the rollback journal.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
      EXPECT_FALSE(std::filesystem::exists(db + suffix)) << suffix;
  }
  // A file that was there stays.
  const std::string kept = (folder.Path() / "kept.db").string();
  const std::string good = file("good.csv", "a\n1\n");
  const std::vector<std::string> import = {"import", "--sqlite", kept, "--table",
                                           "t",      "--csv",    good};
  // The first import succeeds and creates the file that the second, failing one has to leave in
  // place.
  EXPECT_EQ(testing::RunProgram(MXSERVE_PATH, import).Status, 0);
  testing::TProgramRun again = testing::RunProgram(MXSERVE_PATH, import);
  EXPECT_EQ(again.Status, 1);
  EXPECT_NE(again.Err.find("exists already"), std::string::npos) << again.Err;
  EXPECT_TRUE(std::filesystem::exists(kept));
  testing::TProgramRun both = testing::RunProgram(
      MXSERVE_PATH, {"import", "--sqlite", kept, "--table", "v", "--csv", good, "def.xml"});
  // 2 stands for a command line that makes no sense, and 1 for an import that was tried and
  // failed.
  EXPECT_EQ(both.Status, 2);
  EXPECT_NE(both.Err.find("not both"), std::string::npos) << both.Err;
}

// Column types beyond what an import makes, in a table the database made itself: integers
// beyond 32 bits, floating point, wide decimals, dates and binary data travel as text.
TEST_P(MxserveTest, ColumnTypes) {
  // The zero is added as a character because it would end a C string literal. The byte 0xFF is я
  // in Windows-1251, so ReadBlock turns it into that letter.
  const std::string raw = std::string("256:") + '\0' + "я";  // the bytes 0 and 255
  std::vector<std::string> expected;
  // Each backend gets the table in its own types, MariaDB with a FLOAT column more, so the
  // expected record is built beside the statement that makes it.
  if (GetParam() == TBackend::Sqlite) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(Env().Database()[1].c_str(), &db), SQLITE_OK);
    const char* sql =
        "CREATE TABLE \"типы\" (id INTEGER PRIMARY KEY, big INTEGER, r REAL, d DECIMAL(10,3), "
        "wide NUMERIC(20,6), day DATE, raw BLOB, t TEXT);"
        "INSERT INTO \"типы\" VALUES (1, 5000000000, 0.1, 1.234, 12.345678, '2024-01-15', "
        "x'00ff', 'Ёж'), (2, NULL, 1e20, -0.5, NULL, NULL, NULL, NULL)";
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
    // The number code holds 32 bits, so 5000000000 goes as text. The money code holds four
    // decimals: 1.234 fits and gives 12340, while a column with six decimals would lose digits and
    // goes as text too.
    expected = {"3:1",           "256:5000000000", "256:0.1", "6:12340",
                "256:12.345678", "256:2024-01-15", raw,       "256:Ёж"};
  } else {
    Env().Maria().Exec(
        "CREATE TABLE `типы` (id INT PRIMARY KEY, big BIGINT, r DOUBLE, f FLOAT, d DECIMAL(10,3), "
        "wide DECIMAL(20,6), day DATE, raw VARBINARY(4), t VARCHAR(10)) CHARSET utf8mb4 "
        "COLLATE utf8mb4_nopad_bin");
    Env().Maria().Exec(
        "INSERT INTO `типы` VALUES (1, 5000000000, 0.1, 0.1, 1.234, 12.345678, '2024-01-15', "
        "x'00ff', 'Ёж'), (2, NULL, 1e20, NULL, -0.5, NULL, NULL, NULL, NULL)");
    expected = {"3:1",           "256:5000000000", "256:0.1", "256:0.1", "6:12340",
                "256:12.345678", "256:2024-01-15", raw,       "256:Ёж"};
  }
  TBlock block = Data("типы", "1,2");
  ASSERT_EQ(block.Error, "");
  ASSERT_EQ(block.Records.size(), 2u);
  std::vector<std::string> first = block.Records[0];
  // Takes off the checksum, which `expected` does not have.
  first.pop_back();
  EXPECT_EQ(first, expected);
  EXPECT_EQ(Column(block, "r")[1], "256:1e+20");
  // -0.5 is -5000 ten-thousandths, which also checks the sign across the two 32-bit halves.
  EXPECT_EQ(Column(block, "d")[1], "6:-5000");
  EXPECT_EQ(Column(block, "big")[1], "1");
  EXPECT_EQ(Index("типы", "", "r desc").Keys, (std::vector<int32_t>{2, 1}));
  // The NULL in record 2 does not meet the comparison, and the number in the condition is itself
  // beyond 32 bits.
  EXPECT_EQ(Index("типы", "(`big` > 4000000000)").Keys, (std::vector<int32_t>{1}));
}

// UPPER folds every letter of the Windows-1251 page as the library's limits fold it.
TEST_P(MxserveTest, UpperFoldsAsTheLibrary) {
  // Gathers each character from 0x41 on that the library's own upper-casing changes, so the test
  // follows the library's table and has no list of letters of its own.
  std::string lower;
  // The counter is an int, because a char could not reach 0x100 and the loop would not end.
  for (int b = 0x41; b < 0x100; ++b) {
    char c = static_cast<char>(b);
    if (AnsiUpperChar(c) != c) lower += c;
  }
  THttpAnswer added =
      Edit({{"table-name", "edits"}, {"set-value", "`note`=\"" + Win1251ToUtf8(lower) + "\""}});
  ASSERT_EQ(added.XStatus, "+OK") << added.Body;
  // The upper-cased text has to be found at position 1 as a whole, so a single letter that the
  // database folds differently loses the match. Letters need no escaping within the quotes.
  const std::string lim =
      "(LOCATE('" + Win1251ToUtf8(AnsiUpperCase(lower)) + "', UPPER(note)) = 1)";
  // The new record and no other: its key is the answer to the edit above.
  EXPECT_EQ(Index("edits", lim).Keys, (std::vector<int32_t>{std::stoi(added.Body)}));
}

// The conditions the library's own limits write select on the server the records that the same
// limits let through in a local view over the file the table was imported from (the key of a
// record being its position in the file plus 1).
TEST_P(MxserveTest, SelectsAsTheLimitsDo) {
  // Each entry goes both ways: into a local view that tests the records itself, and as the text
  // the limit writes into a request to the server. The last entry has two limits side by side,
  // which must both hold.
  const char* limits[] = {
      R"(<limit class="MX.IntLimit" field="flat" min="5" not-null-meets="1"/>)",
      R"(<limit class="MX.IntLimit" field="flat" min="0" max="3"/>)",
      R"(<limit class="MX.IntLimit" field="flat" min="1" max="17" not-null-meets="1"/>)",
      R"(<limit class="MX.IntLimit" field="flat" eq="0" not-null-meets="1"/>)",
      R"(<limit class="MX.CurrencyLimit" field="amount" min="50" max="1300" not-null-meets="1"/>)",
      R"(<limit class="MX.IntSetLimit" field="flat" values="1,3,44" not-null-meets="1"/>)",
      R"(<limit class="MX.HasValueLimit" field="note" non-empty-value="1"/>)",
      R"(<limit class="MX.StrLimit" field="name" eq="лен"/>)",
      R"(<limit class="MX.StrLimit" field="name" eq="Мира" eq-subst="0" ignore-case="0"/>)",
      R"(<limit class="MX.StrLimit" field="name" eq="ЁЛ" eq-subst-pos="1"/>)",
      R"(<limit class="MX.StrLimit" field="name" eq="мира,abc" eq-comma-list="1" eq-subst="0"/>)",
      R"(<limit class="MX.StrLimit" field="name" eq="=~^[A-Z]"/>)",
      R"(<limit class="MX.StrLimit" field="note" eq="it's &quot;q&quot; \ x" eq-subst="0")"
      R"( not-null-meets="1"/>)",
      R"(<limit class="MX.StrLimit" field="note" eq="" not-null-meets="1"/>)",
      R"(<limit class="MX.BooleanLimit" op="or"><limit class="MX.IntLimit" field="flat" eq="44")"
      R"( not-null-meets="1"/><limit class="MX.StrLimit" field="note" eq="угол")"
      R"( not-null-meets="1"/></limit>)",
      R"(<limit class="MX.NotLimit"><limit class="MX.IntLimit" field="flat" min="5")"
      R"( not-null-meets="1"/></limit>)",
      R"(<limit class="MX.NotLimit"><limit class="MX.StrLimit" field="name" eq="лен"/></limit>)",
      R"(<limit class="MX.IntLimit" field="flat" min="1" not-null-meets="1"/>)"
      R"(<limit class="MX.StrLimit" field="name" eq="а" not-null-meets="1"/>)",
  };
  // The full path, because this definition is parsed from a string and has no folder of its own to
  // start from.
  const std::string dbf = (Env().Folder().Path() / "streets.dbf").string();
  for (const char* limit : limits) {
    SCOPED_TRACE(limit);
    TComPtr<IXmlNode> def =
        CreateDOMDocument(
            Utf8ToWin1251(std::string(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" )"
                                      R"(encoding="windows-1251" file=")") +
                          dbf + "\"/><lim>" + limit + "</lim></morvex>"))
            ->DocumentElement();
    TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(def.Get()));
    ASSERT_TRUE(mx);
    std::vector<int32_t> local;
    for (int32_t i = 0; i < mx->RecordCount(); ++i) {
      int32_t ruid = -1;
      mx->GetFieldValue(mx->RecIdByIdx(i), mxfRecName, vtInteger, &ruid);
      // The record's position in the file starts at 0 and the imported keys at 1.
      local.push_back(ruid + 1);
    }
    // The local view gives its records in an order of its own, while the index without an order
    // goes by key.
    std::sort(local.begin(), local.end());
    TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(mx);
    std::string condition;
    for (int32_t i = 0; i < inside->LimCount(); ++i) {
      std::string part =
          Win1251ToUtf8(WideToWin1251(Supports<IMorvexLimit>(inside->Lim(i))->SQLLimit()));
      // A limit may write no condition at all. Joining its empty text would leave an "and" without
      // an operand, which the grammar refuses.
      if (part.empty()) continue;
      condition += (condition.empty() ? "" : " and ") + part;
    }
    // Adds the text that was really sent to the failure message, beside the limit it came from.
    SCOPED_TRACE(condition);
    EXPECT_EQ(Index("streets", condition).Keys, local);
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, MxserveTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb), BackendName);

// --pid-file: the file names the server while it serves and goes when SIGTERM stops it; a
// file that cannot be written, or a link in its place, fails the start.
TEST(MxservePidFileTest, WrittenWhileServingAndRemovedOnStop) {
  // A plain TEST, run once: the pid file does not depend on the backend, so SQLite, which needs no
  // outside server, is enough.
  TBackendEnv& env = TEnvs::Get(TBackend::Sqlite);
  const testing::TTempFolder folder;
  const fs::path pid_file = folder.Path() / "mxserve.pid";
  std::unique_ptr<TMxserveProcess> server = env.Start({"--pid-file", pid_file.string()});
  // The file holds the number and a line end, and is there as soon as Start returns.
  EXPECT_EQ(testing::ReadFileBytes(pid_file.string()), std::to_string(server->Pid()) + "\n");
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
  EXPECT_FALSE(fs::exists(pid_file));

  // The link points to a file with known contents, so writing through it would show at the end of
  // the test.
  const fs::path target = folder.Write("target", "keep");
  fs::create_symlink(target, folder.Path() / "link.pid");
  const struct {
    fs::path File;
    const char* Says;
  } refused[] = {{folder.Path() / "no" / "such.pid", "No such file or directory"},
                 {folder.Path() / "link.pid", "Too many levels of symbolic links"}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.File);
    std::vector<std::string> args = env.Database();
    // Port 0 lets the system choose a free one, so the start cannot fail over a port in use and
    // only the pid file remains as a reason.
    args.insert(args.end(), {"--listen", "127.0.0.1:0", "--pid-file", r.File.string()});
    testing::TProgramRun run = testing::RunProgram(MXSERVE_PATH, args);
    EXPECT_EQ(run.Status, 1);
    EXPECT_NE(run.Err.find("--pid-file: cannot write " + r.File.string() + ": " + r.Says),
              std::string::npos)
        << run.Err;
    // Nothing on stdout: the server gives up before it announces that it is listening.
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_EQ(testing::ReadFileBytes(target.string()), "keep");
}

// The records' checksums are zlib's CRC-32, whatever the length and the bytes.
TEST(MxserveChecksumTest, Crc32IsZlibs) {
  std::string bytes;
  // 7919 is odd, so any 256 steps in a row give each byte value once, and 300 bytes hold them all.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7919 % 256);
  // Lengths on both sides of 8, 16 and 64, where a checksum that works in blocks passes from whole
  // blocks to the remaining bytes, and 0 for no bytes at all.
  for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 300}) {
    SCOPED_TRACE(length);
    const std::string_view piece = std::string_view(bytes).substr(0, length);
    EXPECT_EQ(mxserve::Crc32(piece),
              crc32(0, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(length)));
  }
}

// The command line, without a database to serve.
TEST(MxserveCommandLineTest, BadCommandLines) {
  // All of these are refused for their form alone, so the files they name need not exist.
  struct Case {
    std::vector<std::string> Args;
    const char* Says;
  } cases[] = {
      {{}, "give exactly one of --sqlite and --mysql"},
      {{"--sqlite", "a.db", "--mysql", "mysql://u@h/d"}, "give exactly one"},
      {{"--sqlite", "a.db", "--threads", "0"}, "--threads needs a number of 1 or more"},
      {{"--sqlite", "a.db", "--listen", "8080"}, "--listen needs ADDR:PORT"},
      {{"--sqlite", "a.db", "--key-field", "id"}, "--key-field needs TABLE=FIELD"},
      {{"--sqlite", "a.db", "--frobnicate"}, "unknown option --frobnicate"},
      {{"import", "--sqlite", "a.db", "def.xml"}, "import needs --table NAME"},
      {{"import", "--sqlite", "a.db", "--table", "t"}, "import needs exactly one DEFINITION.xml"},
      {{"import", "--sqlite", "a.db", "--table", "t", "--read-only", "d.xml"},
       "not an option of import"},
      {{"import", "--sqlite", "a.db", "--table", "t", "--pid-file", "p", "d.xml"},
       "not an option of import"},
      {{"--sqlite", "a.db", "--pid-file="}, "--pid-file needs a file name"},
      {{"--sqlite", "a.db", "--version=1"}, "--version takes no value"},
      {{"--sqlite", "a.db", "--", "-h"}, "unexpected argument \"-h\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Says);
    testing::TProgramRun run = testing::RunProgram(MXSERVE_PATH, c.Args);
    // A bad command line ends with 2 and shows the usage; the runs at the end have a proper form
    // but cannot be carried out, and end with 1.
    EXPECT_EQ(run.Status, 2);
    EXPECT_NE(run.Err.find(c.Says), std::string::npos) << run.Err;
    EXPECT_NE(run.Err.find("usage: mxserve"), std::string::npos);
  }
  // Help and the version, alone or among other arguments, go to stdout and end well.
  const std::vector<std::string> asks[] = {
      {"--help"},       {"-h"},
      {"import", "-h"}, {"--sqlite", "/nonexistent/x.db", "--help"},
      {"--version"},    {"--threads", "2", "--version"}};
  for (const std::vector<std::string>& args : asks) {
    // The option that asks stands last in each list, so it names the case and also tells which
    // output to expect.
    SCOPED_TRACE(args.back());
    testing::TProgramRun run = testing::RunProgram(MXSERVE_PATH, args);
    // The database named beside --help does not exist, and the run still ends well, so the
    // question is answered before anything is opened.
    EXPECT_EQ(run.Status, 0) << run.Err;
    EXPECT_EQ(run.Err, "");
    if (args.back() == "--version")
      EXPECT_EQ(run.Out, std::string("mxserve ") + MorvexVersion() + "\n");
    else
      EXPECT_EQ(run.Out.rfind("usage: mxserve", 0), 0u) << run.Out;
  }
  testing::TProgramRun bad_url = testing::RunProgram(MXSERVE_PATH, {"--mysql", "mysql://nobody"});
  EXPECT_EQ(bad_url.Status, 1);
  EXPECT_NE(bad_url.Err.find("expected mysql://USER"), std::string::npos) << bad_url.Err;
  testing::TProgramRun missing =
      testing::RunProgram(MXSERVE_PATH, {"--sqlite", "/nonexistent/x.db"});
  // The same path without --help: now the database is opened, and the run fails.
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Err.find("cannot open /nonexistent/x.db"), std::string::npos) << missing.Err;
}

}  // namespace
}  // namespace morvex
