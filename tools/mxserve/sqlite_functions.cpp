/*
 * Gives a SQLite connection the text functions and the collation that match the library's
 * Windows-1251 rules. RegisterSqliteFunctions installs them, and SQLite then calls them back for
 * each value while a statement runs. Arguments arrive as UTF-8: upper and locate work on those
 * bytes directly, while regexp and the collation convert to Windows-1251 where they need to. The
 * case table is shared by all connections, and a compiled pattern is kept with its statement.
 */
#include "sqlite_functions.h"

#include <sqlite3.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "morvex/regex.h"
#include "morvex/text.h"
#include "sql_writer.h"

namespace mxserve {

namespace {

// The text is fetched before its length, since the fetch may convert the value. The view belongs
// to SQLite and must not be kept after the callback returns.
std::string_view TextArg(sqlite3_value* v) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return p ? std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v))) : std::string_view();
}

// Upper case of the two-byte UTF-8 characters (U+0080..U+07FF) that the Windows-1251 page
// holds, made from the library's own case table; 0 where the character stays.
class TUpperTable {
 public:
  TUpperTable() {
    FTo.fill(0);
    for (int b = 0x80; b < 0x100; ++b) {
      char c = static_cast<char>(b), u = morvex::AnsiUpperChar(c);
      if (u == c) continue;
      // Example: the byte 0xFF (U+044F) has the capital 0xDF (U+042F), so entry 0x44F - 0x80
      // receives 0x42F. Pairs with a side outside the two-byte range are left out, as Fold swaps
      // two bytes for two.
      char32_t from = CodePoint(morvex::Win1251ToUtf8(std::string(1, c)));
      char32_t to = CodePoint(morvex::Win1251ToUtf8(std::string(1, u)));
      if (from >= 0x80 && from < 0x800 && to >= 0x80 && to < 0x800)
        FTo[from - 0x80] = static_cast<char16_t>(to);
    }
  }

  // Works without converting the whole text. The input must not be a view of out, which is cleared
  // first.
  void Fold(std::string_view in, std::string& out) const {
    out.clear();
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (c < 0x80) {
        out += morvex::AnsiUpperChar(static_cast<char>(c));
      } else if ((c >> 5) == 6 && i + 1 < in.size() &&
                 (static_cast<unsigned char>(in[i + 1]) >> 6) == 2) {
        // Example: the bytes D1 8F give 0x11 << 6 | 0x0F = U+044F; the table answers U+042F,
        // written as D0 AF.
        char32_t cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(in[i + 1]) & 0x3Fu);
        // A malformed pair starting with C0 or C1 decodes below 0x80 and would index before the
        // table.
        char32_t to = cp >= 0x80 ? FTo[cp - 0x80] : 0;
        if (to) {
          out += static_cast<char>(0xC0 | (to >> 6));
          out += static_cast<char>(0x80 | (to & 0x3F));
        } else {
          out.append(in.substr(i, 2));
        }
        ++i;
      } else {
        // Longer characters and stray bytes pass through one byte at a time; their continuation
        // bytes do not look like a two-byte lead.
        out += static_cast<char>(c);
      }
    }
  }

 private:
  static char32_t CodePoint(const std::string& utf8) {
    if (utf8.size() != 2) return 0;
    return ((static_cast<unsigned char>(utf8[0]) & 0x1Fu) << 6) |
           (static_cast<unsigned char>(utf8[1]) & 0x3Fu);
  }

  std::array<char16_t, 0x800 - 0x80> FTo;
};

const TUpperTable& UpperTable() {
  // Built once on first use, which C++ guards between threads, and constant afterwards, so
  // connections on different threads can read it without a lock.
  static const TUpperTable table;
  return table;
}

void Upper(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  std::string out;
  UpperTable().Fold(TextArg(argv[0]), out);
  sqlite3_result_text(ctx, out.data(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which is one per
// character.
size_t CountCharacters(std::string_view s) {
  size_t n = 0;
  for (char c : s)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

void Locate(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  std::string_view needle = TextArg(argv[0]), haystack = TextArg(argv[1]);
  // An empty needle is handled apart because find would report it at offset 0, giving position 1.
  // A match at byte 2 after one Cyrillic letter has one character before it, so the result is 2.
  size_t at = needle.empty() ? std::string_view::npos : haystack.find(needle);
  sqlite3_result_int64(ctx,
                       at == std::string_view::npos
                           ? 0
                           : static_cast<int64_t>(CountCharacters(haystack.substr(0, at)) + 1));
}

// SQLite calls this when it drops the kept pattern; the type must be the one Regexp stores.
void FreeRegex(void* p) { delete static_cast<morvex::TRegex*>(p); }

void Regexp(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[1]) == SQLITE_NULL || sqlite3_value_type(argv[0]) == SQLITE_NULL)
    return sqlite3_result_null(ctx);
  // The pattern is the same for every record of a statement: compiled once and kept with it.
  auto* re = static_cast<morvex::TRegex*>(sqlite3_get_auxdata(ctx, 0));
  if (!re) {
    auto fresh = std::make_unique<morvex::TRegex>();
    // A pattern that does not compile fails the whole statement, not just this row.
    if (!fresh->Compile(morvex::Utf8ToWin1251(TextArg(argv[0]))))
      return sqlite3_result_error(ctx, "regexp: the expression does not compile", -1);
    re = fresh.release();
    // From here SQLite owns the object and may free it during this very call.
    sqlite3_set_auxdata(ctx, 0, re, FreeRegex);
    // SQLite may have dropped it already when it cannot keep it; fetch it back to be sure.
    re = static_cast<morvex::TRegex*>(sqlite3_get_auxdata(ctx, 0));
    if (!re) return sqlite3_result_error_nomem(ctx);
  }
  sqlite3_result_int(ctx, re->Search(morvex::Utf8ToWin1251(TextArg(argv[1]))) ? 1 : 0);
}

bool IsAscii(const void* p, int n) {
  const auto* s = static_cast<const unsigned char*>(p);
  for (int i = 0; i < n; ++i)
    if (s[i] >= 0x80) return false;
  return true;
}

// The texts come with lengths and no terminating zero. ASCII bytes are the same in both encodings,
// so the short path gives the same order without two conversions. An index built with this
// collation relies on the order staying the same and would need rebuilding after a change.
int Collate(void*, int na, const void* a, int nb, const void* b) {
  std::string_view sa(static_cast<const char*>(a), static_cast<size_t>(na));
  std::string_view sb(static_cast<const char*>(b), static_cast<size_t>(nb));
  if (IsAscii(a, na) && IsAscii(b, nb)) return morvex::AnsiCompareText(sa, sb);
  return morvex::AnsiCompareText(morvex::Utf8ToWin1251(sa), morvex::Utf8ToWin1251(sb));
}

}  // namespace

bool RegisterSqliteFunctions(sqlite3* db) {
  // SQLITE_DETERMINISTIC promises equal results for equal arguments, so SQLite may reuse a result;
  // a function that read outside state could not carry it.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
  const std::string collation(kSqliteCollation);
  // Taking the built-in name with one argument replaces SQLite's own upper on this connection. The
  // chain stops at the first failure, so the connection still holds that message for the caller.
  return sqlite3_create_function_v2(db, "upper", 1, flags, nullptr, Upper, nullptr, nullptr,
                                    nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "locate", 2, flags, nullptr, Locate, nullptr, nullptr,
                                    nullptr) == SQLITE_OK &&
         sqlite3_create_function_v2(db, "regexp", 2, flags, nullptr, Regexp, nullptr, nullptr,
                                    nullptr) == SQLITE_OK &&
         sqlite3_create_collation_v2(db, collation.c_str(), SQLITE_UTF8, nullptr, Collate,
                                     nullptr) == SQLITE_OK;
}

}  // namespace mxserve
