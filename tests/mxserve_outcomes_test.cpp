// What mxserve answers when the database fails in the ways a cluster fails: a deadlock or a
// conflict made again up to the retries (then code 9), a lock waited for too long (9), a
// connection lost before an edit's commit (made again) or at it (11, but for an insert whose
// request id tells), a database that cannot be reached (10); request ids of inserts answered
// with the first key, on both databases and from threads at once; GET /health, also while
// every worker waits on the database; several addresses to fail over between.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connection_pool.h"
#include "protocol.h"
#include "request_ids.h"
#include "sqlite_database.h"
#include "support/fault_proxy.h"
#include "support/http_client.h"
#include "support/mariadb_test_database.h"
#include "support/served_database.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

using namespace std::chrono_literals;
using testing::HttpGet;
using testing::HttpPost;
using testing::TBackend;
using testing::UrlEncode;

// --- The protocol over a SQLite database whose calls fail as planned ---------------------

// The body of a successful answer, collected.
class TBodySink final : public mxserve::TAnswerSink {
 public:
  // Clearing here lets one sink serve several Handle calls: Body then holds only what was written
  // since the latest Begin.
  void Begin(std::string_view, bool) override { Body.clear(); }
  void Write(std::string_view bytes) override { Body += bytes; }
  bool Sent() const override { return false; }
  std::string Body;
};

// Meet turns each value into the exception thrown in place of the planned call. Conflict, Waited
// and NotReady are kinds of EDatabaseBusy; Lost and LostAfterCommit throw the same EConnectionLost
// and differ only in whether the call was made first.
enum class TFault { Conflict, Waited, NotReady, Lost, LostAfterCommit, Unreachable };

// Where a fault strikes ("Open", "Update", "Insert" or "Commit"), how and how often.
struct TFaultAt {
  // Compared as plain text with the name that the wrapper or the factory passes to Meet, so the
  // spelling must match exactly or the fault never strikes.
  std::string At;
  TFault Fault = TFault::Conflict;
  // How many calls fail in a row, counted from the first; later ones go through. Zero plans no
  // fault, which is what a fresh TFaultPlan holds while a test sets things up.
  int Times = 0;
};

// A fault as planned, and the calls counted.
struct TFaultPlan : TFaultAt {
  // Counts failed calls as well as completed ones, under the same names as At. Neither this map
  // nor Times is guarded by a lock, so the plan is for requests handled one at a time.
  std::map<std::string, int> Calls;

  // Counts the call; throws when the plan says so. `done` makes the call itself first.
  void Meet(const std::string& at, const std::function<void()>& done = {}) {
    // Counted before the fault is chosen, so tries that throw are included: with Times = 2 at
    // Update, calls 1 and 2 throw, call 3 goes through and the count is 3.
    ++Calls[at];
    if (at != At || Times <= 0) {
      if (done) done();
      return;
    }
    // Must come before the switch, since every case leaves by throwing.
    --Times;
    switch (Fault) {
      case TFault::Conflict:
        throw mxserve::EDatabaseBusy(mxserve::EDatabaseBusy::TKind::Conflict, "Deadlock found");
      case TFault::Waited:
        throw mxserve::EDatabaseBusy(mxserve::EDatabaseBusy::TKind::Waited, "Lock wait timeout");
      case TFault::NotReady:
        throw mxserve::EDatabaseBusy(mxserve::EDatabaseBusy::TKind::NotReady, "WSREP not ready");
      case TFault::Lost:
        throw mxserve::EConnectionLost("Lost connection to server during query");
      case TFault::LostAfterCommit:
        // The real call is made before the exception, so after a commit the change is in the file
        // although the caller is told that the connection is lost. The other faults throw without
        // making the call.
        if (done) done();
        throw mxserve::EConnectionLost("Lost connection to server during query");
      case TFault::Unreachable:
        throw mxserve::EDatabaseUnreachable("Can't connect to server");
    }
  }
};

// Passes every call on to the database it owns; just Update, Insert and Commit go through the plan
// first. The plan is held by reference and shared by all connections of one factory, so a count of
// faults runs on when a try is made again over another connection. It must outlive them all.
class TFaultyDatabase : public mxserve::IDatabase {
 public:
  TFaultyDatabase(std::unique_ptr<mxserve::IDatabase> db, TFaultPlan& plan)
      : FDb(std::move(db)), FPlan(plan) {}
  std::vector<std::string> TableNames(bool v) override { return FDb->TableNames(v); }
  bool FindTable(std::string_view n, std::string_view k, mxserve::TTableSchema& s) override {
    return FDb->FindTable(n, k, s);
  }
  void Select(const mxserve::TTableSchema& s, const mxserve::TSqlNode* w,
              const std::vector<mxserve::TOrderItem>& o, const mxserve::TRowSink& r) override {
    FDb->Select(s, w, o, r);
  }
  void SelectKeys(const mxserve::TTableSchema& s, const std::vector<int64_t>& k,
                  const mxserve::TRowSink& r) override {
    FDb->SelectKeys(s, k, r);
  }
  int64_t Count(const mxserve::TTableSchema& s, const mxserve::TSqlNode* w) override {
    return FDb->Count(s, w);
  }
  void LockRecord(const mxserve::TTableSchema& s, int64_t k, const mxserve::TRowSink& r) override {
    FDb->LockRecord(s, k, r);
  }
  bool Update(const mxserve::TTableSchema& s, int64_t k, const std::vector<int>& c,
              const std::vector<mxserve::TParam>& v) override {
    bool found = false;
    // The lambda carries the result out by reference. When the plan throws, the return below is
    // not reached, even if the update itself was made.
    FPlan.Meet("Update", [&] { found = FDb->Update(s, k, c, v); });
    return found;
  }
  int64_t Insert(const mxserve::TTableSchema& s, const std::vector<int>& c,
                 const std::vector<mxserve::TParam>& v) override {
    int64_t key = 0;
    FPlan.Meet("Insert", [&] { key = FDb->Insert(s, c, v); });
    return key;
  }
  bool TableExists(std::string_view n) override { return FDb->TableExists(n); }
  void CreateTable(const mxserve::TTableSchema& s) override { FDb->CreateTable(s); }
  void DropTable(const mxserve::TTableSchema& s) override { FDb->DropTable(s); }
  void Begin() override { FDb->Begin(); }
  void Commit() override {
    // With a fault other than LostAfterCommit the real commit is not made, and the transaction
    // begun in FDb stays open until it is rolled back or the connection closes. That is why record
    // 1 still reads "1a" after six failed commits.
    FPlan.Meet("Commit", [&] { FDb->Commit(); });
  }
  void Rollback() override { FDb->Rollback(); }
  size_t MaxParams() const override { return FDb->MaxParams(); }
  void Run(const std::string& sql, const std::vector<mxserve::TParam>& p,
           const std::vector<mxserve::TColumnKind>& c, const mxserve::TRowSink& r) override {
    FDb->Run(sql, p, c, r);
  }
  std::string Unready() override { return FDb->Unready(); }
  void BeginRequest(unsigned s) override { FDb->BeginRequest(s); }
  void Interrupt() override { FDb->Interrupt(); }

 private:
  std::unique_ptr<mxserve::IDatabase> FDb;
  TFaultPlan& FPlan;
};

// Wraps each real connection in a TFaultyDatabase that shares one plan, so faults can strike both
// while connecting and in calls made later.
class TFaultyFactory : public mxserve::IDatabaseFactory {
 public:
  TFaultyFactory(std::unique_ptr<mxserve::IDatabaseFactory> real, TFaultPlan& plan)
      : FReal(std::move(real)), FPlan(plan) {}
  std::unique_ptr<mxserve::IDatabase> Open() override {
    // Met before the real Open, with no call to make, so a planned failure leaves no connection
    // behind. Calls["Open"] therefore counts the connections asked for, not those obtained.
    FPlan.Meet("Open");
    return std::make_unique<TFaultyDatabase>(FReal->Open(), FPlan);
  }
  std::string Describe() const override { return "faulty"; }

 private:
  std::unique_ptr<mxserve::IDatabaseFactory> FReal;
  TFaultPlan& FPlan;
};

// A SQLite file in `folder` with the table streets (id, house) and the rows `values` gives.
std::string StreetsFile(const testing::TTempFolder& folder, const std::string& values) {
  const std::string file = (folder.Path() / "t.db").string();
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // INTEGER PRIMARY KEY makes id the rowid, so an insert without an id takes the largest one plus
  // one: with records 1 to 3 in place the new record is 4. `values` is the list in SQL form, such
  // as (1, '1a'), (2, '2').
  const std::string sql =
      "CREATE TABLE streets (id INTEGER PRIMARY KEY, house TEXT); INSERT INTO streets VALUES " +
      values;
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return file;
}

// Reads over a connection of its own, so it sees only what was committed, whatever the pool's
// connections still hold open. The answer "?" means that there is no such record.
std::string HouseOf(const std::string& file, int key) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  std::string house = "?";
  sqlite3_prepare_v2(db, ("SELECT house FROM streets WHERE id = " + std::to_string(key)).c_str(),
                     -1, &st, nullptr);
  // The text belongs to the statement, so it is copied into `house` before the statement is
  // finalized.
  if (sqlite3_step(st) == SQLITE_ROW)
    house = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return house;
}

TEST(MxserveOutcomesTest, FailuresOfTheDatabaseMadeAgainOrAnsweredByTheirCodes) {
  // Six calls in the table below mean a first try and five retries; nine planned faults are more
  // than those tries use up, so every one fails. A lost connection gets one more try only: two
  // losses give code 10 after two calls.
  struct TCase {
    const char* Name;
    const char* Request;  // the parameters after table-name
    TFaultAt Plan;
    int Code;
    const char* House;  // what record 1 (or the new record, for an insert) holds after
    // Tells a request made again from one given up at once, which the code alone cannot: code 9
    // comes after six commits for a conflict but after one update for a lock waited for.
    int Calls;          // calls of the planned method
  };
  const std::string update = "key=1&set-value=" + UrlEncode("`house`=\"new\"");
  const std::string insert = "set-value=" + UrlEncode("`house`=\"new\"");
  // The same insert as above but for the id, so the two cases lost at the commit differ in nothing
  // else: 11 without the id, the key of the record with it.
  const std::string insert_id = "request-id=r-1&" + insert;
  const TCase cases[] = {
      {"a conflict twice, then done", update.c_str(), {"Update", TFault::Conflict, 2}, 0, "new", 3},
      {"a conflict at every commit", update.c_str(), {"Commit", TFault::Conflict, 9}, 9, "1a", 6},
      {"a lock waited for too long: not made again",
       update.c_str(),
       {"Update", TFault::Waited, 1},
       9,
       "1a",
       1},
      {"a node not ready, then another connection",
       update.c_str(),
       {"Update", TFault::NotReady, 1},
       0,
       "new",
       2},
      {"lost before the commit: made again",
       update.c_str(),
       {"Update", TFault::Lost, 1},
       0,
       "new",
       2},
      {"lost twice: unreachable", update.c_str(), {"Update", TFault::Lost, 2}, 10, "1a", 2},
      {"lost at the commit of an update: unknown",
       update.c_str(),
       {"Commit", TFault::LostAfterCommit, 1},
       11,
       "new",
       1},
      {"lost at the commit of an insert: unknown",
       insert.c_str(),
       {"Commit", TFault::LostAfterCommit, 1},
       11,
       "new",
       1},
      {"lost at the commit of an insert with a request id: its key",
       insert_id.c_str(),
       {"Commit", TFault::LostAfterCommit, 1},
       0,
       "new",
       2},
      {"no connection to be made", update.c_str(), {"Open", TFault::Unreachable, 1}, 10, "1a", 1},
      {"every node not ready", update.c_str(), {"Open", TFault::NotReady, 9}, 9, "1a", 6},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    testing::TTempFolder folder;
    const std::string file = StreetsFile(folder, "(1, '1a'), (2, '2'), (3, '3')");
    TFaultPlan plan;
    TFaultyFactory factory(mxserve::MakeSqliteFactory(file, false, false), plan);
    // Declared after the folder, the plan and the factory, and so destroyed before them: the
    // pool's connections refer to the plan and keep the file open.
    mxserve::TConnectionPool pool(factory, 2);
    mxserve::TRequestIds ids(3600);
    {
      // Prepare runs while the plan is still empty, so no fault can hit the setup. The inner block
      // ends the lease, because a connection still on lease would not be idle when DiscardIdle is
      // called.
      mxserve::TConnectionPool::TLease first = pool.Acquire();
      ids.Prepare(*first);
    }
    // Every request opens its connection, so that a fault at Open meets it.
    pool.DiscardIdle();
    mxserve::TServeSettings settings;
    // Keeps the cases that go through all five retries short.
    settings.RetryPauseMs = 1;
    settings.RequestIds = &ids;
    mxserve::TProtocol protocol(settings, pool);
    // Drops the calls made by the setup, such as its Open; otherwise the case that expects one
    // Open would count two.
    plan.Calls.clear();
    // Assigns only the TFaultAt part of the plan and leaves Calls as it is. From here on the
    // faults are armed.
    static_cast<TFaultAt&>(plan) = c.Plan;
    mxserve::TParams params;
    ASSERT_TRUE(mxserve::ParseFormData("table-name=streets&" + std::string(c.Request), params));
    TBodySink sink;
    const mxserve::TAnswer answer = protocol.Handle(mxserve::kEditDataScript, params, {}, sink);
    EXPECT_EQ(answer.Code, c.Code) << answer.Error;
    EXPECT_EQ(plan.Calls[c.Plan.At], c.Calls);
    // An update is known by its request beginning with "key=", so a new update case must put that
    // parameter first. A request beginning with "request-id=" counts as an insert.
    const bool added = std::string(c.Request).rfind("key=", 0) != 0;
    // An insert is looked for as record 4, the first free key after the three rows. For an insert,
    // "1a" in the table would mean that nothing was added, hence the "?".
    EXPECT_EQ(HouseOf(file, added ? 4 : 1), added && std::string(c.House) == "1a" ? "?" : c.House);
    // The file starts with three records, so one insert makes record 4 and only a second one could
    // make record 5. This catches a try made again after a commit that had in fact succeeded.
    EXPECT_EQ(HouseOf(file, 5), "?") << "an insert written twice";
    if (c.Code == 0) {
      EXPECT_EQ(sink.Body, added ? "4" : "1");
    }
  }
}

TEST(MxserveOutcomesTest, AnOrdinaryFailureKeepsTheConnection) {
  testing::TTempFolder folder;
  const std::string file = StreetsFile(folder, "(1, '1a')");
  TFaultPlan plan;
  TFaultyFactory factory(mxserve::MakeSqliteFactory(file, false, false), plan);
  // With room for a single connection both requests have to use the same one, unless the failure
  // makes the pool drop it; Open would then be met twice.
  mxserve::TConnectionPool pool(factory, 1);
  mxserve::TServeSettings settings;
  mxserve::TProtocol protocol(settings, pool);
  mxserve::TParams duplicate, fine;
  // Key 1 is already taken, so SQLite refuses the insert on the primary key. This is an error of
  // the request, not of the connection.
  ASSERT_TRUE(mxserve::ParseFormData(
      "table-name=streets&set-value=" + UrlEncode("`id`=\"1\", `house`=\"x\""), duplicate));
  ASSERT_TRUE(mxserve::ParseFormData(
      "table-name=streets&key=1&set-value=" + UrlEncode("`house`=\"y\""), fine));
  TBodySink sink;
  EXPECT_EQ(protocol.Handle(mxserve::kEditDataScript, duplicate, {}, sink).Code, 5);
  EXPECT_EQ(protocol.Handle(mxserve::kEditDataScript, fine, {}, sink).Code, 0);
  EXPECT_EQ(plan.Calls["Open"], 1);
  EXPECT_EQ(HouseOf(file, 1), "y");
}

// --- A running mxserve over each database ---------------------------------------------------

testing::TDbfLayout Streets() {
  testing::TDbfLayout layout;
  layout.Fields = {{"street", 'C', 20}, {"house", 'C', 8}};
  // Every record has the house "1a", so counts of the other words the tests write start from zero.
  for (int i = 0; i < 20; ++i) layout.Records.push_back({"Main " + std::to_string(i), "1a"});
  return layout;
}

// Returns the key as text, or "-ERR" when the server refuses. The body of a refusal goes to
// `error`, which a success empties so that no earlier text remains. An empty id leaves the
// request-id parameter out altogether.
std::string Insert(const std::string& url, const std::string& table, const std::string& id,
                   const std::string& house, std::string* error = nullptr) {
  const testing::THttpAnswer a =
      HttpPost(url + "editdata.fpsp", "table-name=" + table +
                                          (id.empty() ? "" : "&request-id=" + UrlEncode(id)) +
                                          "&set-value=" + UrlEncode("`house`=\"" + house + "\""));
  if (error) *error = a.XStatus == "+OK" ? "" : a.Body;
  return a.XStatus == "+OK" ? a.Body : "-ERR";
}

// The number of records whose house is `house`.
int Count(const testing::TMxserveProcess& server, const std::string& house) {
  const testing::THttpAnswer a =
      HttpPost(server.Url() + "getdata.fpsp",
               "table-name=streets&type-request=GetFieldDef&rec-count=1&lim=" +
                   UrlEncode("`house` = '" + house + "'"));
  const size_t at = a.Body.find("<rec-count>");
  // The 11 skips "<rec-count>" itself, and atoi stops at the next character that is no digit:
  // "<rec-count>2<" gives 2. Without the tag the result is -1, which cannot be taken for a count
  // of zero.
  return at == std::string::npos ? -1 : std::atoi(a.Body.c_str() + at + 11);
}

class MxserveRequestIdTest : public ::testing::TestWithParam<TBackend> {};

TEST_P(MxserveRequestIdTest, AnInsertSentAgainIsAnsweredWithTheFirstKey) {
  if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
  testing::TServedDatabase served(GetParam(), MXSERVE_PATH, "reqid");
  served.ImportRecords("streets", Streets());
  // A second table, for sending an id already used for streets with an insert into another table.
  served.ImportRecords("other", Streets());
  // Eight threads let the eight racing inserts be handled at once. Ids are kept for a second only
  // so that the test can outwait it; the steps before the long sleep rely on abc-1 still being
  // known.
  std::unique_ptr<testing::TMxserveProcess> server =
      served.Serve({"--threads", "8", "--request-ids-kept", "1"});
  const std::string& url = server->Url();

  const std::string first = Insert(url, "streets", "abc-1", "once");
  EXPECT_EQ(Insert(url, "streets", "abc-1", "once"), first);
  EXPECT_EQ(Count(*server, "once"), 1);
  // Without an id every insert is a record of its own.
  EXPECT_NE(Insert(url, "streets", "", "twice"), Insert(url, "streets", "", "twice"));

  // Eight threads send one id at once: one record, one key for all.
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  // Each thread takes its own copy of i and writes only its own element of keys, which is not
  // resized meanwhile, so no lock is needed; the keys are read after all have been joined.
  for (size_t i = 0; i < keys.size(); ++i)
    threads.emplace_back([&, i] { keys[i] = Insert(url, "streets", "same-id", "racing"); });
  for (std::thread& t : threads) t.join();
  for (const std::string& key : keys) EXPECT_EQ(key, keys[0]);
  // Equal answers alone would also be seen if all eight inserts had failed.
  EXPECT_NE(keys[0], "-ERR");
  EXPECT_EQ(Count(*server, "racing"), 1);

  std::string error;
  // An id belongs to the insert it was first sent with: for another table it is refused with code
  // 2 rather than answered with a key from streets.
  EXPECT_EQ(Insert(url, "other", "abc-1", "elsewhere", &error), "-ERR");
  EXPECT_NE(error.find("<code>2</code>"), std::string::npos) << error;
  EXPECT_EQ(Insert(url, "streets", "not an id", "x", &error), "-ERR");
  EXPECT_NE(error.find("<code>2</code>"), std::string::npos) << error;
  // The table that holds the request ids lies in the same database, but a client asking for it by
  // name gets code 1.
  const testing::THttpAnswer hidden =
      HttpPost(url + "getdata.fpsp",
               "table-name=" + std::string(mxserve::kRequestTable) + "&type-request=GetFieldDef");
  EXPECT_NE(hidden.Body.find("<code>1</code>"), std::string::npos) << hidden.Body;

  // Kept for a second: a later insert removes the id, which then makes a new record.
  std::this_thread::sleep_for(2100ms);
  Insert(url, "streets", "later", "later");
  EXPECT_NE(Insert(url, "streets", "abc-1", "once"), first);
  EXPECT_EQ(Count(*server, "once"), 2);
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

// Runs each test of the suite once per database; the lambda puts the database's name at the end of
// the test's name in place of an index.
INSTANTIATE_TEST_SUITE_P(Backends, MxserveRequestIdTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

// /health lies at the root of the server and not under the path of the scripts, so the address is
// cut before "/cgi-bin/".
std::string Origin(const testing::TMxserveProcess& server) {
  return server.Url().substr(0, server.Url().find("/cgi-bin/"));
}

// The file locked by another writer: the edits wait for it and answer code 9 at the deadline,
// while /health answers at once; the connections stay and serve the next edit.
TEST(MxserveHealthTest, AnswersWhileEveryWorkerWaitsOnTheDatabase) {
  testing::TServedDatabase served(TBackend::Sqlite, MXSERVE_PATH, "health");
  served.ImportRecords("streets", Streets());
  // As many workers as there are edits below, so the two edits occupy them all until the statement
  // timeout of two seconds.
  std::unique_ptr<testing::TMxserveProcess> server =
      served.Serve({"--threads", "2", "--statement-timeout", "2"});
  const testing::THttpAnswer healthy = HttpGet(Origin(*server) + "/health");
  EXPECT_EQ(healthy.Status, 200);
  EXPECT_EQ(healthy.Body, "OK\n");
  EXPECT_EQ(HttpPost(Origin(*server) + "/health", "").Status, 405);

  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(served.DatabaseArgs()[1].c_str(), &writer), SQLITE_OK);
  // IMMEDIATE takes the write lock at once, without anything being written, so the server's edits
  // have to wait from the start.
  ASSERT_EQ(sqlite3_exec(writer, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::vector<std::string> answers(2);
  std::vector<std::thread> edits;
  for (size_t i = 0; i < answers.size(); ++i)
    edits.emplace_back([&, i] {
      answers[i] = HttpPost(server->Url() + "editdata.fpsp",
                            "table-name=streets&key=" + std::to_string(i + 1) +
                                "&set-value=" + UrlEncode("`house`=\"w\""))
                       .Body;
    });
  // Time for both edits to reach the lock. They give up at about 2 s, so a /health asked at 0.3 s
  // and answered within 1 s cannot have waited for a worker to come free.
  std::this_thread::sleep_for(300ms);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpGet(Origin(*server) + "/health").Status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  // Joined before the writer rolls back: if the lock were let go earlier, the edits could succeed
  // instead of running into the deadline.
  for (std::thread& t : edits) t.join();
  for (const std::string& a : answers) EXPECT_NE(a.find("<code>9</code>"), std::string::npos) << a;
  sqlite3_exec(writer, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  EXPECT_EQ(HttpPost(server->Url() + "editdata.fpsp",
                     "table-name=streets&key=1&set-value=" + UrlEncode("`house`=\"w\""))
                .Body,
            "1");
  EXPECT_EQ(server->Stop(), 0) << server->Stderr();
}

// MariaDB behind a TCP proxy that stops passing connections: reads and edits answer code 10,
// /health 503; passing again, both come back.
TEST(MxserveHealthTest, UnreachableDatabaseAnswersCode10AndHealth503) {
  if (!testing::BackendAvailable(TBackend::MariaDb)) GTEST_SKIP() << testing::kNoMariaDb;
  testing::TServedDatabase served(TBackend::MariaDb, MXSERVE_PATH, "unreach");
  served.ImportRecords("streets", Streets());
  // Taken apart so that the same user, password and database can be put into an address that leads
  // through the proxy's port.
  const testing::TMariaDbTestUrl u = testing::SplitMariaDbTestUrl(served.MariaDbUrl());
  testing::TFaultProxy proxy(static_cast<int>(u.Port));
  const std::string via_proxy = "mysql://" + u.User + ":" + u.Password +
                                "@127.0.0.1:" + std::to_string(proxy.Port()) + "/" + u.Database;
  testing::TMxserveProcess server(MXSERVE_PATH, {"--mysql", via_proxy, "--read-your-writes"});
  // The count asks the database itself (a field list may come from the schema kept a second).
  const std::string read = "table-name=streets&type-request=GetFieldDef&rec-count=1";
  const std::string edit = "table-name=streets&key=1&set-value=" + UrlEncode("`house`=\"e\"");
  // Shows that the way through the proxy works before it is cut, so the failures below come from
  // the proxy refusing.
  EXPECT_EQ(HttpPost(server.Url() + "getdata.fpsp", read).XStatus, "+OK");
  EXPECT_EQ(HttpGet(Origin(server) + "/health").Status, 200);

  proxy.Set({testing::TFaultProxy::TFault::Refuse});
  // Only the first item spells out std::pair; the second takes its type from it.
  for (const auto& [script, body] : {std::pair{"getdata.fpsp", read}, {"editdata.fpsp", edit}}) {
    SCOPED_TRACE(script);
    const testing::THttpAnswer a = HttpPost(server.Url() + script, body);
    EXPECT_NE(a.Body.find("<code>10</code>"), std::string::npos) << a.Body;
  }
  // Gives /health time to notice the change, as does the same pause after the proxy passes
  // connections again. The edits are not given a pause of their own.
  std::this_thread::sleep_for(600ms);
  const testing::THttpAnswer down = HttpGet(Origin(server) + "/health");
  EXPECT_EQ(down.Status, 503);
  // Only the beginning is compared, since the text of the error itself follows it.
  EXPECT_EQ(down.Body.rfind("недоступен: база данных не отвечает: ", 0), 0u) << down.Body;

  proxy.Set({testing::TFaultProxy::TFault::None});
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(HttpGet(Origin(server) + "/health").Status, 200);
  EXPECT_EQ(HttpPost(server.Url() + "editdata.fpsp", edit).Body, "1");
  EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

// An address where nothing listens, first in --mysql: the server fails over to the next.
TEST(MxserveHealthTest, SeveralAddressesFailOverToOneThatAnswers) {
  if (!testing::BackendAvailable(TBackend::MariaDb)) GTEST_SKIP() << testing::kNoMariaDb;
  testing::TServedDatabase served(TBackend::MariaDb, MXSERVE_PATH, "failover");
  served.ImportRecords("streets", Streets());
  const testing::TMariaDbTestUrl u = testing::SplitMariaDbTestUrl(served.MariaDbUrl());
  int dead_port;
  {
    // Lends a port number that was free a moment ago: the proxy gives it up at the end of the
    // block, before the server starts. Nobody connects through it, so the port 1 it would pass on
    // to does not matter.
    testing::TFaultProxy nowhere(1);
    dead_port = nowhere.Port();
  }
  // The addresses are separated by a comma and share one user, password and database; the dead one
  // comes first so that it would be tried before the other.
  const std::string url = "mysql://" + u.User + ":" + u.Password +
                          "@127.0.0.1:" + std::to_string(dead_port) +
                          ",127.0.0.1:" + std::to_string(u.Port) + "/" + u.Database;
  testing::TMxserveProcess server(MXSERVE_PATH, {"--mysql", url, "--verbose"});
  EXPECT_EQ(HttpPost(server.Url() + "getdata.fpsp", "table-name=streets&type-request=GetFieldDef")
                .XStatus,
            "+OK");
  EXPECT_EQ(HttpGet(Origin(server) + "/health").Status, 200);
  EXPECT_EQ(server.Stop(), 0);
  // The comma is part of the text looked for, so it matches the second address only where it is
  // written after another one, as in the list given to --mysql.
  EXPECT_NE(server.Stderr().find(",127.0.0.1:" + std::to_string(u.Port)), std::string::npos)
      << server.Stderr();
}

}  // namespace
}  // namespace morvex
