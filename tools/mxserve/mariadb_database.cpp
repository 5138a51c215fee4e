#include "mariadb_database.h"

#include <mysql.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "cell_order.h"
#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "sql_writer.h"

namespace mxserve {

using morvex::operator""_w;

namespace {

// Waits this long for the server when connecting.
constexpr unsigned kConnectTimeoutSeconds = 10;
// The character set number MariaDB gives binary strings.
constexpr unsigned kBinaryCharset = 63;

// What stops a connection's statements: the deadline the server keeps
// (max_statement_time), and a KILL QUERY when the client went away.
struct TStatementStop {
  unsigned Seconds = 0;
  std::atomic<bool> Interrupted{false};
};

// The failure of a connector call: EConnectionLost when the connection went,
// EStatementStopped when its statement was stopped.
[[noreturn]] void Throw(unsigned error, const char* message, const TStatementStop* stop = nullptr) {
  // CR_SERVER_GONE_ERROR, CR_SERVER_LOST, ER_CONNECTION_KILLED, ER_CLIENT_INTERACTION_TIMEOUT.
  if (error == 2006 || error == 2013 || error == 1927 || error == 4031)
    throw EConnectionLost(message);
  // ER_STATEMENT_TIMEOUT, ER_QUERY_INTERRUPTED.
  if (stop && (error == 1969 || error == 1317))
    throw EStatementStopped(error == 1969 || !stop->Interrupted ? DeadlineMessage(stop->Seconds)
                                                                : ClientGoneMessage());
  // ER_LOCK_DEADLOCK: a deadlock, and a Galera node's transaction that lost its certification
  // or was aborted for a replicated one; ER_LOCK_WAIT_TIMEOUT; ER_UNKNOWN_COM_ERROR, which a
  // Galera node not ready for use answers ("WSREP has not yet prepared node for application
  // use"); ER_DUP_ENTRY.
  if (error == 1213) throw EDatabaseBusy(EDatabaseBusy::TKind::Conflict, message);
  if (error == 1205) throw EDatabaseBusy(EDatabaseBusy::TKind::Waited, message);
  if (error == 1047) throw EDatabaseBusy(EDatabaseBusy::TKind::NotReady, message);
  if (error == 1062) throw EDuplicateKey(message);
  throw EDatabaseError(message);
}

TColumnKind KindOfType(std::string_view type, long long scale, int& scale_out) {
  scale_out = scale > 0 ? static_cast<int>(scale) : 0;
  for (std::string_view t :
       {"tinyint", "smallint", "mediumint", "int", "bigint", "bool", "boolean"})
    if (type == t) return TColumnKind::Integer;
  if (type == "decimal" || type == "numeric")
    return scale >= 0 && scale <= 4 ? TColumnKind::Decimal : TColumnKind::Real;
  if (type == "float" || type == "double" || type == "real") return TColumnKind::Real;
  for (std::string_view t :
       {"char", "varchar", "tinytext", "text", "mediumtext", "longtext", "enum", "set"})
    if (type == t) return TColumnKind::Text;
  return TColumnKind::Other;
}

// One result column: where the connector writes the value, and how it becomes a cell.
struct TOutColumn {
  enum class TForm { Integer, Double, Float, Decimal, Text, Binary } Form = TForm::Text;
  bool Unsigned = false;
  int64_t Int = 0;
  double Real = 0;
  float Single = 0;
  std::string Buffer;
  unsigned long Length = 0;
  my_bool IsNull = 0;
  my_bool Error = 0;
};

class TStatement {
 public:
  // The buffer a text value gets at first.
  static constexpr size_t kFirstBuffer = 256;

  TStatement(MYSQL* db, const std::string& sql, const TStatementStop* stop = nullptr)
      : FDb(db), FStmt(mysql_stmt_init(db)), FStop(stop) {
    if (!FStmt) Throw(mysql_errno(db), mysql_error(db));
    if (mysql_stmt_prepare(FStmt, sql.data(), sql.size())) {
      // The destructor does not run for a constructor that fails: the handle goes here.
      const unsigned error = mysql_stmt_errno(FStmt);
      const std::string message = mysql_stmt_error(FStmt);
      mysql_stmt_close(FStmt);
      Throw(error, message.c_str());
    }
  }
  ~TStatement() { mysql_stmt_close(FStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;

  // The parameters must stay where they are until Execute has run.
  void Execute(const std::vector<TParam>& params) {
    std::vector<MYSQL_BIND> binds(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      auto& p = const_cast<TParam&>(params[i]);
      switch (p.Kind) {
        case TParam::TKind::Null:
          b.buffer_type = MYSQL_TYPE_NULL;
          break;
        case TParam::TKind::Integer:
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &p.Int;
          break;
        case TParam::TKind::Real:
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &p.Real;
          break;
        case TParam::TKind::Decimal:
        case TParam::TKind::Text:
          b.buffer_type =
              p.Kind == TParam::TKind::Decimal ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
          b.buffer = p.Text.data();
          b.buffer_length = p.Text.size();
          break;
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(FStmt, binds.data())) Fail();
    if (mysql_stmt_execute(FStmt)) Fail();
  }

  // Reads every row of the result into `sink`, each value made a cell. The rows come as the
  // database sends them, not held in the connector first, so that an answer goes out while the
  // database still reads; a value longer than its buffer is read again into a larger one.
  void Rows(const std::function<void(std::vector<TOutColumn>&)>& sink) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(FStmt);
    if (!meta) return;
    unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    std::vector<TOutColumn> out(n);
    std::vector<MYSQL_BIND> binds(n);
    for (unsigned i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      TOutColumn& c = out[i];
      b.is_null = &c.IsNull;
      b.length = &c.Length;
      b.error = &c.Error;
      switch (fields[i].type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
          c.Form = TOutColumn::TForm::Integer;
          c.Unsigned = fields[i].flags & UNSIGNED_FLAG;
          b.buffer_type = MYSQL_TYPE_LONGLONG;
          b.buffer = &c.Int;
          b.is_unsigned = c.Unsigned;
          continue;
        case MYSQL_TYPE_DOUBLE:
          c.Form = TOutColumn::TForm::Double;
          b.buffer_type = MYSQL_TYPE_DOUBLE;
          b.buffer = &c.Real;
          continue;
        case MYSQL_TYPE_FLOAT:
          c.Form = TOutColumn::TForm::Float;
          b.buffer_type = MYSQL_TYPE_FLOAT;
          b.buffer = &c.Single;
          continue;
        case MYSQL_TYPE_NEWDECIMAL:
        case MYSQL_TYPE_DECIMAL:
          c.Form = fields[i].decimals <= 4 ? TOutColumn::TForm::Decimal : TOutColumn::TForm::Text;
          break;
        default:
          c.Form = fields[i].charsetnr == kBinaryCharset ? TOutColumn::TForm::Binary
                                                         : TOutColumn::TForm::Text;
      }
      // A short buffer is grown when a fetch says so.
      c.Buffer.resize(kFirstBuffer);
      b.buffer_type = MYSQL_TYPE_STRING;
      b.buffer = c.Buffer.data();
      b.buffer_length = c.Buffer.size();
    }
    mysql_free_result(meta);
    if (mysql_stmt_bind_result(FStmt, binds.data())) Fail();
    while (true) {
      int rc = mysql_stmt_fetch(FStmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) Fail();
      if (rc == MYSQL_DATA_TRUNCATED) Refetch(out, binds);
      sink(out);
    }
    // The statement is kept for the next execution.
    mysql_stmt_free_result(FStmt);
  }

  MYSQL_STMT* Get() const { return FStmt; }

  // A failure while the rows come (a statement stopped meanwhile) is the connection's.
  [[noreturn]] void Fail() const {
    if (mysql_stmt_errno(FStmt) == 0 && mysql_errno(FDb) != 0)
      Throw(mysql_errno(FDb), mysql_error(FDb), FStop);
    Throw(mysql_stmt_errno(FStmt), mysql_stmt_error(FStmt), FStop);
  }

 private:
  // Reads again, into buffers of their full length, the text values a fetch cut short.
  void Refetch(std::vector<TOutColumn>& out, std::vector<MYSQL_BIND>& binds) {
    for (unsigned i = 0; i < out.size(); ++i) {
      TOutColumn& c = out[i];
      if (!c.Error || binds[i].buffer_type != MYSQL_TYPE_STRING) continue;
      c.Buffer.resize(c.Length + 1);
      binds[i].buffer = c.Buffer.data();
      binds[i].buffer_length = c.Buffer.size();
      if (mysql_stmt_fetch_column(FStmt, &binds[i], i, 0)) Fail();
      c.Error = 0;
    }
    if (mysql_stmt_bind_result(FStmt, binds.data())) Fail();
  }

  MYSQL* FDb;
  MYSQL_STMT* FStmt;
  const TStatementStop* FStop;
};

void ToCell(const TOutColumn& c, TCell& cell) {
  cell.Text.clear();
  cell.Single = false;
  if (c.IsNull) {
    cell.Kind = TCellKind::Null;
    return;
  }
  std::string_view text(c.Buffer.data(), std::min<size_t>(c.Length, c.Buffer.size()));
  switch (c.Form) {
    case TOutColumn::TForm::Integer:
      if (c.Unsigned && static_cast<uint64_t>(c.Int) > std::numeric_limits<int64_t>::max()) {
        cell.Kind = TCellKind::Text;
        cell.Text = std::to_string(static_cast<uint64_t>(c.Int));
        return;
      }
      cell.Kind = TCellKind::Integer;
      cell.Int = c.Int;
      return;
    case TOutColumn::TForm::Double:
      cell.Kind = TCellKind::Real;
      cell.Real = c.Real;
      return;
    case TOutColumn::TForm::Float:
      cell.Kind = TCellKind::Real;
      cell.Real = c.Single;
      cell.Single = true;
      return;
    case TOutColumn::TForm::Decimal: {
      morvex::TCurrency v;
      if (morvex::TryStrToCurr(text, v)) {
        cell.Kind = TCellKind::Currency;
        cell.Int = v.Raw;
        return;
      }
      cell.Kind = TCellKind::Text;
      cell.Text = text;
      return;
    }
    case TOutColumn::TForm::Text:
      cell.Kind = TCellKind::Text;
      morvex::AssignUtf8ToWin1251(cell.Text, text);
      return;
    case TOutColumn::TForm::Binary:
      cell.Kind = TCellKind::Text;
      cell.Text = text;
      return;
  }
}

class TMariaDbDatabase : public IDatabase {
 public:
  TMariaDbDatabase(const TMysqlUrl& url, const TMysqlUrl::TAddress& address,
                   const TMariaDbOptions& options)
      : FUrl(url), FAddress(address), FOptions(options), FDb(Connect(url, address, options)) {
    FThreadId = mysql_thread_id(FDb);
  }
  ~TMariaDbDatabase() override {
    FPrepared.clear();  // the statements go before their connection
    mysql_close(FDb);
  }

  // A new connection to the database at `address`; EDatabaseUnreachable when it fails.
  static MYSQL* Connect(const TMysqlUrl& url, const TMysqlUrl::TAddress& address,
                        const TMariaDbOptions& options = {}) {
    MYSQL* db = mysql_init(nullptr);
    if (!db) throw EDatabaseError("out of memory for a MariaDB connection");
    mysql_optionsv(db, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // A key of 0 is stored as 0, as SQLite stores it, not numbered as a new key: an import
    // keeps the keys of its source.
    mysql_optionsv(db, MYSQL_INIT_COMMAND,
                   "SET SESSION sql_mode = CONCAT_WS(',', NULLIF(@@sql_mode, ''), "
                   "'NO_AUTO_VALUE_ON_ZERO')");
    if (options.ReadYourWrites)
      mysql_optionsv(db, MYSQL_INIT_COMMAND, "SET SESSION wsrep_sync_wait = 1");
    unsigned timeout = kConnectTimeoutSeconds;
    mysql_optionsv(db, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // Affected rows count the records an UPDATE matched, changed or not.
    if (!mysql_real_connect(db, address.Host.c_str(), url.User.c_str(),
                            url.HasPassword ? url.Password.c_str() : nullptr, url.Database.c_str(),
                            address.Port, nullptr, CLIENT_FOUND_ROWS)) {
      std::string why = mysql_error(db);
      mysql_close(db);
      TMysqlUrl one = url;
      one.Addresses = {address};
      throw EDatabaseUnreachable("cannot connect to " + one.Describe() + ": " + why);
    }
    return db;
  }

  std::vector<std::string> TableNames(bool with_views) override {
    std::vector<std::string> names;
    Run(std::string("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                    "TABLE_SCHEMA = DATABASE()") +
            (with_views ? "" : " AND TABLE_TYPE = 'BASE TABLE'"),
        {},
        [&](std::vector<TOutColumn>& c) { names.emplace_back(c[0].Buffer.data(), c[0].Length); });
    return names;
  }

  // The schema asked for within the last second on this connection is taken as it was: the
  // two queries of information_schema cost the database more than a page of records. A table
  // changed meanwhile is seen as changed a second later at most.
  bool FindTable(std::string_view name, std::string_view key_field, TTableSchema& schema) override {
    const auto now = std::chrono::steady_clock::now();
    std::string key = std::string(name) + '\0' + std::string(key_field);
    auto it = FSchemas.find(key);
    if (it != FSchemas.end() && now - it->second.Read < std::chrono::seconds(1)) {
      schema = it->second.Schema;
      return it->second.Found;
    }
    if (FSchemas.size() >= kMaxPrepared) FSchemas.clear();
    TKnownSchema& known = FSchemas[std::move(key)];
    known.Found = ReadTable(name, key_field, known.Schema);
    known.Read = now;
    schema = known.Schema;
    return known.Found;
  }

 private:
  bool ReadTable(std::string_view name, std::string_view key_field, TTableSchema& schema) {
    const std::vector<std::string> names = TableNames(true);
    int found = MatchName(names, name);
    if (found < 0) return false;
    schema = TTableSchema();
    schema.Name = names[found];
    std::vector<std::string> columns;
    Run("SELECT COLUMN_NAME, DATA_TYPE, NUMERIC_SCALE, NUMERIC_PRECISION, "
        "CHARACTER_MAXIMUM_LENGTH, CHARACTER_OCTET_LENGTH FROM "
        "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
        "ORDER BY ORDINAL_POSITION",
        {TextParam(schema.Name)}, [&](std::vector<TOutColumn>& c) {
          TColumn column;
          column.Name.assign(c[0].Buffer.data(), c[0].Length);
          column.NameAnsi = morvex::Utf8ToWin1251(column.Name);
          std::string type(c[1].Buffer.data(), c[1].Length);
          column.Kind = KindOfType(type, c[2].IsNull ? -1 : c[2].Int, column.Scale);
          if ((type == "decimal" || type == "numeric") && !c[3].IsNull)
            column.Precision = static_cast<int>(c[3].Int);
          if ((type == "char" || type == "varchar") && !c[4].IsNull)
            column.MaxChars = static_cast<size_t>(c[4].Int);
          else if (type.ends_with("text") && !c[5].IsNull)
            column.MaxBytes = static_cast<size_t>(c[5].Int);
          columns.push_back(column.Name);
          schema.Columns.push_back(std::move(column));
        });
    schema.Key = MatchName(columns, key_field);
    return true;
  }

 public:
  void Select(const TTableSchema& schema, const TSqlNode* where,
              const std::vector<TOrderItem>& order, const TRowSink& sink) override {
    TSqlWriter w(TDialect::MariaDb, schema);
    std::string sql = w.Select();
    std::vector<TParam> params;
    w.Where(where, sql, params);
    if (order.empty()) {
      w.OrderBy(order, sql);
      Rows(sql, params, schema.Columns.size(), sink);
      return;
    }
    std::vector<TRow> rows;
    Rows(sql, params, schema.Columns.size(), [&](TRow& row) { rows.push_back(row); });
    SortRows(rows, order, schema.Key);
    for (TRow& row : rows) sink(row);
  }

  void SelectKeys(const TTableSchema& schema, const std::vector<int64_t>& keys,
                  const TRowSink& sink) override {
    TSqlWriter w(TDialect::MariaDb, schema);
    for (const TKeyQuery& query : PlanKeyQueries(keys, 1000))
      Rows(w.Select(query), query.Params(), schema.Columns.size(), [&](TRow& row) {
        if (query.Asked(row, schema.Key)) sink(row);
      });
  }

  void LockRecord(const TTableSchema& schema, int64_t key, const TRowSink& sink) override {
    TKeyQuery query{false, {key}};
    Rows(TSqlWriter(TDialect::MariaDb, schema).Select(query) + " FOR UPDATE", query.Params(),
         schema.Columns.size(), sink);
  }

  int64_t Count(const TTableSchema& schema, const TSqlNode* where) override {
    std::vector<TParam> params;
    int64_t count = 0;
    const std::string sql = TSqlWriter(TDialect::MariaDb, schema).Count(where, params);
    Run(sql, params, [&](std::vector<TOutColumn>& c) { count = c[0].Int; });
    return count;
  }

  bool Update(const TTableSchema& schema, int64_t key, const std::vector<int>& columns,
              const std::vector<TParam>& values) override {
    std::vector<TParam> params = values;
    params.push_back(IntParam(key));
    TStatement& st = Run(TSqlWriter(TDialect::MariaDb, schema).Update(columns), params);
    return mysql_stmt_affected_rows(st.Get()) > 0;
  }

  int64_t Insert(const TTableSchema& schema, const std::vector<int>& columns,
                 const std::vector<TParam>& values) override {
    TStatement& st = Run(TSqlWriter(TDialect::MariaDb, schema).Insert(columns), values);
    for (size_t i = 0; i < columns.size(); ++i)
      if (columns[i] == schema.Key && values[i].Kind == TParam::TKind::Integer)
        return values[i].Int;
    uint64_t id = mysql_stmt_insert_id(st.Get());
    if (id == 0) throw EDatabaseError("the new record has no key: the key column numbers nothing");
    return static_cast<int64_t>(id);
  }

  bool TableExists(std::string_view name) override {
    bool found = false;
    Run("SELECT 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
        "TABLE_NAME = ?",
        {TextParam(std::string(name))}, [&](std::vector<TOutColumn>&) { found = true; });
    return found;
  }

  void CreateTable(const TTableSchema& schema) override {
    FSchemas.clear();
    // A binary collation without padding: texts compare byte for byte, letter case and
    // trailing blanks included, as the library compares them.
    Exec(TSqlWriter(TDialect::MariaDb, schema).CreateTable() +
         " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_nopad_bin");
  }

  void DropTable(const TTableSchema& schema) override {
    FSchemas.clear();
    Exec("DROP TABLE " + TSqlWriter(TDialect::MariaDb, schema).Quote(schema.Name));
  }

  void Begin() override { Exec("START TRANSACTION"); }
  void Commit() override {
    // A Galera node rolls back a transaction that another node's write won over (a
    // brute-force abort); a statement run after that may pass without saying so, and a COMMIT
    // then commits nothing. So the transaction must still be there; MySQL, without Galera,
    // has no such variable.
    if (FCheckTransaction) {
      std::optional<bool> open;
      try {
        Show("SELECT 'in_transaction', @@in_transaction",
             [&](std::string_view, std::string_view value) { open = value == "1"; });
      } catch (const EDatabaseBusy&) {
        throw;
      } catch (const EConnectionLost&) {
        throw;
      } catch (const EDatabaseError&) {
        FCheckTransaction = false;
      }
      if (open && !*open)
        throw EDatabaseBusy(EDatabaseBusy::TKind::Conflict,
                            "the transaction was rolled back before its commit (another node's "
                            "write won over it)");
    }
    Exec("COMMIT");
  }
  void Rollback() override { Exec("ROLLBACK"); }

  size_t MaxParams() const override { return 65535; }

  void Run(const std::string& sql, const std::vector<TParam>& params,
           const std::vector<TColumnKind>& columns, const TRowSink& sink) override {
    TStatement st(FDb, sql, &FStop);
    st.Execute(params);
    TRow row(columns.size());
    st.Rows([&](std::vector<TOutColumn>& out) {
      for (size_t i = 0; i < columns.size() && i < out.size(); ++i) ToCell(out[i], row[i]);
      if (sink) sink(row);
    });
  }

  std::string Unready() override {
    // SHOW answers on a node that is not ready, where other statements fail. A server without
    // Galera has no wsrep_on, or has it OFF. The check waits for nothing the cluster commits
    // meanwhile, as --read-your-writes makes reads wait.
    if (FOptions.ReadYourWrites) Exec("SET SESSION wsrep_sync_wait = 0");
    struct TRestore {
      TMariaDbDatabase& Db;
      ~TRestore() {
        if (!Db.FOptions.ReadYourWrites) return;
        try {
          Db.Exec("SET SESSION wsrep_sync_wait = 1");
        } catch (const EDatabaseError&) {
          // A connection that failed here fails its next statement too, and is dropped.
        }
      }
    } restore{*this};
    std::string on, ready, status, state;
    Show("SHOW GLOBAL VARIABLES LIKE 'wsrep_on'",
         [&](std::string_view, std::string_view value) { on = value; });
    if (on != "ON") return {};
    Show("SHOW GLOBAL STATUS LIKE 'wsrep\\_%'", [&](std::string_view name, std::string_view value) {
      if (name == "wsrep_ready") ready = value;
      if (name == "wsrep_cluster_status") status = value;
      if (name == "wsrep_local_state_comment") state = value;
    });
    if (ready != "ON")
      return morvex::Win1251ToUtf8(
          morvex::Format(u8"узел кластера не готов к работе (wsrep_ready = %s)"_w, {ready}));
    if (status != "Primary")
      return morvex::Win1251ToUtf8(morvex::Format(
          u8"узел вне основного компонента кластера (wsrep_cluster_status = %s)"_w, {status}));
    if (state != "Synced")
      return morvex::Win1251ToUtf8(morvex::Format(
          u8"узел кластера не синхронизирован (wsrep_local_state_comment = %s)"_w, {state}));
    return {};
  }

  void BeginRequest(unsigned statement_seconds) override {
    FStop.Interrupted = false;
    if (statement_seconds == FStop.Seconds) return;
    // MariaDB's own deadline for every statement of the session; MySQL knows one for
    // selections only.
    const std::string seconds = std::to_string(statement_seconds);
    const std::string mariadb = "SET SESSION max_statement_time = " + seconds;
    if (mysql_real_query(FDb, mariadb.data(), mariadb.size()))
      Exec("SET SESSION max_execution_time = " + seconds + "000");
    FStop.Seconds = statement_seconds;
  }

  void Interrupt() override {
    FStop.Interrupted = true;
    // The statement runs in the database: it is stopped from a connection of its own.
    MYSQL* killer = Connect(FUrl, FAddress);
    const std::string kill = "KILL QUERY " + std::to_string(FThreadId);
    mysql_real_query(killer, kill.data(), kill.size());
    mysql_close(killer);
  }

 private:
  // The statement of `sql`, prepared on this connection once and kept: preparing costs a round
  // trip to the database and its parsing of the text. (The texts are few: the queries of the
  // schema, and per table a selection, an update, an insert, and key lists of a few sizes.)
  TStatement& Prepared(const std::string& sql) {
    auto it = FPrepared.find(sql);
    if (it != FPrepared.end()) return *it->second;
    if (FPrepared.size() >= kMaxPrepared) FPrepared.clear();
    auto statement = std::make_unique<TStatement>(FDb, sql, &FStop);
    return *FPrepared.emplace(sql, std::move(statement)).first->second;
  }

  // Executes the statement of `sql` and reads its rows into `sink`; a statement that failed,
  // or whose rows were left unread, is closed rather than kept.
  TStatement& Run(const std::string& sql, const std::vector<TParam>& params,
                  const std::function<void(std::vector<TOutColumn>&)>& sink = {}) {
    TStatement& st = Prepared(sql);
    try {
      st.Execute(params);
      if (sink) st.Rows(sink);
    } catch (...) {
      FPrepared.erase(sql);
      throw;
    }
    return st;
  }

  void Rows(const std::string& sql, const std::vector<TParam>& params, size_t columns,
            const TRowSink& sink) {
    TRow row(columns);
    Run(sql, params, [&](std::vector<TOutColumn>& out) {
      for (size_t i = 0; i < columns && i < out.size(); ++i) ToCell(out[i], row[i]);
      sink(row);
    });
  }

  void Exec(const std::string& sql) {
    if (mysql_real_query(FDb, sql.data(), sql.size())) Throw(mysql_errno(FDb), mysql_error(FDb));
  }

  // The name and value of each row of a SHOW statement.
  void Show(const std::string& sql,
            const std::function<void(std::string_view, std::string_view)>& sink) {
    Exec(sql);
    MYSQL_RES* result = mysql_store_result(FDb);
    if (!result) Throw(mysql_errno(FDb), mysql_error(FDb));
    while (MYSQL_ROW row = mysql_fetch_row(result))
      if (row[0] && row[1]) sink(row[0], row[1]);
    mysql_free_result(result);
  }

  const TMysqlUrl FUrl;
  const TMysqlUrl::TAddress FAddress;
  const TMariaDbOptions FOptions;
  MYSQL* FDb;
  bool FCheckTransaction = true;
  unsigned long FThreadId = 0;
  TStatementStop FStop;
  static constexpr size_t kMaxPrepared = 64;
  struct TKnownSchema {
    std::chrono::steady_clock::time_point Read;
    bool Found = false;
    TTableSchema Schema;
  };
  std::unordered_map<std::string, TKnownSchema> FSchemas;
  std::unordered_map<std::string, std::unique_ptr<TStatement>> FPrepared;
};

class TMariaDbFactory : public IDatabaseFactory {
 public:
  TMariaDbFactory(TMysqlUrl url, const TMariaDbOptions& options)
      : FUrl(std::move(url)), FOptions(options) {
    // The connector sets itself up once, before threads open connections.
    mysql_library_init(0, nullptr, nullptr);
  }

  std::unique_ptr<IDatabase> Open() override {
    const size_t count = FUrl.Addresses.size();
    size_t first;
    {
      std::lock_guard lock(FLock);
      if (FCurrent != 0 && std::chrono::steady_clock::now() - FFailedOver >
                               std::chrono::seconds(FOptions.FailBackSeconds))
        FCurrent = 0;
      first = FCurrent;
    }
    std::string unreachable, unready;
    for (size_t i = 0; i < count; ++i) {
      const size_t at = (first + i) % count;
      std::unique_ptr<IDatabase> db;
      try {
        db = std::make_unique<TMariaDbDatabase>(FUrl, FUrl.Addresses[at], FOptions);
        // With one address, a node not ready tells so at the first statement; with several,
        // another node serves meanwhile.
        if (count > 1) {
          if (const std::string why = db->Unready(); !why.empty()) {
            unready += (unready.empty() ? "" : "; ") + FUrl.Addresses[at].Host + ":" +
                       std::to_string(FUrl.Addresses[at].Port) + ": " + why;
            continue;
          }
        }
      } catch (const EDatabaseError& e) {
        unreachable += (unreachable.empty() ? "" : "; ") + std::string(e.what());
        continue;
      }
      if (at != first) {
        std::lock_guard lock(FLock);
        FCurrent = at;
        FFailedOver = std::chrono::steady_clock::now();
      }
      return db;
    }
    if (!unready.empty()) throw EDatabaseBusy(EDatabaseBusy::TKind::NotReady, unready);
    throw EDatabaseUnreachable(unreachable);
  }

  std::string Describe() const override { return FUrl.Describe(); }

 private:
  const TMysqlUrl FUrl;
  const TMariaDbOptions FOptions;
  std::mutex FLock;
  // The address new connections try first, and since when it is not the first of the URL.
  size_t FCurrent = 0;
  std::chrono::steady_clock::time_point FFailedOver;
};

}  // namespace

std::unique_ptr<IDatabaseFactory> MakeMariaDbFactory(const TMysqlUrl& url,
                                                     const TMariaDbOptions& options) {
  return std::make_unique<TMariaDbFactory>(url, options);
}

}  // namespace mxserve
