// What the server needs of a database, behind one interface with a SQLite and a MariaDB
// implementation: the tables and their columns, selections by a parsed condition and order,
// counts, one-record updates and inserts, and what `mxserve import` needs to fill a new table.
//
// Names and texts cross this interface as UTF-8, the database's text; the protocol's
// Windows-1251 is converted by the callers. Cells of text columns come back in Windows-1251,
// as the protocol sends them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sql_grammar.h"

namespace mxserve {

// A failure of the database (connection lost, statement failed). Message is UTF-8.
class EDatabaseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A statement stopped before its end: it ran past the statement deadline, or its client went
// away. The connection itself is sound.
class EStatementStopped : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The connection went from under a statement (the server restarted, or closed it): the other
// idle connections are likely gone too, and a request that changes nothing may be made again
// on a new connection.
class EConnectionLost : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// The database could not do the statement now, and nothing of it was done: a request that
// meets it may be made again.
class EDatabaseBusy : public EDatabaseError {
 public:
  enum class TKind {
    // A deadlock, or a transaction of a cluster's node that another node's won over: it was
    // rolled back, and made again at once it likely passes.
    Conflict,
    // A lock or the database file waited for past its time: others hold it for long.
    Waited,
    // The database (a cluster's node) is not ready for use: not joined, not synced. The
    // connection is of no use until it is; another node may be.
    NotReady,
  };
  EDatabaseBusy(TKind kind, const std::string& message) : EDatabaseError(message), FKind(kind) {}
  TKind Kind() const { return FKind; }

 private:
  TKind FKind;
};

// No connection to the database could be made.
class EDatabaseUnreachable : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

// A record with that key, or a row with that unique value, is there already.
class EDuplicateKey : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

enum class TColumnKind {
  Integer,  // whole numbers
  Decimal,  // exact decimals with at most 4 fraction digits (Scale)
  Real,     // floating point, and exact decimals with more fraction digits
  Text,
  Other,  // dates, binary data, anything else: served as text
};

struct TColumn {
  std::string Name;      // UTF-8, as the database spells it
  std::string NameAnsi;  // Windows-1251, as the protocol spells it
  TColumnKind Kind = TColumnKind::Text;
  // The fraction digits of an exact decimal, whatever its kind.
  int Scale = 0;
  // What the column takes, where the database declares it (0: no bound): the digits of an
  // exact decimal DECIMAL(Precision, Scale), the characters of a CHAR(n) or VARCHAR(n), the
  // bytes (UTF-8) of a TEXT.
  int Precision = 0;
  size_t MaxChars = 0;
  size_t MaxBytes = 0;
};

struct TTableSchema {
  std::string Name;  // UTF-8
  std::vector<TColumn> Columns;
  int Key = -1;  // the key column's position
};

enum class TCellKind { Null, Integer, Currency, Real, Text };

// One value of a record. Integer and Currency (ten-thousandths) use Int; Real uses Real; Text
// holds Windows-1251 bytes (binary data as it is).
struct TCell {
  TCellKind Kind = TCellKind::Null;
  int64_t Int = 0;
  double Real = 0;
  bool Single = false;  // Real came from a single-precision column: written with its digits
  std::string Text;
};
using TRow = std::vector<TCell>;
using TRowSink = std::function<void(TRow&)>;

// A value bound to a statement.
struct TParam {
  enum class TKind { Null, Integer, Real, Decimal, Text } Kind = TKind::Null;
  int64_t Int = 0;
  double Real = 0;
  std::string Text;  // Decimal: digits with a point; Text: UTF-8
};

// The messages (UTF-8) of a statement stopped at its deadline of `seconds`, and of one whose
// client went away.
std::string DeadlineMessage(unsigned seconds);
std::string ClientGoneMessage();

// A text (UTF-8) and an integer parameter.
TParam TextParam(std::string text);
TParam IntParam(int64_t value);

// The position of `name` in `names`: matched exactly, else ignoring ASCII letter case when only
// one matches; -1 otherwise. How FindTable matches table and key names on every backend.
int MatchName(const std::vector<std::string>& names, std::string_view name);

// One connection; used by one thread at a time.
class IDatabase {
 public:
  virtual ~IDatabase() = default;

  // The names of the tables, and with `with_views` of the views too, as the database spells
  // them.
  virtual std::vector<std::string> TableNames(bool with_views) = 0;
  // The table or view of that name (matched exactly, else ignoring ASCII letter case when
  // only one matches) with its columns in their order; false when there is none. The key is
  // the column named `key_field` in the same way; -1 when it has none.
  virtual bool FindTable(std::string_view name, std::string_view key_field,
                         TTableSchema& schema) = 0;
  // The records that meet `where` (none: every record), in the order of `order` with ties
  // broken by the key (only the key when `order` is empty), every column in schema order.
  virtual void Select(const TTableSchema& schema, const TSqlNode* where,
                      const std::vector<TOrderItem>& order, const TRowSink& sink) = 0;
  // The records whose key is one of `keys`, in no particular order.
  virtual void SelectKeys(const TTableSchema& schema, const std::vector<int64_t>& keys,
                          const TRowSink& sink) = 0;
  virtual int64_t Count(const TTableSchema& schema, const TSqlNode* where) = 0;
  // Inside a transaction (Begin): the record with the key (none when no record has it), which
  // no other connection can change until Commit or Rollback.
  virtual void LockRecord(const TTableSchema& schema, int64_t key, const TRowSink& sink) = 0;
  // Sets the columns of the record with the key; false when no record has it.
  virtual bool Update(const TTableSchema& schema, int64_t key, const std::vector<int>& columns,
                      const std::vector<TParam>& values) = 0;
  // Adds a record and gives its key: the one assigned, or the one the database made.
  virtual int64_t Insert(const TTableSchema& schema, const std::vector<int>& columns,
                         const std::vector<TParam>& values) = 0;

  // For `mxserve import`: whether a table or view of exactly that name exists; a new table
  // whose key column (schema.Key) is an integer primary key that numbers new records, and
  // its removal; one transaction around the rows.
  virtual bool TableExists(std::string_view name) = 0;
  virtual void CreateTable(const TTableSchema& schema) = 0;
  virtual void DropTable(const TTableSchema& schema) = 0;
  virtual void Begin() = 0;
  virtual void Commit() = 0;
  virtual void Rollback() = 0;

  // The most literals one statement can bind.
  virtual size_t MaxParams() const = 0;

  // One statement of the server's own text (never a client's), written so that every backend
  // reads it alike, its literals bound; each row of its result, `columns` values read by the
  // kinds of those cells (Integer or Text), goes to `sink`.
  virtual void Run(const std::string& sql, const std::vector<TParam>& params,
                   const std::vector<TColumnKind>& columns = {}, const TRowSink& sink = {}) = 0;
  // What keeps the database from serving, in the system's words (UTF-8): a cluster's node that
  // is not joined or not synced; empty when nothing does. Fails as a statement fails when the
  // database does not answer.
  virtual std::string Unready() = 0;

  // A request begins on this connection: from now on a statement that runs longer than
  // `statement_seconds` stops with EStatementStopped, and an Interrupt of an earlier request
  // is forgotten.
  virtual void BeginRequest(unsigned statement_seconds) = 0;
  // Stops the statement running on this connection, and those the request runs after it,
  // with EStatementStopped (its client went away). Called from another thread while a request
  // runs.
  virtual void Interrupt() = 0;
};

// Opens connections to one database; shared by every thread.
class IDatabaseFactory {
 public:
  virtual ~IDatabaseFactory() = default;
  // A new connection; EDatabaseUnreachable when none can be made.
  virtual std::unique_ptr<IDatabase> Open() = 0;
  // For logs: what is served, without secrets.
  virtual std::string Describe() const = 0;
};

}  // namespace mxserve
