// Escaping for the inside of an SQL string literal, as the MySQL client library escapes it.
#pragma once

#include <string>
#include <string_view>

namespace morvex {

// `text` with a backslash before each backslash, single quote and double quote, and NUL, LF,
// CR and the character 26 written as \0, \n, \r and \Z. No quotes are added: the caller
// encloses the result in the quotes of its literal.
std::string myEscape(std::string_view text);

}  // namespace morvex
