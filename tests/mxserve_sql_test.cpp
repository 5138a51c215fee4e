// The server's SQL texts: which condition, order and assignment texts its grammar takes and
// refuses, and the statements it writes from them on SQLite and on MariaDB.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvex/text.h"
#include "sql_grammar.h"
#include "sql_writer.h"

namespace mxserve {
namespace {

using morvex::operator""_w;

// Six columns whose positions the tests rely on: id 0, name 1, flat 2, amount 3, note 4, улица 5.
// Insert({1, 2}) must name `name` and `flat`, and the Select texts further down list the columns
// in this order, so a column added or moved here changes the expected statements.
TTableSchema Schema() {
  TTableSchema s;
  s.Name = "streets";
  // Takes the name in UTF-8 and files it in both encodings: Name goes into the written SQL,
  // NameAnsi is what a name in a parsed text is compared with.
  auto add = [&](std::string name, TColumnKind kind, int scale = 0) {
    TColumn c;
    // Has to come before the next line, which moves `name` away and leaves nothing dependable to
    // convert.
    c.NameAnsi = morvex::Utf8ToWin1251(name);
    c.Name = std::move(name);
    c.Kind = kind;
    c.Scale = scale;
    s.Columns.push_back(c);
  };
  add("id", TColumnKind::Integer);
  add("name", TColumnKind::Text);
  add("flat", TColumnKind::Integer);
  // The one Decimal column. A number compared with it is bound differently by the two dialects:
  // 12.5 becomes the double R:12.5 on SQLite and the decimal text D:12.5 on MariaDB.
  add("amount", TColumnKind::Decimal, 2);
  add("note", TColumnKind::Text);
  add("улица", TColumnKind::Text);
  // An index into Columns, so 0 is `id`. The writer takes from it the column that ends each ORDER
  // BY and the one in the WHERE of Update and of the key queries.
  s.Key = 0;
  return s;
}

// The returned function holds the schema by reference, so the schema must outlive it; the tests
// keep theirs in a local variable until they end. Names are compared byte for byte in
// Windows-1251, so letter case counts. The result is the column's index, or -1 with `why` filled
// in.
TFieldResolver Resolver(const TTableSchema& schema) {
  return [&schema](std::string_view name, std::string& why) {
    for (size_t i = 0; i < schema.Columns.size(); ++i)
      if (schema.Columns[i].NameAnsi == name) return static_cast<int>(i);
    // The parser passes this reason on in the exception it throws: the refusal cases look for "no
    // field SELECT" and "no field nosuch" in the message.
    why = "no field " + std::string(name);
    return -1;
  };
}

// Turns a parameter list into one comparable line, a kind letter and the value for each, parted by
// spaces: the integers 10 and 20 give "I:10 I:20", a NULL gives "N", an empty text "T:". No
// parameters give an empty string.
std::string Show(const std::vector<TParam>& params) {
  std::string out;
  for (const TParam& p : params) {
    // Testing `out` instead of an index is enough, because each kind adds at least one character.
    if (!out.empty()) out += ' ';
    switch (p.Kind) {
      case TParam::TKind::Null:
        out += "N";
        break;
      case TParam::TKind::Integer:
        out += "I:" + std::to_string(p.Int);
        break;
      case TParam::TKind::Real: {
        // std::to_string writes six decimals, so 12.5 comes as "12.500000" and is cut to "12.5".
        // The cut stops at the point, which therefore stays when the fraction is zero: 1500 gives
        // "1500.", the form the expected texts use.
        std::string r = std::to_string(p.Real);
        r.erase(r.find_last_not_of('0') + 1);
        out += "R:" + r;
        break;
      }
      case TParam::TKind::Decimal:
        // A decimal is carried as text, so its digits show exactly as they would be bound, with no
        // rounding through a double.
        out += "D:" + p.Text;
        break;
      case TParam::TKind::Text:
        out += "T:" + p.Text;
        break;
    }
  }
  return out;
}

struct TWritten {
  std::string Sql, Params;
};

// Runs a UTF-8 condition through the whole path: to Windows-1251, through the grammar into a tree,
// and from the tree to SQL of the dialect with its parameters. A refused condition leaves as
// ERefused, which a caller that expects SQL does not catch, so the test fails.
TWritten Write(TDialect dialect, const TTableSchema& schema, std::string_view condition) {
  TSqlNode tree;
  TWritten w;
  std::vector<TParam> params;
  // False means that the text holds no condition. Nothing is written then and both members stay
  // empty, as the case of three spaces expects.
  if (ParseCondition(morvex::Utf8ToWin1251(condition), Resolver(schema), tree))
    TSqlWriter(dialect, schema).Condition(tree, w.Sql, params);
  w.Params = Show(params);
  return w;
}

// Every form the limits, the remote view and the marks write, as the two backends get it.
TEST(MxserveSqlTest, ConditionFormsOfTheLimits) {
  // A null MariaDb or Params skips that comparison. Params is compared with the SQLite run alone,
  // since MariaDB may bind other values for the same condition: a double on one side can be a
  // decimal on the other, and a text searched for is bound twice.
  struct Case {
    const char* Condition;
    const char* Sqlite;
    const char* MariaDb;
    const char* Params;
  } cases[] = {
      {"(`flat` = -5)", R"(("flat" = ?))", "(`flat` = ?)", "I:-5"},
      {"(`flat` between 10 and 20)", R"(("flat" BETWEEN ? AND ?))", "(`flat` BETWEEN ? AND ?)",
       "I:10 I:20"},
      {"(`flat` >= 1)", R"(("flat" >= ?))", "(`flat` >= ?)", "I:1"},
      {"(`amount` <= 12.5)", R"(("amount" <= ?))", "(`amount` <= ?)", nullptr},
      // A NULL or a 0 of an integer column (of the key: a 0) in a form its index serves.
      {"((`flat` between 10 and 20) or ISNULL(NULLIF(`flat`, 0)))",
       R"((("flat" BETWEEN ? AND ?) OR ("flat" IS NULL OR "flat" = ?)))",
       "((`flat` BETWEEN ? AND ?) OR (`flat` IS NULL OR `flat` = ?))", "I:10 I:20 I:0"},
      {"((`id` = 500000) or ISNULL(NULLIF(`id`, 0)))", R"((("id" = ?) OR ("id" = ?)))",
       "((`id` = ?) OR (`id` = ?))", "I:500000 I:0"},
      {"ISNULL(NULLIF(`name`, 0))", R"((NULLIF("name", ?) IS NULL))", "(NULLIF(`name`, ?) IS NULL)",
       "I:0"},
      {"ISNULL(NULLIF(`flat`, 1))", R"((NULLIF("flat", ?) IS NULL))", "(NULLIF(`flat`, ?) IS NULL)",
       "I:1"},
      {"(`flat` in (1,3))", R"(("flat" IN (?, ?)))", "(`flat` IN (?, ?))", "I:1 I:3"},
      {"(`flat` & -9223372036854775808)", R"(("flat" & ?))", "(`flat` & ?)",
       "I:-9223372036854775808"},
      // Where a text is expected a NULL is the empty text.
      {"(length(`name`) > 0)", R"((length(COALESCE("name", char())) > ?))",
       "(CHAR_LENGTH(COALESCE(`name`, SPACE(0))) > ?)", "I:0"},
      {"(`flat` <> `id`)", R"(("flat" <> "id"))", "(`flat` <> `id`)", ""},
      {"((`flat` = 1)and(`id` = 2))", R"((("flat" = ?) AND ("id" = ?)))",
       "((`flat` = ?) AND (`id` = ?))", "I:1 I:2"},
      {"(not (length(`name`) > 0))", R"((((length(COALESCE("name", char())) > ?)) IS NOT TRUE))",
       "(((CHAR_LENGTH(COALESCE(`name`, SPACE(0))) > ?)) IS NOT TRUE)", "I:0"},
      // MariaDB matches expressions on the Windows-1251 bytes, and keeps the micro sign under
      // UPPER.
      {"((`name` REGEXP 'ab') OR (LOCATE('AB', UPPER(name)) > 0))",
       R"(((COALESCE("name", char()) REGEXP ?) OR (locate(?, upper(COALESCE("name", char()))) > ?)))",
       "((CAST(CONVERT(COALESCE(`name`, SPACE(0)) USING cp1251) AS BINARY) REGEXP CAST(CONVERT(? "
       "USING cp1251) AS BINARY)) OR (IF(CHAR_LENGTH(?) = 0, 0, LOCATE(?, "
       "REPLACE(upper(COALESCE(`name`, SPACE(0))), _utf8mb4 0xCE9C, _utf8mb4 0xC2B5))) > ?))",
       nullptr},
      {"(('x\\'y\\\\z\\0' = name) OR ISNULL(NULLIF(LENGTH(`name`), 0)))",
       R"(((? = "name") OR (NULLIF(length(COALESCE("name", char())), ?) IS NULL)))",
       "((? = `name`) OR (NULLIF(CHAR_LENGTH(COALESCE(`name`, SPACE(0))), ?) IS NULL))", nullptr},
      {"(('' = UPPER(name))) or ('a' <> name)",
       R"(((? = upper(COALESCE("name", char()))) OR (? <> COALESCE("name", char()))))", nullptr,
       "T: T:a"},
      {"(((LOCATE('A', name) = 1)) OR ((LOCATE('B', name) = 1)))",
       R"(((locate(?, COALESCE("name", char())) = ?) OR (locate(?, COALESCE("name", char())) = ?)))",
       nullptr, "T:A I:1 T:B I:1"},
      {"((`id` in (3,7))or((`flat` >= 1)))", R"((("id" IN (?, ?)) OR ("flat" >= ?)))",
       "((`id` IN (?, ?)) OR (`flat` >= ?))", "I:3 I:7 I:1"},
      {"(`flat` BETWEEN 1 AND 2) AND NOT (`id` = 3)",
       R"((("flat" BETWEEN ? AND ?) AND ((("id" = ?)) IS NOT TRUE)))", nullptr, "I:1 I:2 I:3"},
      {"(LOCATE('ЛЕН', UPPER(улица)) > 0)", R"((locate(?, upper(COALESCE("улица", char()))) > ?))",
       nullptr, "T:ЛЕН I:0"},
      {"('it''s' = `name`) or (\"q\" = name)", R"(((? = "name") OR (? = "name")))", nullptr,
       "T:it's T:q"},
      {"(`flat` = 1.5e3) or (`flat` = 99999999999999999999)", R"((("flat" = ?) OR ("flat" = ?)))",
       nullptr, "R:1500. R:100000000000000000000."},
      {"   ", "", "", ""},
  };
  // A named variable and not a temporary in the calls, because the resolver and the writer both
  // work from it during the whole loop.
  const TTableSchema schema = Schema();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Condition);
    TWritten sqlite = Write(TDialect::Sqlite, schema, c.Condition);
    EXPECT_EQ(sqlite.Sql, c.Sqlite);
    if (c.Params) {
      EXPECT_EQ(sqlite.Params, c.Params);
    }
    if (c.MariaDb) {
      EXPECT_EQ(Write(TDialect::MariaDb, schema, c.Condition).Sql, c.MariaDb);
    }
  }
}

// The same literal can reach the two databases as different parameters, and the escapes of a
// quoted text must be undone before binding, since a bound value is not read as SQL again.
TEST(MxserveSqlTest, LiteralsAreBoundAsTheyMean) {
  const TTableSchema schema = Schema();
  EXPECT_EQ(Write(TDialect::Sqlite, schema, "(`amount` <= 12.5)").Params, "R:12.5");
  EXPECT_EQ(Write(TDialect::MariaDb, schema, "(`amount` <= 12.5)").Params, "D:12.5");
  // The zero byte is added as a character: inside a C string literal it would end the expected
  // text early, and the comparison would miss what \0 turned into.
  EXPECT_EQ(Write(TDialect::Sqlite, schema, "(('x\\'y\\\\z\\0' = name))").Params,
            std::string("T:x'y\\z") + '\0');
  // MariaDB's form of LOCATE uses the text twice, first to give 0 when it is empty and then to
  // search for it, so AB is bound twice before the 0 of the comparison.
  EXPECT_EQ(Write(TDialect::MariaDb, schema, "(LOCATE('AB', UPPER(name)) > 0)").Params,
            "T:AB T:AB I:0");
  // \n, \r, \t, \Z and \b become single control characters, \Z being 0x1A. \% and \_ keep their
  // backslash, while an escape with no meaning of its own, such as \q, loses it.
  EXPECT_EQ(Write(TDialect::Sqlite, schema, R"(('\n\r\t\Z\b\%\_\q' = name))").Params,
            "T:\n\r\t\x1A\b\\%\\_q");
}

TEST(MxserveSqlTest, ConditionsOutsideTheGrammarAreRefused) {
  struct Case {
    const char* Condition;
    // Only a part is compared, so the rest of the message may change freely. The resolver's own
    // reasons are in English and the grammar's in Russian.
    const char* Why;  // UTF-8, a part of the reason
  } cases[] = {
      {"(`flat` = 1); DROP TABLE streets", "недопустимый символ \";\""},
      {"(`flat` = 1) -- comment", "недопустимый символ \"-\""},
      {"(`flat` = 1) /* comment */", "недопустимый символ \"/\""},
      {"(`flat` = 1) # comment", "недопустимый символ \"#\""},
      {"(`flat` in (SELECT id FROM streets))", "ожидалось значение"},
      {"(`flat` = (SELECT 1))", "no field SELECT"},
      {"SLEEP(5)", "неизвестная функция \"SLEEP\""},
      {"(BENCHMARK(1000000, MD5('x')) = 0)", "неизвестная функция \"BENCHMARK\""},
      {"(name = 'a' or 'b' = 'b)", "незакрытая строка"},
      {"(name = 'a\\')", "незакрытая строка"},
      {"(`other`.`id` = 1)", "недопустимый символ \".\""},
      {"(other.id = 1)", "недопустимый символ \".\""},
      {"(nosuch = 1)", "no field nosuch"},
      {"(`flat` = 1", "ожидалось \")\""},
      {"(`flat` = 1) (`flat` = 2)", "неожиданное \"(\""},
      {"(`flat` = 1) union select 1", "неожиданное \"union\""},
      {"(`flat` = 1) and", "неожиданный конец текста"},
      {"(`name` REGEXP name)", "ожидалась строка выражения"},
      {"(LOCATE('a') > 0)", "неверное число аргументов функции LOCATE"},
      {"(`flat` = 1.2.3)", "неверное число"},
      {"(`flat` = 0x10)", "неверное число"},
      {"(`flat` = 1e)", "неверное число"},
      {"(`flat` = @x)", "недопустимый символ \"@\""},
      {"(`flat` = ?)", "недопустимый символ \"?\""},
      {"(`flat` = 1) || 1", "недопустимый символ \"|\""},
      {"(`flat` + 1 = 2)", "недопустимый символ \"+\""},
      {"(`` = 1)", "пустое имя поля"},
      {"(`flat = 1)", "незакрытое имя поля"},
      {"(and = 1)", "неожиданное \"and\""},
  };
  const TTableSchema schema = Schema();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Condition);
    // New for each case, so nothing that a refused text had already put into the tree reaches the
    // next one.
    TSqlNode tree;
    try {
      ParseCondition(morvex::Utf8ToWin1251(c.Condition), Resolver(schema), tree);
      ADD_FAILURE() << "accepted";
    } catch (const ERefused& e) {
      // The message comes in Windows-1251 and the expected part is UTF-8, so it is converted
      // before the search.
      EXPECT_NE(morvex::Win1251ToUtf8(e.Message()).find(c.Why), std::string::npos)
          << morvex::Win1251ToUtf8(e.Message());
    }
  }
}

// A parser that recurses for each parenthesis would run out of stack on 100000 of them and take
// the whole server down. The grammar has to stop at a depth of its own and throw ERefused. The
// texts are plain ASCII, the same bytes in both encodings, so they go in without conversion.
TEST(MxserveSqlTest, DeepNestingIsRefusedNotFollowed) {
  const TTableSchema schema = Schema();
  TSqlNode tree;
  std::string deep = std::string(100000, '(') + "`flat` = 1" + std::string(100000, ')');
  EXPECT_THROW(ParseCondition(deep, Resolver(schema), tree), ERefused);
  // A chain of `not` nests without any parenthesis, so it needs the depth limit as well; a check
  // made only on "(" would let it through.
  std::string nots;
  for (int i = 0; i < 100000; ++i) nots += "not ";
  EXPECT_THROW(ParseCondition(nots + "(`flat` = 1)", Resolver(schema), tree), ERefused);
  // The limit must not be set too low either: 50 levels still parse.
  std::string fine = std::string(50, '(') + "`flat` = 1" + std::string(50, ')');
  EXPECT_TRUE(ParseCondition(fine, Resolver(schema), tree));
}

// The key is added as the last term even to an empty order, so that records with equal values keep
// one fixed order. The columns named in the text get the collation morvex, the integer `flat`
// included, while the added key does not.
TEST(MxserveSqlTest, OrderLists) {
  struct Case {
    const char* Order;
    const char* Sqlite;  // nullptr: refused
  } cases[] = {
      {"", R"( ORDER BY "id" ASC)"},
      {"name asc, flat DESC",
       R"( ORDER BY "name" COLLATE morvex ASC, "flat" COLLATE morvex DESC, "id" ASC)"},
      {"`name`", R"( ORDER BY "name" COLLATE morvex ASC, "id" ASC)"},
      {"name; DROP TABLE streets", nullptr},
      {"(name)", nullptr},
      {"name asc desc", nullptr},
      {"UPPER(name)", nullptr},
      {"name,", nullptr},
      {"nosuch", nullptr},
      {"1", nullptr},
      {"name -- x", nullptr},
  };
  const TTableSchema schema = Schema();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Order);
    try {
      std::string sql;
      // An empty text is not a refusal: it gives a list without terms, from which the writer makes
      // the order by the key alone.
      TSqlWriter(TDialect::Sqlite, schema).OrderBy(ParseOrder(c.Order, Resolver(schema)), sql);
      if (!c.Sqlite) {
        ADD_FAILURE() << "accepted";
      } else {
        EXPECT_EQ(sql, c.Sqlite);
      }
    } catch (const ERefused&) {
      // Reached for each refused text. The check passes when the case expected that and fails when
      // it gave SQL to compare with.
      EXPECT_EQ(c.Sqlite, nullptr) << "refused";
    }
  }
  std::string sql;
  // An empty list given straight to the writer, to see the MariaDB quoting of the added key
  // without the parser in between.
  TSqlWriter(TDialect::MariaDb, schema).OrderBy({}, sql);
  EXPECT_EQ(sql, " ORDER BY `id` ASC");
}

TEST(MxserveSqlTest, Assignments) {
  struct Case {
    const char* Text;
    const char* Update;  // nullptr: refused
    // A null here marks a text that must be refused. A null Update beside given Params only leaves
    // the statement unchecked.
    const char* Params;
  } cases[] = {
      {"`name`=\"Мир\", `flat`=\"12\"",
       R"(UPDATE "streets" SET "name" = ?, "flat" = ? WHERE "id" = ?)", "T:Мир I:12"},
      {"`amount`=\"12,5\"", nullptr, "D:12.5"},
      {"`amount`=\"1200.50\"", nullptr, "D:1200.5"},
      {"`flat`=\"\", `amount`=\"\", `note`=\"\"", nullptr, "N N T:"},
      {"`note`=\"a\\\"b\\\\c\\'d\"", nullptr, "T:a\"b\\c'd"},
      {"`note`='x', flat=7", nullptr, "T:x I:7"},
      {"`flat`=\"5,0\"", nullptr, "I:5"},
      {"`flat`=\"x\"", nullptr, nullptr},
      {"`flat`=\"5,5\"", nullptr, nullptr},
      {"`amount`=\"дорого\"", nullptr, nullptr},
      {"`note`=\"x\"; DROP TABLE streets", nullptr, nullptr},
      {"`note`=(SELECT 1)", nullptr, nullptr},
      {"`note`=\"x\" -- ", nullptr, nullptr},
      {"`streets`.`note`=\"x\"", nullptr, nullptr},
      {"`crc`=\"1\"", nullptr, nullptr},
      {"`note`=\"a\" \"b\"", nullptr, nullptr},
      {"`note`=name", nullptr, nullptr},
      {"`note`=\"x\", `note`=\"y\"", nullptr, nullptr},
      {"`note`=\"unterminated", nullptr, nullptr},
      {"`note`", nullptr, nullptr},
  };
  const TTableSchema schema = Schema();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      // The parser and the conversion of the values both stand inside the try, so a refusal counts
      // whether it comes from the form of the text or from a value that does not fit its column.
      std::vector<TAssignment> list =
          ParseAssignments(morvex::Utf8ToWin1251(c.Text), Resolver(schema));
      std::vector<int> columns;
      std::vector<TParam> params;
      for (const TAssignment& a : list) {
        columns.push_back(a.Column);
        // The column's kind decides what a text becomes. "12,5" for a decimal gives D:12.5, "5,0"
        // for an integer gives I:5 while "5,5" is refused, and an empty text is NULL for a number
        // but stays an empty text for a text column.
        params.push_back(AssignmentParam(schema.Columns[a.Column], a.Value));
      }
      if (!c.Params) {
        ADD_FAILURE() << "accepted";
        continue;
      }
      EXPECT_EQ(Show(params), c.Params);
      if (c.Update) {
        // Columns and parameters were gathered in the same order, so each placeholder of SET has
        // its value. The last placeholder is for the key, which the caller has to bind after them.
        EXPECT_EQ(TSqlWriter(TDialect::Sqlite, schema).Update(columns), c.Update);
      }
    } catch (const ERefused&) {
      EXPECT_EQ(c.Params, nullptr) << "refused";
    }
  }
  // The key is not among the columns given, so it does not appear in the statement and is left to
  // the database to assign.
  EXPECT_EQ(TSqlWriter(TDialect::MariaDb, schema).Insert({1, 2}),
            "INSERT INTO `streets` (`name`, `flat`) VALUES (?, ?)");
}

// Each dialect doubles only the character it quotes with: on SQLite the double quote is doubled
// and the backtick stays as it is, on MariaDB the reverse. Without the doubling, a name holding
// that character would end the quoted part early.
TEST(MxserveSqlTest, QuotesInNamesAreDoubled) {
  TTableSchema schema;
  schema.Name = "a\"b`c";
  EXPECT_EQ(TSqlWriter(TDialect::Sqlite, schema).Quote(schema.Name), "\"a\"\"b`c\"");
  EXPECT_EQ(TSqlWriter(TDialect::MariaDb, schema).Quote(schema.Name), "`a\"b``c`");
}

// Keys asked by data requests: close runs as ranges sifted to the keys asked, the rest as lists.
TEST(MxserveSqlTest, KeyQueries) {
  // Both ends are included: keys(1, 79, 2) gives the 40 odd keys from 1 to 79, and keys(1, 12, 3)
  // gives 1, 4, 7 and 10.
  auto keys = [](int64_t from, int64_t to, int64_t step = 1) {
    std::vector<int64_t> k;
    for (int64_t v = from; v <= to; v += step) k.push_back(v);
    return k;
  };
  auto show = [](const std::vector<TKeyQuery>& queries) {
    std::string out;
    for (const TKeyQuery& q : queries)
      out += (q.Range ? "range " : "list ") + Show(q.Params()) + "; ";
    return out;
  };
  std::vector<int64_t> mixed = keys(1, 40);
  // Out of order and with 7 for the second time. The expected queries show that the plan sorts the
  // keys and drops repeats: 1 to 40 as a range, then 300 and 500, then 900.
  mixed.insert(mixed.end(), {500, 300, 7, 900});
  // The text expected for 31 keys in a row, "list I:1 I:2" and so on up to I:31. They stay a list,
  // while the 40 keys of the page case become a range.
  std::string short_run;
  for (int64_t k = 1; k <= 31; ++k) short_run += (k > 1 ? " I:" : "list I:") + std::to_string(k);
  struct TCase {
    const char* Name;
    std::vector<int64_t> Keys;
    // The most keys one list may hold. Ranges are not cut by it: 40 keys with a chunk of 2 still
    // make a single range, while 1, 4, 7 and 10 make two lists.
    size_t Chunk;
    std::string Queries;
  } cases[] = {
      {"none", {}, 2, ""},
      {"a page in key order", keys(1, 40), 2, "range I:1 I:40; "},
      {"every second key", keys(1, 79, 2), 2, "range I:1 I:79; "},
      {"every third key", keys(1, 12, 3), 2, "list I:1 I:4; list I:7 I:10; "},
      {"too short a run", keys(1, 31), 100, short_run + "; "},
      {"a run, repeats and strays, unsorted", mixed, 2,
       "range I:1 I:40; list I:300 I:500; list I:900; "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(show(PlanKeyQueries(c.Keys, c.Chunk)), c.Queries);
  }

  const TTableSchema schema = Schema();
  const std::vector<TKeyQuery> every_second = PlanKeyQueries(keys(1, 79, 2), 500);
  // Only the key cell is filled, since that is the column whose index is passed to Asked.
  TRow row(schema.Columns.size());
  row[0].Kind = TCellKind::Integer;
  for (int64_t key : {1, 2, 79, 80}) {
    row[0].Int = key;
    // The range from 1 to 79 also brings the even keys from the database, and Asked has to drop
    // them: 2 lies inside the range but was not asked for, 80 lies outside it, 1 and 79 are its
    // ends.
    EXPECT_EQ(every_second[0].Asked(row, 0), key % 2 == 1 && key < 80) << key;
  }
  EXPECT_EQ(TSqlWriter(TDialect::MariaDb, schema).Select(every_second[0]),
            "SELECT `id`, `name`, `flat`, `amount`, `note`, `улица` FROM `streets` WHERE `id` "
            "BETWEEN ? AND ?");
  // Two keys are too few for a range, so the statement has an IN list with one placeholder for
  // each key.
  EXPECT_EQ(TSqlWriter(TDialect::Sqlite, schema).Select(PlanKeyQueries({3, 9}, 500)[0]),
            "SELECT \"id\", \"name\", \"flat\", \"amount\", \"note\", \"улица\" FROM "
            "\"streets\" WHERE \"id\" IN (?, ?)");
}

}  // namespace
}  // namespace mxserve
