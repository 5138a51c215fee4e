// Writes statements for a table in a backend's dialect from parsed trees: identifiers are the
// table's own column names, quoted by the writer; every literal becomes a bound parameter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "sql_grammar.h"

namespace mxserve {

enum class TDialect { Sqlite, MariaDb };

// One query of a selection by keys. Keys that lie close together (a page of a table read in
// its order) go as the range from the least to the greatest, whose records are sifted to those
// asked: one scan of the key's index instead of a look-up for each; the others as lists.
struct TKeyQuery {
  bool Range = false;
  // Sorted and distinct: the keys asked.
  std::vector<int64_t> Keys;

  // Whether a record of the query's result is one of those asked (a list's always are).
  bool Asked(const TRow& row, int key_column) const;
  // The parameters: the range's ends, or the listed keys.
  std::vector<TParam> Params() const;
};

// The queries of the records whose key is one of `keys`: runs of at least 32 keys no more than
// two apart as ranges, the rest as lists of at most `chunk` keys.
std::vector<TKeyQuery> PlanKeyQueries(std::vector<int64_t> keys, size_t chunk);

// The name of the library's text collation registered on SQLite connections.
inline constexpr std::string_view kSqliteCollation = "morvex";

class TSqlWriter {
 public:
  TSqlWriter(TDialect dialect, const TTableSchema& schema) : FDialect(dialect), FSchema(schema) {}

  // A quoted identifier: "name" on SQLite, `name` on MariaDB, the quote inside doubled.
  std::string Quote(std::string_view name) const;
  // "SELECT <every column> FROM <table>".
  std::string Select() const;
  // Select() with " WHERE <key> BETWEEN ? AND ?" or " WHERE <key> IN (?, ...)".
  std::string Select(const TKeyQuery& query) const;
  // "SELECT COUNT(*) FROM <table>" with Where(where, ...) appended.
  std::string Count(const TSqlNode* where, std::vector<TParam>& params) const;
  // Appends " WHERE <condition>" (nothing for none) and its parameters.
  void Where(const TSqlNode* where, std::string& sql, std::vector<TParam>& params) const;
  // Appends the condition. NOT is written as "IS NOT TRUE", so that a record whose inner
  // condition is unknown (a NULL met) passes the negation as it fails the condition itself.
  // Where a text is expected (the operands of LOCATE, UPPER, LENGTH and REGEXP, and a field
  // compared with a text), a NULL reads as the empty text, as clients read it.
  void Condition(const TSqlNode& node, std::string& sql, std::vector<TParam>& params) const;
  // Appends " ORDER BY <items>, <key>"; texts sort with the library's collation on SQLite.
  void OrderBy(const std::vector<TOrderItem>& order, std::string& sql) const;
  // "UPDATE <table> SET c = ?, ... WHERE <key> = ?".
  std::string Update(const std::vector<int>& columns) const;
  // "INSERT INTO <table> (c, ...) VALUES (?, ...)".
  std::string Insert(const std::vector<int>& columns) const;
  // "CREATE TABLE <table> (c <type>, ...)": the key column an integer primary key that numbers
  // new records, the others of the dialect's type for their kind. Table options follow it.
  std::string CreateTable() const;

 private:
  void Literal(const TSqlNode& node, std::string& sql, std::vector<TParam>& params) const;
  void List(const std::vector<TSqlNode>& args, size_t from, std::string_view separator,
            std::string& sql, std::vector<TParam>& params) const;
  // args[from, to) joined by `op` (" AND ", " OR ", " & ") in parentheses, long chains as
  // nested halves.
  void Chain(const std::vector<TSqlNode>& args, size_t from, size_t to, std::string_view op,
             std::string& sql, std::vector<TParam>& params) const;
  // The field when every term compares one field for equality with an integer (a set written
  // as a chain of or), which InList writes as "field IN (...)"; otherwise none.
  static const TSqlNode* SameFieldEqualities(const std::vector<TSqlNode>& args);
  void InList(const TSqlNode& field, const std::vector<TSqlNode>& equalities, std::string& sql,
              std::vector<TParam>& params) const;
  // ISNULL(NULLIF(f, 0)) of an integer column f, written as "(f IS NULL OR f = 0)" (the key:
  // "(f = 0)"), which the column's index serves, where the functions would make the database
  // read every record; false for any other argument, writing nothing.
  bool IsNullOrZero(const TSqlNode& arg, std::string& sql, std::vector<TParam>& params) const;
  // The node where a text is expected: a field's NULL as the empty text.
  void TextOperand(const TSqlNode& node, std::string& sql, std::vector<TParam>& params) const;
  // As List, each item a text operand.
  void TextOperands(const std::vector<TSqlNode>& args, std::string& sql,
                    std::vector<TParam>& params) const;

  TDialect FDialect;
  const TTableSchema& FSchema;
};

// The parameter an assigned value binds for its column: a number for numeric columns (the
// empty text is NULL there; the point and the regional decimal comma are both read), the text
// in UTF-8 for the others. A text that is no number for a numeric column is refused.
TParam AssignmentParam(const TColumn& column, const TSqlNode& value);

}  // namespace mxserve
