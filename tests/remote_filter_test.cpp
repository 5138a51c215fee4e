// Filtering on the server selects what filtering in the library selects: random limit trees
// over a random table of about a thousand records, served by mxserve over SQLite and over the
// private MariaDB. For each tree, the keys that the server selects with the tree's SQL
// condition equal the keys that the same limits' Meets lets through in a local view over the
// same records, read through a remote table of the same server.
//
// Where the SQL form of a limit is meant to select otherwise (doc/sql_limits.md, "Where the
// server selects otherwise than the library"), the trees leave the case out (nil-to-null,
// field-comma-text, currency bounds of whole units, whose values the library rounds) or the
// local side puts in its place the limit that selects what the SQL form selects (zero values
// with NullMeets, records without a value under a numeric limit without bounds, empty texts
// with a text limit's NullMeets, HasValueLimit, IntCompareLimit's NullMeets). Every other
// difference is a fault.
//
// The same trees, each with an order of two numbers and the key and with records marked from
// the last tree's result, set on views in in-based mode over remote views (one reading pages,
// one reading index and data in one answer) list the records, the order and the marks that a
// local view lists; each asks one request for the selection, an answer of the selection's size,
// and reads the pages of its own records only.
//
// The run is seeded: MORVEX_FILTER_SEED sets the seed, MORVEX_FILTER_TREES the number of
// trees (2,000 by default, a tenth of them for the in-based views); a failure prints the seed,
// the tree's number, both limit texts, the SQL text and the records on which the two sides
// differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "remote/remote_morvex.h"
#include "support/capture_log.h"
#include "support/failure.h"
#include "support/open_view.h"
#include "support/served_database.h"

namespace morvex {
namespace {

using testing::TBackend;

constexpr int kRecords = 1000;
constexpr uint32_t kDefaultSeed = 20240611;
#if defined(__SANITIZE_ADDRESS__)
// The sanitized build checks the same paths for memory faults, on a quarter of the trees: its
// unoptimized code would spend half a minute on them all.
constexpr int kDefaultTrees = 500;
#else
constexpr int kDefaultTrees = 2000;
#endif
// A text the import writes and a statement then turns into NULL (the XML table gives no NULL).
constexpr std::string_view kNullMark = "#null#";

uint32_t EnvNumber(const char* name, uint32_t fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : fallback;
}

// Windows-1251 text from UTF-8 source text.
std::string W(std::string_view utf8) { return Utf8ToWin1251(utf8); }

// An attribute value in double quotes.
std::string Attr(std::string_view name, std::string_view value) {
  std::string out = " " + std::string(name) + "=\"";
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\n':  // as references, which attribute values keep as they are
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      case '\t':
        out += "&#9;";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}

class TRandom {
 public:
  explicit TRandom(uint32_t seed) : FRng(seed) {}
  uint32_t Below(uint32_t n) { return FRng() % n; }
  int32_t Between(int32_t low, int32_t high) {
    return low + static_cast<int32_t>(Below(static_cast<uint32_t>(high - low + 1)));
  }
  bool Chance(uint32_t percent) { return Below(100) < percent; }
  template <class T>
  const T& OneOf(const std::vector<T>& items) {
    return items[Below(static_cast<uint32_t>(items.size()))];
  }

 private:
  std::mt19937 FRng;
};

// --- The table ----------------------------------------------------------------------------

// Columns: i1, i2 integers, m an exact decimal with four fraction digits, s1, s2 texts. The
// key "id" numbers the records from 1. Values: NULL, zeros, negative numbers, Cyrillic and
// Latin texts in both letter cases with quotes, backslashes, commas and blanks, empty texts.
struct TRecord {
  std::string I1, I2, M, S1, S2;  // Windows-1251; kNullMark or "" for NULL as the import
};

const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> w;
    for (const char* utf8 :
         {"Ленина",      "ленина", "ЛЕНИНА", "Мира",        "мира",        "Ёлочная", "ёлка",
          "Елочная",     "елка",   "abc",    "ABC",         "Abd",         "it's",    "say \"hi\"",
          "back\\slash", "\\",     "a,b",    "100%",        "x_y",         " lead",   "trail ",
          "ё",           "Ё",      "е",      "Садовая 7/1", "ул. Мира, 5", "µ",       "µм",
          "Zz",          "'",      "\"",     "а\\'б",       "aaa",         "ааа",     "a\nb",
          "tab\tx",      "\r"})
      w.push_back(W(utf8));
    return w;
  }();
  return words;
}

std::string RandomText(TRandom& r, uint32_t max_length) {
  static const std::string alphabet = W("аеёлнрАЕЁЛНРabAB '\"\\,.%_-01µ");
  std::string text;
  const uint32_t length = 1 + r.Below(max_length);
  for (uint32_t i = 0; i < length; ++i) text += alphabet[r.Below(alphabet.size())];
  return text;
}

std::string RandomInt(TRandom& r) {
  if (r.Chance(10)) return "";
  if (r.Chance(3)) return r.Chance(50) ? "2147483647" : "-2147483648";
  if (r.Chance(10)) return std::to_string(r.Between(-100000, 100000));
  return std::to_string(r.Between(-12, 12));
}

// A decimal of at most four fraction digits, written as the import reads it.
std::string Decimal(int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  const int64_t v = negative ? -ten_thousandths : ten_thousandths;
  std::string text = std::to_string(v / 10000);
  if (int64_t fraction = v % 10000) {
    std::string digits = std::to_string(10000 + fraction).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return negative && v ? "-" + text : text;
}

std::string RandomDecimal(TRandom& r) {
  if (r.Chance(10)) return "";
  if (r.Chance(10)) return "0";
  if (r.Chance(30)) return Decimal(r.Between(-999999, 999999));
  if (r.Chance(60)) return Decimal(2500 * int64_t{r.Between(-80, 80)});
  return Decimal(10000 * int64_t{r.Between(-12, 12)});
}

std::string RandomString(TRandom& r) {
  if (r.Chance(6)) return std::string(kNullMark);
  if (r.Chance(8)) return "";
  if (r.Chance(3)) return std::string(1 + r.Below(2), ' ');
  if (r.Chance(50)) return r.OneOf(Words());
  return RandomText(r, 6);
}

std::vector<TRecord> RandomRecords(TRandom& r) {
  std::vector<TRecord> records(kRecords);
  for (TRecord& rec : records) {
    rec.I1 = RandomInt(r);
    rec.I2 = RandomInt(r);
    rec.M = RandomDecimal(r);
    rec.S1 = RandomString(r);
    rec.S2 = RandomString(r);
  }
  records[0].M = "-0.0001";  // four fraction digits: the column's scale
  return records;
}

// The records as an XML table; a missing attribute is the empty text, which the import writes
// as NULL into the numeric columns and as the empty text into the text columns.
std::string TableDefinition(const std::vector<TRecord>& records) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
      "<morvex class=\"MX.Morvex\"><table class=\"MX.XMLTable\"><fields>"
      "<field name=\"i1\"/><field name=\"i2\"/><field name=\"m\"/>"
      "<field name=\"s1\"/><field name=\"s2\"/></fields><records>\n";
  for (const TRecord& rec : records) {
    xml += "<record";
    for (const auto& [name, value] : {std::pair{"i1", &rec.I1},
                                      {"i2", &rec.I2},
                                      {"m", &rec.M},
                                      {"s1", &rec.S1},
                                      {"s2", &rec.S2}})
      if (!value->empty()) xml += Attr(name, *value);
    xml += "/>\n";
  }
  return xml + "</records></table></morvex>";
}

// --- The limit trees ----------------------------------------------------------------------

// One limit element as the server gets it, and the limit that selects the same locally.
struct TLimit {
  std::string Server, Local;
};

TLimit Same(std::string xml) { return {xml, xml}; }

// Locally, the records whose value is zero; the numeric and set forms let them pass with
// NullMeets.
std::string ZeroLocally(std::string_view field) {
  return "<limit class=\"MX.IntSetLimit\"" + Attr("field", field) +
         " values=\"0\" not-null-meets=\"1\"/>";
}

// Locally, the records whose text is empty (a NULL reads as the empty text).
std::string EmptyTextLocally(std::string_view field) {
  return "<limit class=\"MX.StrLimit\"" + Attr("field", field) +
         " eq=\"\" eq-subst=\"0\" ignore-case=\"0\" not-null-meets=\"1\"/>";
}

std::string Or(const std::string& a, const std::string& b) {
  return "<limit class=\"MX.BooleanLimit\" op=\"or\">" + a + b + "</limit>";
}

class TTreeMaker {
 public:
  explicit TTreeMaker(TRandom& r, const std::vector<TRecord>& records) : R(r), FRecords(records) {}

  TLimit Tree(int depth) {
    if (depth == 0 || R.Chance(45)) return Leaf();
    if (R.Chance(25)) {
      TLimit child = Tree(depth - 1);
      return {"<limit class=\"MX.NotLimit\">" + child.Server + "</limit>",
              "<limit class=\"MX.NotLimit\">" + child.Local + "</limit>"};
    }
    const std::string open = std::string("<limit class=\"MX.BooleanLimit\" op=\"") +
                             (R.Chance(50) ? "and" : "or") + "\">";
    TLimit limit{open, open};
    const uint32_t children = R.Chance(5) ? 0 : 1 + R.Below(3);
    for (uint32_t i = 0; i < children; ++i) {
      TLimit child = Tree(depth - 1);
      limit.Server += child.Server;
      limit.Local += child.Local;
    }
    limit.Server += "</limit>";
    limit.Local += "</limit>";
    return limit;
  }

 private:
  TLimit Leaf() {
    switch (R.Below(8)) {
      case 0:
        return Numeric("MX.IntLimit", R.OneOf<std::string>({"i1", "i2", "id"}), IntBounds());
      case 1:
        return Numeric("MX.SingleLimit", R.OneOf<std::string>({"i1", "m"}), RealBounds());
      case 2:
        return Numeric("MX.CurrencyLimit", R.OneOf<std::string>({"m", "i1"}), CurrencyBounds());
      case 3:
        return IntSet();
      case 4:
        return HasValue();
      case 5:
        return IntCompare();
      default:
        return Str();
    }
  }

  std::string NullMeets(bool& null_meets) {
    null_meets = R.Chance(50);
    return null_meets ? "" : " not-null-meets=\"1\"";
  }

  // Bounds as attributes: "@eq", "@min", "@max", both, or none.
  std::string Bounds(const std::vector<std::string>& values) {
    switch (R.Below(5)) {
      case 0:
        return Attr("eq", R.OneOf(values));
      case 1:
        return Attr("min", R.OneOf(values));
      case 2:
        return Attr("max", R.OneOf(values));
      case 3:
        return Attr("min", R.OneOf(values)) + Attr("max", R.OneOf(values));
      default:
        return "";
    }
  }

  std::vector<std::string> IntBounds() {
    std::vector<std::string> v = {"2.5", "-1.5", " 3 ", "1,5", "100000", "-2147483648"};
    for (int i = -13; i <= 13; ++i) v.push_back(std::to_string(i));
    return v;
  }
  // Six significant digits at most, so that a single-precision bound reads back as written.
  std::vector<std::string> RealBounds() {
    return {"-12.5", "-1.25", "-0.0001", "0",  "0.25",    "1,5",
            "3",     "7.25",  "12.3456", "-3", "99.9999", "1E2"};
  }
  // Never whole units: a whole bound compares the value rounded to units, which SQL does not.
  std::vector<std::string> CurrencyBounds() {
    return {"-12.5", "-0.0001", "0.25", "1.5",      "3.0001",
            "7,25",  "-3.75",   "0.5",  "-99.9999", "12.3456"};
  }

  TLimit Numeric(const char* cls, const std::string& field, const std::vector<std::string>& b) {
    bool null_meets;
    const std::string head = std::string("<limit class=\"") + cls + "\"" + Attr("field", field);
    const std::string bounds = Bounds(b);
    const std::string xml = head + bounds + NullMeets(null_meets) + "/>";
    // Without bounds there is no condition: every record passes, also one without a value,
    // as the limit with NullMeets lets them pass.
    if (bounds.empty()) return {xml, head + "/>"};
    if (!null_meets) return Same(xml);
    return {xml, Or(xml, ZeroLocally(field))};
  }

  TLimit IntSet() {
    const std::string field = R.OneOf<std::string>({"i1", "i2"});
    const bool bit_mask = R.Chance(25);
    std::string values;
    const uint32_t count = R.Below(5);
    for (uint32_t i = 0; i < count; ++i) {
      if (i) values += ',';
      if (bit_mask)
        values += std::to_string(R.Between(1, 64));
      else if (R.Chance(10))
        values += R.Chance(50) ? "x" : "";  // read as 0
      else
        values += std::to_string(R.Between(-6, 13));
    }
    bool null_meets;
    const std::string xml = "<limit class=\"MX.IntSetLimit\"" + Attr("field", field) +
                            Attr("values", values) + (bit_mask ? " bit-mask=\"1\"" : "") +
                            NullMeets(null_meets) + "/>";
    if (!null_meets) return Same(xml);
    return {xml, Or(xml, ZeroLocally(field))};
  }

  // The SQL form passes the records with a text that is not empty, whatever non-empty-value
  // says.
  TLimit HasValue() {
    const std::string field = R.OneOf<std::string>({"i1", "m", "s1", "s2"});
    return {"<limit class=\"MX.HasValueLimit\"" + Attr("field", field) +
                (R.Chance(50) ? " non-empty-value=\"1\"" : "") + "/>",
            "<limit class=\"MX.NotLimit\">" + EmptyTextLocally(field) + "</limit>"};
  }

  // NullMeets is not in the SQL form: a record without both values never passes there.
  TLimit IntCompare() {
    static const std::vector<std::string> ops = {"eq",    "not eq",     "less",
                                                 "great", "less or eq", "great or eq"};
    const std::string head = "<limit class=\"MX.IntCompareLimit\" field=\"i1\"" +
                             Attr("field2", R.OneOf<std::string>({"i2", "id"})) +
                             Attr("op", R.OneOf(ops));
    bool null_meets;
    const std::string flag = NullMeets(null_meets);
    return {head + flag + "/>", head + " not-null-meets=\"1\"/>"};
  }

  std::string Pattern() {
    static const std::vector<std::string> expressions = [] {
      std::vector<std::string> e;
      for (const char* utf8 :
           {"=~^Л",   "=~а$", "=~[0-9]", "=~^$",     "=~ле|ми",      "=~^[A-Za-z]+$",
            "=~\\\\", "=~'",  "=~\"",    "=~^.{3}$", "=~[^а-яА-Я]",  "=~(ё|Ё)",
            "=~^ ",   "=~ $", "=~a.c",   "=~\\.",    "=~%",          "=~^ле",
            "=~[ЁЕ]", "=~(",  "=~[",     "=~a{2,}",  "=~^(?:ab|AB)", "=~µ"})
        e.push_back(W(utf8));
      return e;
    }();
    static const std::vector<std::string> lists = [] {
      std::vector<std::string> l;
      for (const char* utf8 : {"ле,ми", "\"a,b\",c", "abc, Мира", ",,",
                               "\"it's\", \"say \"\"hi\"\"\"", "ё,Ё,е", "\\,'"})
        l.push_back(W(utf8));
      return l;
    }();
    switch (R.Below(10)) {
      case 0:
      case 1:
      case 2: {
        // A piece of a value, so that matches are frequent.
        const TRecord& rec = FRecords[R.Below(FRecords.size())];
        std::string value = R.Chance(50) ? rec.S1 : rec.S2;
        if (value == kNullMark || value.empty()) return value == kNullMark ? "" : value;
        const size_t from = R.Below(value.size());
        return value.substr(from, 1 + R.Below(value.size() - from));
      }
      case 3:
      case 4:
        return RandomText(R, 3);
      case 5:
      case 6:
        return R.OneOf(expressions);
      case 7:
        return R.OneOf(lists);
      case 8:
        return "";
      default:
        return R.OneOf(Words());
    }
  }

  TLimit Str() {
    const std::string field = R.OneOf<std::string>({"s1", "s2"});
    std::string attrs = Attr("field", field) + Attr("eq", Pattern());
    auto flag = [&](const char* name) {
      if (uint32_t k = R.Below(3)) attrs += Attr(name, k == 1 ? "0" : "1");
    };
    flag("ignore-case");
    flag("eq-subst");
    if (R.Chance(20)) attrs += " eq-comma-list=\"1\"";
    if (R.Chance(40)) attrs += Attr("eq-subst-pos", std::to_string(R.Between(0, 3)));
    bool null_meets;
    attrs += NullMeets(null_meets);
    const std::string xml = "<limit class=\"MX.StrLimit\"" + attrs + "/>";
    // The SQL form's null alternative lets the empty text pass too.
    if (!null_meets) return Same(xml);
    return {xml, Or(xml, EmptyTextLocally(field))};
  }

  TRandom& R;
  const std::vector<TRecord>& FRecords;
};

// --- The two sides ------------------------------------------------------------------------

std::string Lim(const std::vector<TLimit>& limits, bool local) {
  std::string xml = "<lim>";
  for (const TLimit& l : limits) xml += local ? l.Local : l.Server;
  return xml + "</lim>";
}

// The keys of one tree on either side, or the failure that stopped a side.
struct TOutcome {
  std::vector<int32_t> Server, Local;  // ascending
  std::string Failure;                 // UTF-8; empty when both sides answered
};

// Runs the trees on several threads, each with a remote table of its own for the server's
// keys and a local view of its own over every record of the same server (an object, and
// every object of one view, is used by one thread at a time).
std::vector<TOutcome> RunTrees(const testing::TRemoteDefinition& def,
                               const std::vector<std::u16string>& sql,
                               const std::vector<std::string>& local_lims) {
  std::vector<TOutcome> outcomes(sql.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    testing::TRemoteDefinition index_def = def, all_def = def;
    index_def.TableAttrs = "keep-full-index=\"0\"";
    all_def.TableAttrs = "init-all=\"1\"";
    try {
      TComPtr<IMorvexRemoteTable> table =
          Supports<IMorvexRemoteTable>(OskanFactory().CreateFromNode(
              CreateDOMDocument(index_def.Xml())->DocumentElement().Get()));
      TComPtr<IMorvex> local = testing::OpenView(all_def.ViewXml());
      for (size_t n; (n = next++) < sql.size();) {
        TOutcome& out = outcomes[n];
        TKeyList index;
        TComPtr<IXmlNode> dbinfo;
        if (!table->FetchIndex(sql[n], u"", index, dbinfo))
          out.Failure = "the server's fetch failed";
        for (const auto& [key, checksum] : index) out.Server.push_back(key);
        local->Set_LimXML(Win1251ToWide(local_lims[n]));
        for (int32_t i = 0; i < local->RecordCount(); ++i) {
          int32_t key = 0;
          if (local->GetFieldValue(local->RecIdByIdx(i), mxfRecName, vtInteger, &key))
            out.Local.push_back(key);
        }
        std::sort(out.Server.begin(), out.Server.end());
        std::sort(out.Local.begin(), out.Local.end());
      }
    } catch (const EMorvexError& e) {
      // The tree being run and those after it on this thread show the failure.
      for (size_t n = next.exchange(sql.size()); n < sql.size(); ++n)
        outcomes[n].Failure = e.MessageUtf8();
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  for (std::thread& t : threads) t.join();
  return outcomes;
}

// The seeded records in a database of the backend, served, and the trees over them in both
// forms with their SQL conditions.
struct TServedTrees {
  TServedTrees(TBackend backend, uint32_t tree_count)
      : Seed(EnvNumber("MORVEX_FILTER_SEED", kDefaultSeed)),
        Random(Seed),
        Records(RandomRecords(Random)),
        Db(backend, MXSERVE_PATH, "filter") {
    Db.Import("t", Db.Folder().Write("t.xml", TableDefinition(Records)).string());
    for (const char* column : {"s1", "s2"})
      Db.Exec(std::string("UPDATE t SET ") + column + " = NULL WHERE " + column + " = '" +
              std::string(kNullMark) + "'");
    Server = Db.Serve();
    Def = testing::DefinitionFor(*Server, "t");
    // The conditions as a remote view writes them.
    TComPtr<TRemoteMorvex> remote = MakeObj<TRemoteMorvex>();
    remote->Init(CreateDOMDocument("<morvex class=\"MX.RemoteMorvex\">" + Def.Xml() + "</morvex>")
                     ->DocumentElement()
                     .Get());
    TTreeMaker maker(Random, Records);
    for (uint32_t n = 0; n < tree_count; ++n) {
      std::vector<TLimit> limits;
      for (uint32_t k = 1 + Random.Below(3); k > 0; --k) limits.push_back(maker.Tree(3));
      ServerLims.push_back(Lim(limits, false));
      LocalLims.push_back(Lim(limits, true));
      const std::string failure =
          testing::FailureOf([&] { Sql.push_back(remote->GetLimSQL(ServerLims.back())); });
      EXPECT_EQ(failure, "no failure") << Win1251ToUtf8(ServerLims.back());
    }
  }
  // The start of a failure's message: the seed, the tree and its texts.
  std::string Trace(size_t n) const {
    return "seed " + std::to_string(Seed) + ", tree " + std::to_string(n) +
           "\nserver: " + Win1251ToUtf8(ServerLims[n]) +
           "\nlocal:  " + Win1251ToUtf8(LocalLims[n]) + "\nSQL:    " + WideToUtf8(Sql[n]);
  }
  void Stop() { EXPECT_EQ(Server->Stop(), 0) << Server->Stderr(); }

  uint32_t Seed;
  TRandom Random;
  std::vector<TRecord> Records;
  testing::TServedDatabase Db;
  std::unique_ptr<testing::TMxserveProcess> Server;
  testing::TRemoteDefinition Def;
  std::vector<std::string> ServerLims, LocalLims;
  std::vector<std::u16string> Sql;
};

class RemoteFilterTest : public ::testing::TestWithParam<TBackend> {
 protected:
  void SetUp() override {
    if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
  }
};

TEST_P(RemoteFilterTest, TheServerSelectsWhatTheLimitsLetThrough) {
  const uint32_t trees = EnvNumber("MORVEX_FILTER_TREES", kDefaultTrees);
  TServedTrees served(GetParam(), trees);
  const std::vector<TRecord>& records = served.Records;
  const std::vector<TOutcome> outcomes = RunTrees(served.Def, served.Sql, served.LocalLims);

  auto describe = [&](int32_t key) {
    const TRecord& r = records[static_cast<size_t>(key - 1)];
    auto show = [](const std::string& v) {
      return v == kNullMark ? std::string("NULL") : "'" + Win1251ToUtf8(v) + "'";
    };
    return "id=" + std::to_string(key) + " i1=" + show(r.I1) + " i2=" + show(r.I2) +
           " m=" + show(r.M) + " s1=" + show(r.S1) + " s2=" + show(r.S2);
  };
  int failures = 0;
  for (uint32_t n = 0; n < trees && failures < 5; ++n) {
    const TOutcome& out = outcomes[n];
    if (out.Failure.empty() && out.Server == out.Local) continue;
    ++failures;
    const std::string trace = served.Trace(n);
    if (!out.Failure.empty()) {
      ADD_FAILURE() << trace << "\nfailed: " << out.Failure;
      continue;
    }
    std::vector<int32_t> only_server, only_here;
    std::set_difference(out.Server.begin(), out.Server.end(), out.Local.begin(), out.Local.end(),
                        std::back_inserter(only_server));
    std::set_difference(out.Local.begin(), out.Local.end(), out.Server.begin(), out.Server.end(),
                        std::back_inserter(only_here));
    std::string diff;
    for (size_t i = 0; i < only_server.size() && i < 5; ++i)
      diff += "\n  only the server: " + describe(only_server[i]);
    for (size_t i = 0; i < only_here.size() && i < 5; ++i)
      diff += "\n  only the library: " + describe(only_here[i]);
    ADD_FAILURE() << trace << "\n"
                  << only_server.size() << " records only on the server, " << only_here.size()
                  << " only in the library" << diff;
  }
  served.Stop();
}

// What a view lists: its keys in order, the keys of its marked records, and, where read, one
// text of each record.
struct TListing {
  std::vector<int32_t> Keys, Marked;
  std::vector<std::string> Texts;
  bool operator==(const TListing&) const = default;
};

TListing ListingOf(IMorvex2* mx, bool texts) {
  TListing listing;
  const TFieldId s1 = mx->FieldIdByName(u"s1");
  for (int32_t i = 0, n = mx->RecordCount(); i < n; ++i) {
    const TRecId rec = mx->RecIdByIdx(i);
    int32_t key = 0;
    mx->GetFieldValue(rec, mxfRecName, vtInteger, &key);
    listing.Keys.push_back(key);
    if (mx->IsMarked(rec)) listing.Marked.push_back(key);
    std::string text;
    if (texts) listing.Texts.push_back(mx->GetFieldValue(rec, s1, vtString, &text) ? text : "-");
  }
  return listing;
}

std::string Show(const std::vector<int32_t>& keys) {
  std::string text;
  for (size_t i = 0; i < keys.size() && i < 40; ++i) text += std::to_string(keys[i]) + " ";
  return text + (keys.size() > 40 ? "..." : "");
}

// The calls of the log: their types, the keys of the data calls, the bytes of each answer.
struct TCallLog {
  std::vector<std::string> Types;
  std::vector<int32_t> DataKeys;
  std::vector<int64_t> Bytes;
};

TCallLog CallsIn(const testing::TCaptureLog& log) {
  TCallLog calls;
  const std::string call = W("Вызов \""), done = W("Вызов завершен, получено ");
  for (const testing::TLogEntry& entry : log.Entries()) {
    const std::string& line = entry.Text;
    if (entry.Event == testing::TLogEntry::TEvent::EndJob && line.starts_with(done)) {
      calls.Bytes.push_back(std::stoll(line.substr(done.size())));
      continue;
    }
    if (entry.Event != testing::TLogEntry::TEvent::Message || !line.starts_with(call)) continue;
    auto param = [&](std::string_view name) {
      const std::string key = "&" + std::string(name) + "=";
      const size_t at = line.find(key);
      if (at == std::string::npos) return std::string();
      const size_t from = at + key.size();
      return line.substr(from, line.find_first_of("&\"", from) - from);
    };
    calls.Types.push_back(param("type-request"));
    const std::string keys = param("params");
    for (size_t from = 0; from < keys.size();) {
      const size_t comma = std::min(keys.find("%2C", from), keys.size());
      calls.DataKeys.push_back(std::stoi(keys.substr(from, comma - from)));
      from = comma + 3;
    }
  }
  return calls;
}

TEST_P(RemoteFilterTest, AnInBasedViewListsWhatALocalViewLists) {
  const uint32_t trees = EnvNumber("MORVEX_FILTER_TREES", kDefaultTrees) / 10;
  TServedTrees served(GetParam(), trees);
  testing::TRemoteDefinition paged = served.Def, whole = served.Def, all = served.Def;
  paged.GetDataChildren = "<fetch-count>50</fetch-count>";
  whole.TableAttrs = "fetch-index-and-data=\"1\"";
  all.TableAttrs = "init-all=\"1\"";
  auto in_based = [](const testing::TRemoteDefinition& def) {
    return Supports<IMorvex2>(
        testing::OpenView("<morvex class=\"MX.Morvex\" lim-and-sort-in-based-mx=\"1\"><based-on>"
                          "<morvex class=\"MX.RemoteMorvex\">" +
                          def.Xml() + "</morvex></based-on></morvex>"));
  };
  struct TSide {
    const char* Name;
    TComPtr<IMorvex2> View;
    const char* Selection;  // the request of a selection
  } sides[] = {{"pages", in_based(paged), "GetIndex"},
               {"index and data", in_based(whole), "GetIndexAndData"}};
  TComPtr<IMorvex2> local = Supports<IMorvex2>(testing::OpenView(all.ViewXml()));
  TRandom& random = served.Random;
  int failures = 0;
  std::vector<int32_t> last;  // the keys the local view listed for the tree before
  for (uint32_t n = 0; n < trees && failures < 5; ++n) {
    // Up to three records of the last result marked, or the marks cleared.
    std::vector<IMorvex2*> views = {local.Get()};
    for (TSide& side : sides) views.push_back(side.View.Get());
    const bool clear = random.Chance(20);
    std::vector<int32_t> marks;
    for (uint32_t k = random.Below(4); k > 0 && !last.empty(); --k)
      marks.push_back(last[random.Below(static_cast<uint32_t>(last.size()))]);
    for (IMorvex2* mx : views) {
      if (clear) mx->ClearAllMarks();
      for (int32_t key : marks)
        if (!mx->IsMarked(mx->RecIdByKey(mxfRecName, TVariant(std::to_string(key)))))
          mx->ToggleMark(mx->RecIdByKey(mxfRecName, TVariant(std::to_string(key))));
    }
    // Two numbers (nulls first, as the server orders them), then the key.
    std::string sort = "<sort>";
    for (int k = 0; k < 2; ++k) {
      const uint32_t field = random.Below(3);
      sort += std::string("<cmp class=\"") + (field == 2 ? "MX.CurrencyCmp" : "MX.IntCmp") +
              "\" field=\"" +
              (field == 0   ? "i1"
               : field == 1 ? "i2"
                            : "m") +
              "\" order=\"" + (random.Chance(50) ? "asc" : "desc") + "\" nil-to-null=\"0\"/>";
    }
    sort += "<cmp class=\"MX.IntCmp\" field=\"id\"/></sort>";
    Supports<IMorvexTexts>(local)->SetLimAndSortXML(Win1251ToWide(served.LocalLims[n]),
                                                    Win1251ToWide(sort));
    const bool texts = n % 5 == 0;
    const TListing expected = ListingOf(local.Get(), texts);
    last = expected.Keys;
    for (TSide& side : sides) {
      SCOPED_TRACE(side.Name);
      testing::TCaptureLog log;
      std::string failure = testing::FailureOf([&] {
        Supports<IMorvexTexts>(side.View)->SetLimAndSortXML(Win1251ToWide(served.ServerLims[n]),
                                                            Win1251ToWide(sort));
      });
      const TListing listing = ListingOf(side.View.Get(), texts);
      const TCallLog calls = CallsIn(log);
      // One request for the selection, its answer of the selection's size (each key with its
      // checksum, in Base64, and the records with index and data), and pages of its records.
      std::vector<std::string> data_types;
      for (size_t i = 1; i < calls.Types.size(); ++i) data_types.push_back(calls.Types[i]);
      std::vector<int32_t> asked = calls.DataKeys, listed = listing.Keys;
      std::sort(asked.begin(), asked.end());
      std::sort(listed.begin(), listed.end());
      const bool selection_sized =
          !calls.Types.empty() && calls.Types[0] == side.Selection && !calls.Bytes.empty() &&
          (side.Selection != std::string("GetIndex") ||
           calls.Bytes[0] <= 256 + 11 * static_cast<int64_t>(listing.Keys.size())) &&
          std::all_of(data_types.begin(), data_types.end(),
                      [](const std::string& t) { return t == "GetData"; }) &&
          std::adjacent_find(asked.begin(), asked.end()) == asked.end() &&
          std::includes(listed.begin(), listed.end(), asked.begin(), asked.end());
      if (failure == "no failure" && listing == expected && selection_sized) continue;
      ++failures;
      std::string calls_text;
      for (size_t i = 0; i < calls.Types.size(); ++i)
        calls_text += calls.Types[i] + " (" +
                      (i < calls.Bytes.size() ? std::to_string(calls.Bytes[i]) : "?") + " bytes) ";
      ADD_FAILURE() << served.Trace(n) << "\nsort:   " << sort << "\nfailure: " << failure
                    << "\nkeys:   " << Show(listing.Keys) << "\nlocal:  " << Show(expected.Keys)
                    << "\nmarked: " << Show(listing.Marked) << "\nlocal:  " << Show(expected.Marked)
                    << "\ntexts " << (listing.Texts == expected.Texts ? "equal" : "differ")
                    << "\ncalls:  " << calls_text << "\nasked:  " << Show(calls.DataKeys);
    }
  }
  served.Stop();
}

INSTANTIATE_TEST_SUITE_P(Backends, RemoteFilterTest,
                         ::testing::Values(TBackend::Sqlite, TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

}  // namespace
}  // namespace morvex
