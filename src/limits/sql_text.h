// Pieces of the SQL conditions and order lists that the limits and the remote view write.
// Texts are Windows-1251.
#pragma once

#include <string>
#include <string_view>

namespace morvex {

// A field name between backquotes, for any name: a backquote inside is doubled, as MySQL
// reads quoted names, so the name can never end the quotes early.
std::string SqlQuotedName(std::string_view name);

// Whether `c` may stand in a name written without quotes: a letter (Latin, Cyrillic or any
// other letter of the Windows-1251 page), a digit or "_".
bool IsSqlNameChar(char c);

// The name as it stands when it is a plain identifier (name characters only, not beginning
// with a digit, so that it cannot read as a number); otherwise quoted as SqlQuotedName does.
std::string SqlBareName(std::string_view name);

// A string literal: the text escaped by myEscape (foundation/sql_escape.h), between single
// quotes.
std::string SqlStringLiteral(std::string_view text);

}  // namespace morvex
