// The order of records as the protocol gives them: by the fields of an order list, each
// ascending or descending, then by the key. Values compare as SQLite compares them under the
// library's collation: NULL first, then numbers by value, then texts in the library's order
// of texts (letter case ignored, Cyrillic after Latin).
#pragma once

#include <vector>

#include "database.h"
#include "sql_grammar.h"

namespace mxserve {

// Negative, 0 or positive as a sorts before, with or after b.
int CompareCells(const TCell& a, const TCell& b);

// Sorts `rows` by `order`, ties broken by the key column ascending.
void SortRows(std::vector<TRow>& rows, const std::vector<TOrderItem>& order, int key_column);

}  // namespace mxserve
