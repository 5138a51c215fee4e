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

// The name of the library's text collation registered on SQLite connections.
inline constexpr std::string_view kSqliteCollation = "morvex";

class TSqlWriter {
 public:
  TSqlWriter(TDialect dialect, const TTableSchema& schema) : FDialect(dialect), FSchema(schema) {}

  // A quoted identifier: "name" on SQLite, `name` on MariaDB, the quote inside doubled.
  std::string Quote(std::string_view name) const;
  // "SELECT <every column> FROM <table>".
  std::string Select() const;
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

 private:
  void Literal(const TSqlNode& node, std::string& sql, std::vector<TParam>& params) const;
  void List(const std::vector<TSqlNode>& args, size_t from, std::string_view separator,
            std::string& sql, std::vector<TParam>& params) const;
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
