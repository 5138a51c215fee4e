// What SQLite lacks for the conditions the library's limits write, registered on every
// connection the server opens:
// - locate(needle, haystack): the 1-based position of the first occurrence in characters,
//   0 when there is none and for an empty needle (an empty text occurs nowhere, as the text
//   limit sees it); NULL when either is NULL.
// - upper(x): letter case folded as the library folds Windows-1251 text, Cyrillic included
//   (SQLite's own folds only ASCII); other characters stay as they are.
// - regexp(pattern, x), which "x REGEXP pattern" calls: PCRE2 over the Windows-1251 form of
//   both, as the text limit matches; NULL for a NULL x.
// - the collation kSqliteCollation: the library's order of texts (letter case ignored,
//   Cyrillic after Latin, Ё after Е).
#pragma once

struct sqlite3;

namespace mxserve {

// False, with SQLite's message in the connection, when a registration fails.
bool RegisterSqliteFunctions(sqlite3* db);

}  // namespace mxserve
