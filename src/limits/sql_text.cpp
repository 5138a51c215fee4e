/*
 * Turns names and values into pieces of SQL text, leaving a name bare when it needs no quotes.
 */
#include "limits/sql_text.h"

#include <algorithm>

#include "foundation/sql_escape.h"
#include "morvex/text.h"

namespace morvex {

std::string SqlQuotedName(std::string_view name) {
  std::string out = "`";
  for (char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

bool IsSqlNameChar(char c) {
  return c == '_' || (c >= '0' && c <= '9') || AnsiUpperChar(c) != AnsiLowerChar(c);
}

std::string SqlBareName(std::string_view name) {
  // The empty test comes first because name[0] needs a character; an empty name, like "2nd", goes
  // to the quoted form.
  const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                     std::all_of(name.begin(), name.end(), IsSqlNameChar);
  return plain ? std::string(name) : SqlQuotedName(name);
}

std::string SqlStringLiteral(std::string_view text) { return "'" + myEscape(text) + "'"; }

}  // namespace morvex
