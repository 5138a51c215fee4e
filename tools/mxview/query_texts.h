// --where and --order-by: conditions and orderings written as in SQL, turned into a view's limit
// and sort texts, so that they run through the same limits, limit index files and hand-down to
// a server as texts written by hand.
//
// --where EXPR:
//   expr      := and { OR and }
//   and       := not { AND not }
//   not       := NOT not | ( expr ) | predicate
//   predicate := field ( op value | [NOT] BETWEEN value AND value | [NOT] IN ( value {, value} )
//                      | [NOT] LIKE 'pattern' | IS [NOT] NULL )
//   op        := = | != | <> | < | <= | > | >=
//   value     := a number ([+|-] digits [. digits]) or a text in single quotes ('' a quote)
//   field     := letters, digits and _ (any letters), or a name in "double" or `back` quotes
// Keywords in any letter case. In a LIKE pattern % stands for any text, _ for one character,
// \% \_ \\ for themselves; letter case does not count, as in the text limits (Cyrillic
// included).
//
// What the limits test follows the field's kind (IMorvexFieldKinds): integer fields get integer
// limits, decimal fields currency limits, text fields text limits. SQL's rule for missing values
// holds: a record whose field has no value, or an empty text, meets no comparison (NOT and != do
// not let it through either) and is what IS NULL finds. Texts compare without regard to letter
// case, and only with =, <>, IN and LIKE.
//
// --order-by LIST: field [ASC | DESC] {, field [ASC | DESC]}: integer and currency comparators
// (records without a value first, last when descending) and the text comparator.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/interfaces.h"

namespace mxview {

struct TCondition;  // a parsed --where text
struct TOrderItem {
  std::string Field;  // UTF-8
  bool Descending = false;
};

// A --where or --order-by text that the view's fields cannot take: a comparison that the field's
// kind does not make ("<" on a text field, a text against a number field). what() says which.
class EQueryText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parse the texts (UTF-8). A text that does not parse raises EUsage naming the fault and its
// position (in characters, from 1).
std::shared_ptr<const TCondition> ParseWhere(std::string_view text);
std::vector<TOrderItem> ParseOrderBy(std::string_view text);

// The limit text ("<lim>...</lim>") and sort text ("<sort>...</sort>") over the fields of `mx`,
// Windows-1251. A field the view lacks fails with the view's message
// (TMorvex.FieldIdByName); a comparison its kind cannot make raises EQueryText.
std::string LimText(const TCondition& condition, morvex::IMorvex& mx);
std::string SortText(const std::vector<TOrderItem>& items, morvex::IMorvex& mx);

// The kind of a field of `mx` as its values are to be read: what the view tells, after reading
// the first record's value when the view cannot tell yet (a remote table learns kinds from the
// values it reads); "ruid" is Integer; Text when nothing tells.
morvex::TFieldKind FieldKindOf(morvex::IMorvex& mx, morvex::TFieldId fld);

}  // namespace mxview
