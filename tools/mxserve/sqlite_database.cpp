/*
 * Serves the server's table operations from one SQLite file, on connections that the factory at
 * the end opens with the same path and flags. For reads and writes of records TSqlWriter writes
 * the SQL, TStatement prepares, binds and steps it, and Rows turns each result row into cells for
 * the caller's sink. The connection's TStatementClock is shared by its statements and SQLite's
 * progress handler. BeginRequest therefore has to come before a request's statements: it sets
 * their time limit and clears an earlier interruption. SQLite's errors become the exception types
 * that callers tell apart.
 */
#include "sqlite_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>

#include "morvex/text.h"
#include "sql_writer.h"
#include "sqlite_functions.h"

namespace mxserve {

namespace {

// Waits this long for another connection's write lock before a statement fails (or less, the
// statement deadline).
constexpr int kBusyTimeoutMs = 10000;

// Only the bytes a to z change, whatever the locale, so the UTF-8 bytes of other letters pass
// through whole.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The numbers in the brackets of a declared type ("DECIMAL(6,2)", "VARCHAR(20)"): none, one
// or two, each -1 when it is none.
std::pair<int, int> TypeArguments(std::string_view t) {
  // "DECIMAL(6,2)" gives {6, 2}, "VARCHAR(20)" gives {20, -1}, and "TEXT" has no bracket and gives
  // {-1, -1}.
  std::pair<int, int> args{-1, -1};
  const size_t open = t.find('(');
  if (open == std::string_view::npos) return args;
  const char* p = t.data() + open + 1;
  const char* end = t.data() + t.size();
  while (p < end && *p == ' ') ++p;
  auto [after_first, ec] = std::from_chars(p, end, args.first);
  // No digits after the bracket, or a number too large for an int: the declaration counts as
  // having no arguments.
  if (ec != std::errc()) return {-1, -1};
  p = after_first;
  while (p < end && *p == ' ') ++p;
  if (p < end && *p == ',') {
    ++p;
    while (p < end && *p == ' ') ++p;
    // A second number that cannot be read does not spoil the first: "DECIMAL(6,x)" gives {6, -1}.
    if (std::from_chars(p, end, args.second).ec != std::errc()) args.second = -1;
  }
  return args;
}

// The column kind from a declared type, by SQLite's affinity rules; DECIMAL(p,s) and
// NUMERIC(p,s) with at most 4 fraction digits are exact decimals. SQLite holds any value in
// any column; the bounds the type declares (VARCHAR(n), DECIMAL(p,s)) are kept for the server
// to hold the values to them, as other databases do.
TColumn ColumnFromDeclaration(std::string name, std::string_view declared) {
  TColumn c;
  // Converted before the next line moves the name away.
  c.NameAnsi = morvex::Utf8ToWin1251(name);
  c.Name = std::move(name);
  const std::string t = Upper(declared);
  auto has = [&](std::string_view part) { return t.find(part) != std::string::npos; };
  const auto [first, second] = TypeArguments(t);
  // The order of the tests decides for a type that matches several. "INT" is looked for anywhere
  // in the text, so BIGINT matches, and so would a type such as "POINT".
  if (has("INT")) {
    c.Kind = TColumnKind::Integer;
  } else if (has("CHAR") || has("CLOB") || has("TEXT")) {
    c.Kind = TColumnKind::Text;
    // VARCHAR(20) sets 20; TEXT(20) sets no bound, as only the CHAR types are held to one.
    if (has("CHAR") && first > 0) c.MaxChars = static_cast<size_t>(first);
  } else if (has("BLOB") || t.empty()) {
    c.Kind = TColumnKind::Other;
  } else if (has("REAL") || has("FLOA") || has("DOUB")) {
    c.Kind = TColumnKind::Real;
  } else if (t.rfind("DECIMAL", 0) == 0 || t.rfind("NUMERIC", 0) == 0) {
    c.Kind = TColumnKind::Real;
    // DECIMAL(6,2) gets precision 6, scale 2 and the kind Decimal. DECIMAL(12,6) keeps its bounds
    // but stays Real, since a currency cell counts ten-thousandths and has no room for six
    // fraction digits. DECIMAL(10) has no second number: its scale is 0 and it stays Real.
    if (first > 0) {
      c.Precision = first;
      c.Scale = std::max(second, 0);
    }
    if (second >= 0 && second <= 4) c.Kind = TColumnKind::Decimal;
  } else if (t.rfind("BOOL", 0) == 0) {
    c.Kind = TColumnKind::Integer;
  } else {
    c.Kind = TColumnKind::Other;  // DATE, DATETIME and the like hold their text
  }
  return c;
}

// When the statements of a connection stop: at the deadline of the one running, or at once
// when the request's client went away. SQLite asks it between steps of its program.
struct TStatementClock {
  unsigned Seconds = 0;  // 0: no deadline
  std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max();
  // Atomic because Interrupt sets it from the watch's thread while the statement's own thread
  // reads it in OnProgress.
  std::atomic<bool> Interrupted{false};
  // Tells TStatement::Fail which of the two reasons stopped the statement; SQLite reports both
  // with the same code.
  bool Expired = false;

  // A statement starts.
  void Start() {
    // Interrupted is left alone here: once the client is gone, the later statements of the same
    // request must stop too.
    Expired = false;
    Deadline = Seconds ? std::chrono::steady_clock::now() + std::chrono::seconds(Seconds)
                       : std::chrono::steady_clock::time_point::max();
  }
  // A result other than 0 makes SQLite end the running statement with SQLITE_INTERRUPT.
  static int OnProgress(void* self) {
    auto* clock = static_cast<TStatementClock*>(self);
    if (clock->Interrupted) return 1;
    if (std::chrono::steady_clock::now() < clock->Deadline) return 0;
    clock->Expired = true;
    return 1;
  }
};

// The failure of a statement, by SQLite's (extended) result code: the file locked by another
// connection past the busy time-out is busy, a second row of a key or unique value a
// duplicate.
[[noreturn]] void ThrowFailure(int code, const std::string& message) {
  // The low byte of an extended code is the primary one: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY.
  if ((code & 0xFF) == SQLITE_BUSY || (code & 0xFF) == SQLITE_LOCKED)
    throw EDatabaseBusy(EDatabaseBusy::TKind::Waited, message);
  // These are whole extended codes, so callers must pass sqlite3_extended_errcode; with the
  // primary code alone a duplicate key would look like any other failed constraint.
  if (code == SQLITE_CONSTRAINT_PRIMARYKEY || code == SQLITE_CONSTRAINT_UNIQUE)
    throw EDuplicateKey(message);
  throw EDatabaseError(message);
}

// The SQLite program steps between looks at the clock.
constexpr int kProgressSteps = 100;

// Owns one prepared statement for the length of a scope. Bind comes before the first Step, and
// texts read from a row must be used before the next one.
class TStatement {
 public:
  TStatement(sqlite3* db, const std::string& sql, TStatementClock* clock = nullptr)
      : FDb(db), FClock(clock) {
    // Started before the preparation, so that the time spent on it counts towards the deadline.
    if (FClock) FClock->Start();
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &FStmt, nullptr) !=
        SQLITE_OK)
      Fail();
  }
  // Also ends a statement that was not stepped to its last row, as in TableExists, and releases
  // the read it holds.
  ~TStatement() { sqlite3_finalize(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  void Bind(const std::vector<TParam>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      const TParam& p = params[i];
      // SQLite numbers parameters from 1. A value beyond the last parameter fails with
      // SQLITE_RANGE; a parameter without a value stays NULL.
      int at = static_cast<int>(i + 1), rc = SQLITE_OK;
      switch (p.Kind) {
        case TParam::TKind::Null:
          rc = sqlite3_bind_null(FStmt, at);
          break;
        case TParam::TKind::Integer:
          rc = sqlite3_bind_int64(FStmt, at, p.Int);
          break;
        case TParam::TKind::Real:
          rc = sqlite3_bind_double(FStmt, at, p.Real);
          break;
        case TParam::TKind::Decimal:
        case TParam::TKind::Text:
          // SQLITE_TRANSIENT makes SQLite copy the text: callers pass temporary vectors that are
          // gone before Step runs.
          rc = sqlite3_bind_text64(FStmt, at, p.Text.data(), p.Text.size(), SQLITE_TRANSIENT,
                                   SQLITE_UTF8);
          break;
      }
      if (rc != SQLITE_OK) Fail();
    }
  }

  // True while a row is there.
  bool Step() {
    int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail();
  }

  sqlite3_stmt* Get() const { return FStmt; }

  // Reads the error from the connection, so it must run before another call on the same connection
  // replaces it.
  [[noreturn]] void Fail() const {
    if (FClock && sqlite3_errcode(FDb) == SQLITE_INTERRUPT)
      throw EStatementStopped(FClock->Expired ? DeadlineMessage(FClock->Seconds)
                                              : ClientGoneMessage());
    ThrowFailure(sqlite3_extended_errcode(FDb), sqlite3_errmsg(FDb));
  }

 private:
  sqlite3* FDb;
  TStatementClock* FClock;
  sqlite3_stmt* FStmt = nullptr;
};

// The view points into SQLite's own buffer and ends with the next step or the statement. The text
// is asked for before its length, because fetching it may convert the value and change the byte
// count. NULL gives an empty view.
std::string_view ColumnText(sqlite3_stmt* st, int i) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string_view();
}

// Largest magnitude whose ten-thousandths a double still holds exactly.
constexpr double kExactCurrency = 9e11;

// Goes by the type of the stored value, not of the column, since SQLite lets them differ; the
// column matters only for decimals.
void ReadCell(sqlite3_stmt* st, int i, const TColumn& column, TCell& cell) {
  // Rows reuses its cells, so the previous row's text must not show through a NULL or a number.
  cell.Text.clear();
  const bool decimal = column.Kind == TColumnKind::Decimal;
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      cell.Kind = TCellKind::Null;
      return;
    case SQLITE_INTEGER:
      cell.Int = sqlite3_column_int64(st, i);
      cell.Kind = TCellKind::Integer;
      // The bound keeps the product within 64 bits: 9e14 times 10000 is 9e18, below the limit of
      // about 9.22e18. A larger number stays a plain integer.
      if (decimal && std::abs(cell.Int) < 900'000'000'000'000) {
        cell.Int *= 10000;
        cell.Kind = TCellKind::Currency;
      }
      return;
    case SQLITE_FLOAT:
      cell.Real = sqlite3_column_double(st, i);
      cell.Kind = TCellKind::Real;
      // 9e11 times 10000 is 9e15, just under 2^53 (about 9.007e15), up to which a double holds
      // each whole number. Rounding removes the binary error: 12.34 becomes 123400.
      if (decimal && std::abs(cell.Real) < kExactCurrency) {
        cell.Int = std::llround(cell.Real * 10000);
        cell.Kind = TCellKind::Currency;
      }
      return;
    case SQLITE_BLOB: {
      const auto* p = static_cast<const char*>(sqlite3_column_blob(st, i));
      // SQLite returns a null pointer for a blob of no bytes. The bytes are kept as stored,
      // without the conversion that text gets.
      cell.Text.assign(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
      cell.Kind = TCellKind::Text;
      return;
    }
    default:
      morvex::AssignUtf8ToWin1251(cell.Text, ColumnText(st, i));
      cell.Kind = TCellKind::Text;
  }
}

// One connection, opened without SQLite's own mutex, so only one thread at a time may use it.
// Interrupt is the exception: it touches nothing but the atomic flag.
class TSqliteDatabase : public IDatabase {
 public:
  TSqliteDatabase(const std::string& path, bool read_only, bool create) {
    int flags = (read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) |
                (create && !read_only ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &FDb, flags, nullptr);
    if (rc != SQLITE_OK) {
      // A failed open usually still leaves a handle, which holds the message and must be closed.
      // It has to happen here, because the destructor does not run when the constructor throws.
      std::string why = FDb ? sqlite3_errmsg(FDb) : sqlite3_errstr(rc);
      sqlite3_close(FDb);
      FDb = nullptr;
      throw EDatabaseUnreachable("cannot open " + path + ": " + why);
    }
    sqlite3_extended_result_codes(FDb, 1);
    sqlite3_busy_timeout(FDb, kBusyTimeoutMs);
    // SQLite keeps the address of FClock until the connection closes, so the object must not move.
    sqlite3_progress_handler(FDb, kProgressSteps, &TStatementClock::OnProgress, &FClock);
    if (!RegisterSqliteFunctions(FDb)) Fail();
    // Switching the journal mode writes to the file, which a read-only connection cannot do.
    if (!read_only) Exec("PRAGMA journal_mode=WAL");
  }
  // sqlite3_close refuses while statements are open; here they are locals of the methods and are
  // finalized by now.
  ~TSqliteDatabase() override { sqlite3_close(FDb); }

  std::vector<std::string> TableNames(bool with_views) override {
    std::vector<std::string> names;
    // The escape makes the underscore literal. Unescaped it stands for any character, and a user's
    // table "sqlitedata" would be hidden along with SQLite's own.
    TStatement st(FDb, std::string("SELECT name FROM sqlite_schema WHERE type IN ('table'") +
                           (with_views ? ", 'view'" : "") +
                           ") AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    while (st.Step()) names.emplace_back(ColumnText(st.Get(), 0));
    return names;
  }

  // Views are found too. When no name matches, schema keeps what it held.
  bool FindTable(std::string_view name, std::string_view key_field, TTableSchema& schema) override {
    const std::vector<std::string> names = TableNames(true);
    int found = MatchName(names, name);
    if (found < 0) return false;
    schema = TTableSchema();
    schema.Name = names[found];
    TStatement st(FDb, "SELECT name, type FROM pragma_table_info(?)");
    st.Bind({TextParam(schema.Name)});
    std::vector<std::string> columns;
    while (st.Step()) {
      schema.Columns.push_back(
          ColumnFromDeclaration(std::string(ColumnText(st.Get(), 0)), ColumnText(st.Get(), 1)));
      columns.push_back(schema.Columns.back().Name);
    }
    // Negative when no column matches, and the method still returns true: the caller has to look
    // at Key before using it as an index.
    schema.Key = MatchName(columns, key_field);
    return true;
  }

  void Select(const TTableSchema& schema, const TSqlNode* where,
              const std::vector<TOrderItem>& order, const TRowSink& sink) override {
    TSqlWriter w(TDialect::Sqlite, schema);
    std::string sql = w.Select();
    std::vector<TParam> params;
    // Where and OrderBy both append to sql, so they are called in the order the clauses stand in.
    w.Where(where, sql, params);
    w.OrderBy(order, sql);
    Rows(schema, sql, params, sink);
  }

  void SelectKeys(const TTableSchema& schema, const std::vector<int64_t>& keys,
                  const TRowSink& sink) override {
    TSqlWriter w(TDialect::Sqlite, schema);
    for (const TKeyQuery& query : PlanKeyQueries(keys, 500))
      Rows(schema, w.Select(query), query.Params(), [&](TRow& row) {
        // A planned query may bring rows whose keys were not in the list; they are dropped before
        // the sink sees them.
        if (query.Asked(row, schema.Key)) sink(row);
      });
  }

  // Needs Begin first, as it only reads the row. When the key does not exist, the sink is not
  // called.
  void LockRecord(const TTableSchema& schema, int64_t key, const TRowSink& sink) override {
    // The transaction began with the write lock (BEGIN IMMEDIATE): no other connection
    // changes anything until it ends.
    TKeyQuery query{false, {key}};
    Rows(schema, TSqlWriter(TDialect::Sqlite, schema).Select(query), query.Params(), sink);
  }

  int64_t Count(const TTableSchema& schema, const TSqlNode* where) override {
    std::vector<TParam> params;
    // Writing the SQL also fills params, which is why Bind follows.
    TStatement st(FDb, TSqlWriter(TDialect::Sqlite, schema).Count(where, params), &FClock);
    st.Bind(params);
    return st.Step() ? sqlite3_column_int64(st.Get(), 0) : 0;
  }

  bool Update(const TTableSchema& schema, int64_t key, const std::vector<int>& columns,
              const std::vector<TParam>& values) override {
    TSqlWriter w(TDialect::Sqlite, schema);
    TStatement st(FDb, w.Update(columns), &FClock);
    std::vector<TParam> params = values;
    // The key is the last parameter, after the new values in the order of columns.
    params.push_back(IntParam(key));
    st.Bind(params);
    st.Step();
    // SQLite counts the rows that matched even when their values stay the same, so false means
    // that no record has this key.
    return sqlite3_changes64(FDb) > 0;
  }

  // schema.Key must be a valid column index, since the key is read back by that column's name.
  int64_t Insert(const TTableSchema& schema, const std::vector<int>& columns,
                 const std::vector<TParam>& values) override {
    TSqlWriter w(TDialect::Sqlite, schema);
    {
      TStatement st(FDb, w.Insert(columns), &FClock);
      st.Bind(values);
      st.Step();
    }
    // The key as the database holds it: the one assigned, or the number the row was given.
    TStatement st(FDb, "SELECT " + w.Quote(schema.Columns[schema.Key].Name) + " FROM " +
                           w.Quote(schema.Name) + " WHERE rowid = ?");
    st.Bind({IntParam(sqlite3_last_insert_rowid(FDb))});
    // The row is already in the table when this throws; inside a transaction a rollback takes it
    // out again.
    if (!st.Step() || sqlite3_column_type(st.Get(), 0) != SQLITE_INTEGER)
      throw EDatabaseError("the new record has no integer key");
    return sqlite3_column_int64(st.Get(), 0);
  }

  bool TableExists(std::string_view name) override {
    // Looks at every kind of schema entry, because a view or an index of that name also keeps
    // SQLite from creating the table.
    TStatement st(FDb, "SELECT 1 FROM sqlite_schema WHERE name = ?");
    st.Bind({TextParam(std::string(name))});
    return st.Step();
  }

  void CreateTable(const TTableSchema& schema) override {
    Exec(TSqlWriter(TDialect::Sqlite, schema).CreateTable());
  }

  void DropTable(const TTableSchema& schema) override {
    Exec("DROP TABLE " + TSqlWriter(TDialect::Sqlite, schema).Quote(schema.Name));
  }

  // Takes the write lock at the start, waiting up to the busy time-out. A plain BEGIN would ask
  // for it at the first write, when SQLite may refuse at once because another connection has
  // written since this one read.
  void Begin() override { Exec("BEGIN IMMEDIATE"); }
  void Commit() override { Exec("COMMIT"); }
  void Rollback() override { Exec("ROLLBACK"); }

  size_t MaxParams() const override {
    // A limit of -1 changes nothing and returns the current value.
    return static_cast<size_t>(sqlite3_limit(FDb, SQLITE_LIMIT_VARIABLE_NUMBER, -1));
  }

  void Run(const std::string& sql, const std::vector<TParam>& params,
           const std::vector<TColumnKind>& columns, const TRowSink& sink) override {
    // Rows needs only the kinds here, so a schema without names will do. Result columns beyond
    // those listed are not read.
    TTableSchema shape;
    for (TColumnKind kind : columns) shape.Columns.emplace_back().Kind = kind;
    Rows(
        shape, sql, params, sink ? sink : [](TRow&) {});
  }

  // An empty text means ready; a file that cannot be read shows as an exception from Exec.
  std::string Unready() override {
    // The file answers when its schema can be read.
    Exec("SELECT count(*) FROM sqlite_master");
    return {};
  }

  void BeginRequest(unsigned statement_seconds) override {
    // The file's lock is waited for no longer than a statement may run.
    if (statement_seconds != FClock.Seconds)
      sqlite3_busy_timeout(FDb, statement_seconds == 0
                                    ? kBusyTimeoutMs
                                    : static_cast<int>(std::min<unsigned long>(
                                          kBusyTimeoutMs, statement_seconds * 1000ul)));
    FClock.Seconds = statement_seconds;
    // An interruption left from the previous request would otherwise stop this one's first
    // statement.
    FClock.Interrupted = false;
  }
  void Interrupt() override { FClock.Interrupted = true; }

 private:
  // The columns of schema must stand in the order of the result. One row serves the whole result:
  // the sink has to copy or take what it wants to keep, and must leave the row its size, over
  // which the loop runs.
  void Rows(const TTableSchema& schema, const std::string& sql, const std::vector<TParam>& params,
            const TRowSink& sink) {
    TStatement st(FDb, sql, &FClock);
    st.Bind(params);
    TRow row(schema.Columns.size());
    while (st.Step()) {
      for (size_t i = 0; i < row.size(); ++i)
        ReadCell(st.Get(), static_cast<int>(i), schema.Columns[i], row[i]);
      sink(row);
    }
  }

  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (const int rc = sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error); rc != SQLITE_OK) {
      // Copied before the free, since SQLite allocated the message and ThrowFailure does not
      // return.
      std::string why = error ? error : sqlite3_errmsg(FDb);
      sqlite3_free(error);
      ThrowFailure(sqlite3_extended_errcode(FDb), why);
    }
  }

  [[noreturn]] void Fail() const { throw EDatabaseError(sqlite3_errmsg(FDb)); }

  sqlite3* FDb = nullptr;
  TStatementClock FClock;
};

class TSqliteFactory : public IDatabaseFactory {
 public:
  TSqliteFactory(std::string path, bool read_only, bool create)
      : FPath(std::move(path)), FReadOnly(read_only), FCreate(create) {
    // SQLite counts its memory under one lock for every connection; the server's threads
    // would wait on it at every allocation. Set before the library starts, once.
    static const bool configured = (sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0), true);
    (void)configured;
  }
  // Each call makes a new connection, so every thread can have its own.
  std::unique_ptr<IDatabase> Open() override {
    return std::make_unique<TSqliteDatabase>(FPath, FReadOnly, FCreate);
  }
  std::string Describe() const override { return "sqlite:" + FPath; }

 private:
  std::string FPath;
  bool FReadOnly, FCreate;
};

}  // namespace

std::unique_ptr<IDatabaseFactory> MakeSqliteFactory(std::string path, bool read_only, bool create) {
  return std::make_unique<TSqliteFactory>(std::move(path), read_only, create);
}

}  // namespace mxserve
