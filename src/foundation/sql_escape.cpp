/*
 * Copies the text byte by byte into a new string, writing two characters for each special byte, so
 * the result is between one and two times as long.
 */
#include "foundation/sql_escape.h"

namespace morvex {

std::string myEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\':
      case '\'':
      case '"':
        out += '\\';
        out += c;
        break;
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\x1A':
        out += "\\Z";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace morvex
