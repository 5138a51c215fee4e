// The input is a text of the server's protocol, as a client sends it: its first byte picks a
// condition ("lim"), an order list ("order") or an assignment list ("set-value"), the rest is
// the text. A text the grammar takes must come out as SQL that holds no literal of its own:
// no quote but the identifiers', no statement separator or comment, exactly one "?" for each
// bound value. A refused text must be refused with the grammar's own failure.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "sql_grammar.h"
#include "sql_writer.h"

namespace morvex::fuzz {
namespace {

using mxserve::TDialect;

mxserve::TTableSchema Schema() {
  mxserve::TTableSchema s;
  s.Name = "t";
  for (auto [name, kind] : {std::pair{"id", mxserve::TColumnKind::Integer},
                            {"name", mxserve::TColumnKind::Text},
                            {"flat", mxserve::TColumnKind::Integer},
                            {"amount", mxserve::TColumnKind::Decimal},
                            {"note", mxserve::TColumnKind::Real}}) {
    mxserve::TColumn c;
    c.Name = c.NameAnsi = name;
    c.Kind = kind;
    s.Columns.push_back(c);
  }
  s.Key = 0;
  return s;
}

const mxserve::TTableSchema& FixedSchema() {
  static const mxserve::TTableSchema schema = Schema();
  return schema;
}

int Resolve(std::string_view name, std::string& why) {
  const auto& columns = FixedSchema().Columns;
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].NameAnsi == name) return static_cast<int>(i);
  why = "no such field";
  return -1;
}

void Check(const std::string& sql, size_t params) {
  size_t marks = 0;
  for (char c : sql) {
    if (c == '?') ++marks;
    if (c == '\'' || c == ';' || c == '\\') Finding("a literal or separator in the SQL: " + sql);
  }
  if (sql.find("--") != std::string::npos || sql.find("/*") != std::string::npos ||
      sql.find('#') != std::string::npos)
    Finding("a comment in the SQL: " + sql);
  if (marks != params) Finding("parameters and marks differ: " + sql);
}

void Run(uint8_t kind, std::string_view text) {
  const mxserve::TFieldResolver resolve = Resolve;
  for (TDialect dialect : {TDialect::Sqlite, TDialect::MariaDb}) {
    mxserve::TSqlWriter writer(dialect, FixedSchema());
    std::string sql;
    std::vector<mxserve::TParam> params;
    switch (kind % 3) {
      case 0: {
        mxserve::TSqlNode tree;
        if (mxserve::ParseCondition(text, resolve, tree)) writer.Condition(tree, sql, params);
        break;
      }
      case 1:
        writer.OrderBy(mxserve::ParseOrder(text, resolve), sql);
        break;
      case 2: {
        std::vector<int> columns;
        for (const auto& a : mxserve::ParseAssignments(text, resolve)) {
          columns.push_back(a.Column);
          params.push_back(mxserve::AssignmentParam(FixedSchema().Columns[a.Column], a.Value));
        }
        if (!columns.empty()) sql = writer.Update(columns), params.emplace_back();
        break;
      }
    }
    Check(sql, params.size());
  }
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  try {
    morvex::fuzz::Run(data[0], morvex::fuzz::AsText(data + 1, size - 1));
  } catch (const mxserve::ERefused&) {
    // The grammar's answer to a text outside it.
  } catch (const std::exception& e) {
    morvex::fuzz::Finding(std::string("an exception that is no refusal: ") + e.what());
  }
  return 0;
}
