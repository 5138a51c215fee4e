// The text splitters that lists in definitions and answers are read with (the lists of the
// text and set limits, the field names of a block of record data). Texts are Windows-1251; a
// "blank" is a character of code 1 to 32.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvex {

// Comma text: items separated by a comma or by blanks; blanks before an item are skipped; two
// commas in a row give an empty item, and so does a comma that ends the text. An item that
// begins with a double quote runs to the closing double quote (a doubled one inside stands for
// one) and may hold commas and blanks. The text ends at a NUL character. "a, \"b,c\"" gives
// the items «a» and «b,c».
std::vector<std::string> SplitCommaText(std::string_view text);

// The items between the `delimiter` characters, empty ones included ("1,,2" gives three); an
// empty text gives none. The items point into `text`.
std::vector<std::string_view> SplitItems(std::string_view text, char delimiter);

// The words of `text`: the non-empty runs between `delimiter` characters, into `words` (emptied
// first, its storage kept). The words point into `text`.
void SplitWords(std::string_view text, char delimiter, std::vector<std::string_view>& words);

}  // namespace morvex
