#include "sql_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"

namespace mxserve {

using morvex::operator""_w;

// Doubling the quote character keeps a name from ending its own identifier: on SQLite the name a"b
// becomes "a""b".
std::string TSqlWriter::Quote(std::string_view name) const {
  const char q = FDialect == TDialect::Sqlite ? '"' : '`';
  std::string out(1, q);
  for (char c : name) {
    if (c == q) out += q;
    out += c;
  }
  out += q;
  return out;
}

std::string TSqlWriter::Select() const {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < FSchema.Columns.size(); ++i) {
    if (i) sql += ", ";
    sql += Quote(FSchema.Columns[i].Name);
  }
  sql += " FROM ";
  sql += Quote(FSchema.Name);
  return sql;
}

// The number of question marks must equal what Params gives for the same query: two for a range,
// one for each key of a list. Three listed keys give IN (?, ?, ?).
std::string TSqlWriter::Select(const TKeyQuery& query) const {
  std::string sql = Select() + " WHERE " + Quote(FSchema.Columns[FSchema.Key].Name);
  if (query.Range) return sql + " BETWEEN ? AND ?";
  sql += " IN (";
  for (size_t i = 0; i < query.Keys.size(); ++i) sql += i ? ", ?" : "?";
  return sql + ')';
}

std::string TSqlWriter::Count(const TSqlNode* where, std::vector<TParam>& params) const {
  std::string sql = "SELECT COUNT(*) FROM " + Quote(FSchema.Name);
  Where(where, sql, params);
  return sql;
}

bool TKeyQuery::Asked(const TRow& row, int key_column) const {
  const TCell& key = row[key_column];
  // A key that is no integer goes on, for the answer to refuse it as it refuses any.
  // A range whose every key is asked (a page of a table read in its order) sifts nothing.
  return !Range || key.Kind != TCellKind::Integer ||
         Keys.back() - Keys.front() + 1 == static_cast<int64_t>(Keys.size()) ||
         std::binary_search(Keys.begin(), Keys.end(), key.Int);
}

// Since Keys is sorted, its first and last elements are the least and the greatest. A range
// therefore needs at least one key, which the planner's minimum run length ensures.
std::vector<TParam> TKeyQuery::Params() const {
  if (Range) return {IntParam(Keys.front()), IntParam(Keys.back())};
  std::vector<TParam> params;
  params.reserve(Keys.size());
  for (int64_t key : Keys) params.push_back(IntParam(key));
  return params;
}

// Keys 1 to 40 with 100 and 200 give one range, 1 to 40, and one list of 100 and 200. Ranges come
// out before lists, so the queries as a whole do not follow key order. No keys give no queries.
// The chunk must be above zero, or the loop over the listed keys would not advance.
std::vector<TKeyQuery> PlanKeyQueries(std::vector<int64_t> keys, size_t chunk) {
  constexpr size_t kMinRun = 32;
  constexpr int64_t kMaxGap = 2;
  // Run detection compares neighbours, so the keys have to be in order first. Removing duplicates
  // keeps a repeated key from counting towards the minimum run length.
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::vector<TKeyQuery> queries;
  std::vector<int64_t> listed;
  for (size_t from = 0; from < keys.size();) {
    // Marks one past the end of the run. For 1, 3, 5, 8 the run is 1, 3, 5, because the step from
    // 5 to 8 is 3; the next pass starts at 8.
    size_t to = from + 1;
    while (to < keys.size() && keys[to] - keys[to - 1] <= kMaxGap) ++to;
    auto first = keys.begin() + static_cast<std::ptrdiff_t>(from);
    auto last = keys.begin() + static_cast<std::ptrdiff_t>(to);
    if (to - from >= kMinRun)
      queries.push_back({true, std::vector<int64_t>(first, last)});
    else
      listed.insert(listed.end(), first, last);
    from = to;
  }
  // Short runs from anywhere in the input are pooled before being cut, so scattered keys share
  // queries. With a chunk of 100, 250 listed keys give lists of 100, 100 and 50.
  for (size_t from = 0; from < listed.size(); from += chunk) {
    auto first = listed.begin() + static_cast<std::ptrdiff_t>(from);
    queries.push_back(
        {false, std::vector<int64_t>(first, first + static_cast<std::ptrdiff_t>(
                                                        std::min(chunk, listed.size() - from)))});
  }
  return queries;
}

void TSqlWriter::Where(const TSqlNode* where, std::string& sql, std::vector<TParam>& params) const {
  if (!where) return;
  sql += " WHERE ";
  Condition(*where, sql, params);
}

void TSqlWriter::Literal(const TSqlNode& node, std::string& sql,
                         std::vector<TParam>& params) const {
  TParam p;
  if (node.Kind == TNodeKind::Text) {
    p.Kind = TParam::TKind::Text;
    p.Text = morvex::Win1251ToUtf8(node.Text);
  } else if (node.Number == TNumberKind::Integer) {
    p.Kind = TParam::TKind::Integer;
    p.Int = node.Integer;
  } else if (node.Number == TNumberKind::Decimal && FDialect == TDialect::MariaDb) {
    // Exact on MariaDB, so that a decimal column compares with the literal as written.
    p.Kind = TParam::TKind::Decimal;
    p.Text = node.Text;
  } else {
    p.Kind = TParam::TKind::Real;
    // Reads the point as the decimal separator whatever the locale. On SQLite this also takes
    // decimals, including integers too long for 64 bits, so those are bound as the nearest double.
    std::from_chars(node.Text.data(), node.Text.data() + node.Text.size(), p.Real);
  }
  params.push_back(std::move(p));
  sql += '?';
}

// Starting at a later index lets IN skip its first argument, the tested value, which is already
// written before the list.
void TSqlWriter::List(const std::vector<TSqlNode>& args, size_t from, std::string_view separator,
                      std::string& sql, std::vector<TParam>& params) const {
  for (size_t i = from; i < args.size(); ++i) {
    if (i > from) sql += separator;
    Condition(args[i], sql, params);
  }
}

void TSqlWriter::Chain(const std::vector<TSqlNode>& args, size_t from, size_t to,
                       std::string_view op, std::string& sql, std::vector<TParam>& params) const {
  // A parser takes "a OR b OR c" as ((a OR b) OR c): a chain of a thousand terms would pass
  // SQLite's limit of expression depth. Halves in parentheses keep the depth at the logarithm
  // of the count; the three operators are associative, so the meaning stays.
  constexpr size_t kFlat = 4;
  sql += '(';
  if (to - from <= kFlat) {
    for (size_t i = from; i < to; ++i) {
      if (i > from) sql += op;
      Condition(args[i], sql, params);
    }
  } else {
    const size_t middle = from + (to - from) / 2;
    Chain(args, from, middle, op, sql, params);
    sql += op;
    Chain(args, middle, to, op, sql, params);
  }
  sql += ')';
}

const TSqlNode* TSqlWriter::SameFieldEqualities(const std::vector<TSqlNode>& args) {
  const TSqlNode* field = nullptr;
  for (const TSqlNode& term : args) {
    if (term.Kind != TNodeKind::Compare || term.Text != "=") return nullptr;
    const bool left = term.Args[0].Kind == TNodeKind::Field;
    const TSqlNode& f = term.Args[left ? 0 : 1];
    const TSqlNode& value = term.Args[left ? 1 : 0];
    if (f.Kind != TNodeKind::Field || value.Kind != TNodeKind::Number ||
        value.Number != TNumberKind::Integer)
      return nullptr;
    if (field && field->Column != f.Column) return nullptr;
    field = &f;
  }
  return field;
}

void TSqlWriter::InList(const TSqlNode& field, const std::vector<TSqlNode>& equalities,
                        std::string& sql, std::vector<TParam>& params) const {
  sql += '(';
  Condition(field, sql, params);
  sql += " IN (";
  for (size_t i = 0; i < equalities.size(); ++i) {
    if (i) sql += ", ";
    const TSqlNode& term = equalities[i];
    Literal(term.Args[term.Args[0].Kind == TNodeKind::Field ? 1 : 0], sql, params);
  }
  sql += "))";
}

void TSqlWriter::TextOperand(const TSqlNode& node, std::string& sql,
                             std::vector<TParam>& params) const {
  // Only a bare field is wrapped. A function result such as NULLIF that comes out NULL stays NULL,
  // even inside LENGTH or LOCATE.
  if (node.Kind != TNodeKind::Field) return Condition(node, sql, params);
  // Clients get a NULL as the empty text and test their limits on that text. (The empty text
  // is made by a function: the statement holds no literal of its own.)
  sql += "COALESCE(";
  Condition(node, sql, params);
  sql += FDialect == TDialect::Sqlite ? ", char())" : ", SPACE(0))";
}

void TSqlWriter::TextOperands(const std::vector<TSqlNode>& args, std::string& sql,
                              std::vector<TParam>& params) const {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) sql += ", ";
    TextOperand(args[i], sql, params);
  }
}

void TSqlWriter::Condition(const TSqlNode& node, std::string& sql,
                           std::vector<TParam>& params) const {
  const bool sqlite = FDialect == TDialect::Sqlite;
  const auto& a = node.Args;
  switch (node.Kind) {
    case TNodeKind::Field:
      sql += Quote(FSchema.Columns[node.Column].Name);
      return;
    case TNodeKind::Text:
    case TNodeKind::Number:
      Literal(node, sql, params);
      return;
    case TNodeKind::Compare: {
      // A NULL and the empty text differ only where the outcome of the comparison can: not for
      // equality with a text that is not empty, which keeps a plain comparison an index serves.
      auto nonempty_text = [](const TSqlNode& n) {
        return n.Kind == TNodeKind::Text && !n.Text.empty();
      };
      const bool texts = (a[0].Kind == TNodeKind::Text || a[1].Kind == TNodeKind::Text) &&
                         !(node.Text == "=" && (nonempty_text(a[0]) || nonempty_text(a[1])));
      sql += '(';
      texts ? TextOperand(a[0], sql, params) : Condition(a[0], sql, params);
      sql += ' ';
      sql += node.Text;
      sql += ' ';
      texts ? TextOperand(a[1], sql, params) : Condition(a[1], sql, params);
      sql += ')';
      return;
    }
    case TNodeKind::Between:
      sql += '(';
      Condition(a[0], sql, params);
      sql += " BETWEEN ";
      Condition(a[1], sql, params);
      sql += " AND ";
      Condition(a[2], sql, params);
      sql += ')';
      return;
    case TNodeKind::In:
      sql += '(';
      Condition(a[0], sql, params);
      sql += " IN (";
      List(a, 1, ", ", sql, params);
      sql += "))";
      return;
    case TNodeKind::Regexp:
      // The expression matches the Windows-1251 bytes of the value, as in the text limit: the
      // function registered on SQLite connections converts them; MariaDB is given them as
      // binary strings, which its REGEXP matches byte for byte (in UTF-8 it would take
      // Cyrillic letters for word characters and fold them under "(?i)").
      sql += '(';
      if (!sqlite) sql += "CAST(CONVERT(";
      TextOperand(a[0], sql, params);
      if (!sqlite) sql += " USING cp1251) AS BINARY)";
      sql += " REGEXP ";
      if (!sqlite) sql += "CAST(CONVERT(";
      Condition(a[1], sql, params);
      if (!sqlite) sql += " USING cp1251) AS BINARY)";
      sql += ')';
      return;
    case TNodeKind::BitAnd:
      Chain(a, 0, a.size(), " & ", sql, params);
      return;
    case TNodeKind::Not:
      sql += "((";
      Condition(a[0], sql, params);
      sql += ") IS NOT TRUE)";
      return;
    case TNodeKind::Or:
      if (const TSqlNode* field = SameFieldEqualities(a)) return InList(*field, a, sql, params);
      Chain(a, 0, a.size(), " OR ", sql, params);
      return;
    case TNodeKind::And:
      Chain(a, 0, a.size(), " AND ", sql, params);
      return;
    case TNodeKind::Call:
      break;
  }
  if (node.Text == "LOCATE") {
    // An empty text occurs nowhere, as the text limit sees it; MariaDB's LOCATE finds it at 1.
    // The function registered on SQLite connections already answers 0.
    if (sqlite) {
      sql += "locate(";
      TextOperands(a, sql, params);
      sql += ')';
    } else {
      sql += "IF(CHAR_LENGTH(";
      TextOperand(a[0], sql, params);
      sql += ") = 0, 0, LOCATE(";
      TextOperands(a, sql, params);
      sql += "))";
    }
  } else if (node.Text == "UPPER") {
    // MariaDB's UPPER turns the micro sign into the Greek capital mu, which the library's
    // upper case (and the Windows-1251 page) does not have; every other letter folds alike.
    if (!sqlite) sql += "REPLACE(";
    sql += "upper(";
    TextOperand(a[0], sql, params);
    sql += ')';
    if (!sqlite) sql += ", _utf8mb4 0xCE9C, _utf8mb4 0xC2B5)";  // U+039C, U+00B5
  } else if (node.Text == "LENGTH") {
    // Characters on both backends.
    sql += sqlite ? "length(" : "CHAR_LENGTH(";
    TextOperand(a[0], sql, params);
    sql += ')';
  } else if (node.Text == "ISNULL") {
    if (IsNullOrZero(a[0], sql, params)) return;
    sql += '(';
    Condition(a[0], sql, params);
    sql += " IS NULL)";
  } else {  // NULLIF
    sql += "NULLIF(";
    List(a, 0, ", ", sql, params);
    sql += ')';
  }
}

bool TSqlWriter::IsNullOrZero(const TSqlNode& arg, std::string& sql,
                              std::vector<TParam>& params) const {
  if (arg.Kind != TNodeKind::Call || arg.Text != "NULLIF") return false;
  const TSqlNode& field = arg.Args[0];
  const TSqlNode& zero = arg.Args[1];
  if (field.Kind != TNodeKind::Field ||
      FSchema.Columns[field.Column].Kind != TColumnKind::Integer ||
      zero.Kind != TNodeKind::Number || zero.Number != TNumberKind::Integer || zero.Integer != 0)
    return false;
  const std::string name = Quote(FSchema.Columns[field.Column].Name);
  sql += '(';
  // A record's key is never NULL (a record without one cannot be served at all).
  if (field.Column != FSchema.Key) sql += name + " IS NULL OR ";
  sql += name + " = ";
  Literal(zero, sql, params);
  sql += ')';
  return true;
}

// The key ends the list even when no items are given, so records with equal sort values keep a
// fixed order from one query to the next. It also lets each item end with a comma.
void TSqlWriter::OrderBy(const std::vector<TOrderItem>& order, std::string& sql) const {
  sql += " ORDER BY ";
  for (const TOrderItem& item : order) {
    sql += Quote(FSchema.Columns[item.Column].Name);
    if (FDialect == TDialect::Sqlite) {
      sql += " COLLATE ";
      sql += kSqliteCollation;
    }
    sql += item.Descending ? " DESC, " : " ASC, ";
  }
  sql += Quote(FSchema.Columns[FSchema.Key].Name);
  sql += " ASC";
}

// Expects at least one column. The key's value is bound last, after the column values.
std::string TSqlWriter::Update(const std::vector<int>& columns) const {
  std::string sql = "UPDATE " + Quote(FSchema.Name) + " SET ";
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) sql += ", ";
    sql += Quote(FSchema.Columns[columns[i]].Name);
    sql += " = ?";
  }
  sql += " WHERE " + Quote(FSchema.Columns[FSchema.Key].Name) + " = ?";
  return sql;
}

std::string TSqlWriter::Insert(const std::vector<int>& columns) const {
  std::string sql = "INSERT INTO " + Quote(FSchema.Name) + " (";
  std::string values;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) {
      sql += ", ";
      values += ", ";
    }
    sql += Quote(FSchema.Columns[columns[i]].Name);
    values += '?';
  }
  return sql + ") VALUES (" + values + ")";
}

std::string TSqlWriter::CreateTable() const {
  const bool sqlite = FDialect == TDialect::Sqlite;
  std::string sql = "CREATE TABLE " + Quote(FSchema.Name) + " (";
  for (size_t i = 0; i < FSchema.Columns.size(); ++i) {
    const TColumn& c = FSchema.Columns[i];
    if (i) sql += ", ";
    sql += Quote(c.Name);
    if (static_cast<int>(i) == FSchema.Key) {
      // SQLite numbers new records by itself only when the type is spelled exactly INTEGER, which
      // makes the column an alias of the row id; INT would not do that.
      sql += sqlite ? " INTEGER PRIMARY KEY" : " INT NOT NULL AUTO_INCREMENT PRIMARY KEY";
      continue;
    }
    switch (c.Kind) {
      case TColumnKind::Integer:
        sql += sqlite ? " INTEGER" : " INT";
        break;
      case TColumnKind::Decimal:
        // Eighteen digits in all, so a scale of 2 leaves sixteen before the point.
        sql += " DECIMAL(18," + std::to_string(c.Scale) + ")";
        break;
      case TColumnKind::Real:
        sql += sqlite ? " REAL" : " DOUBLE";
        break;
      case TColumnKind::Text:
      case TColumnKind::Other:
        sql += " TEXT";
        break;
    }
  }
  return sql + ")";
}

namespace {

// Whether the number `text` (digits with a point or a comma, and an exponent, as the number
// readers take them) has at most `scale` digits after the point and `precision` - `scale`
// before it, leading and trailing zeros left out: what a DECIMAL(precision, scale) holds
// without rounding. A text that is no such number is left to the readers.
bool FitsDecimal(std::string_view text, int precision, int scale) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::string digits;
  long long point = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if ((c == '.' || c == ',') && point < 0) {
      point = static_cast<long long>(digits.size());
    } else {
      break;
    }
  }
  if (point < 0) point = static_cast<long long>(digits.size());
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    long long exponent = 0;
    size_t from = i + 1;
    if (from < text.size() && text[from] == '+') ++from;
    auto [end, ec] = std::from_chars(text.data() + from, text.data() + text.size(), exponent);
    if (ec != std::errc() || end != text.data() + text.size()) return true;
    if (exponent > 1000 || exponent < -1000)
      return digits.find_first_not_of('0') == std::string::npos;
    point += exponent;
  } else if (i < text.size()) {
    return true;
  }
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) return true;  // zero
  const size_t last = digits.find_last_not_of('0');
  const long long integer_digits = std::max(0LL, point - static_cast<long long>(first));
  const long long fraction_digits = std::max(0LL, static_cast<long long>(last) + 1 - point);
  return fraction_digits <= scale && integer_digits <= precision - scale;
}

}  // namespace

TParam AssignmentParam(const TColumn& column, const TSqlNode& value) {
  TParam p;
  const std::string_view text = morvex::TrimView(value.Text);
  auto refuse = [&] {
    throw ERefused(morvex::Format(u8"значение \"%s\" поля \"%s\" не является числом"_w,
                                  {value.Text, column.NameAnsi}),
                   0);
  };
  // A value the column cannot hold as it is would be cut or rounded by one database and kept
  // by the other: both refuse it.
  if (column.Precision > 0 && column.Kind != TColumnKind::Text &&
      column.Kind != TColumnKind::Other && !FitsDecimal(text, column.Precision, column.Scale))
    throw ERefused(morvex::Format(u8"значение \"%s\" поля \"%s\" не умещается в DECIMAL(%d,%d)"_w,
                                  {value.Text, column.NameAnsi, column.Precision, column.Scale}),
                   0);
  if (column.Kind == TColumnKind::Text || column.Kind == TColumnKind::Other) {
    p.Kind = TParam::TKind::Text;
    p.Text = morvex::Win1251ToUtf8(value.Text);
    const bool too_many_chars = column.MaxChars && value.Text.size() > column.MaxChars;
    if (too_many_chars || (column.MaxBytes && p.Text.size() > column.MaxBytes))
      throw ERefused(
          morvex::Format(
              too_many_chars ? u8"значение поля \"%s\" длиннее %d символов"_w
                             : u8"значение поля \"%s\" длиннее %d байт в UTF-8"_w,
              {column.NameAnsi,
               static_cast<long long>(too_many_chars ? column.MaxChars : column.MaxBytes)}),
          0);
    return p;
  }
  switch (column.Kind) {
    case TColumnKind::Integer: {
      if (text.empty()) return p;
      morvex::TCurrency c;
      if (morvex::TryStrToInt64(text, p.Int)) {
      } else if (morvex::TryStrToCurr(text, c) && c.Raw % morvex::TCurrency::kScale == 0) {
        p.Int = c.Raw / morvex::TCurrency::kScale;
      } else {
        refuse();
      }
      p.Kind = TParam::TKind::Integer;
      return p;
    }
    case TColumnKind::Decimal: {
      if (text.empty()) return p;
      morvex::TCurrency c;
      if (!morvex::TryStrToCurr(text, c)) refuse();
      // SQLite's numeric affinity turns the text into its number exactly as a literal would.
      p.Kind = TParam::TKind::Decimal;
      p.Text = morvex::ConvertCurrencyToStr(c);
      return p;
    }
    case TColumnKind::Real: {
      if (text.empty()) return p;
      if (!morvex::TryStrToFloat(text, p.Real) || !std::isfinite(p.Real)) refuse();
      p.Kind = TParam::TKind::Real;
      return p;
    }
    case TColumnKind::Text:
    case TColumnKind::Other:
      break;
  }
  return p;
}

}  // namespace mxserve
