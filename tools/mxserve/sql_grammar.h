// The condition ("lim"), order ("order") and assignment ("set-value") texts of the protocol
// are SQL fragments. They are never pasted into a statement: this grammar accepts the forms
// that the library's limits, remote view and remote table write, resolves every field name
// against the table's columns, and gives a tree that TSqlWriter writes out in a backend's
// dialect with every literal bound. Anything outside the grammar is refused.
//
// Texts are Windows-1251, as the protocol carries them.
//
// Condition grammar (keywords and function names in any letter case):
//   condition := and { OR and }
//   and       := not { AND not }
//   not       := NOT not | predicate
//   predicate := bits [ cmp bits | BETWEEN bits AND bits | IN "(" literal { "," literal } ")"
//                     | REGEXP string ]
//   cmp       := "=" | "<>" | "!=" | "<" | ">" | "<=" | ">="
//   bits      := primary { "&" primary }
//   primary   := number | string | field | function "(" condition { "," condition } ")"
//              | "(" condition ")"
//   function  := LOCATE (2 arguments) | UPPER | LENGTH | ISNULL (1) | NULLIF (2)
//   field     := `name` (a backquote inside doubled) | bare name (letters, digits, "_")
//   string    := '...' or "..." with the backslash escapes of MySQL and the quote doubled
//   number    := [-] digits [. digits] [e [+|-] digits]
// Order list:  [ field [ASC | DESC] { "," field [ASC | DESC] } ]
// Assignments: field "=" (string | number) { "," field "=" (string | number) }
// Blanks are spaces, tabs and line breaks. Comments, statement separators, other operators,
// qualified names and subqueries have no place in the grammar. Beyond what the library writes
// are refused too: nesting deeper than 200 levels, texts of more than 300,000 tokens, chains
// ("or", "and", "&") of more than 10,000 terms, orders of more than 256 fields, and REGEXP
// expressions that PCRE2 does not compile.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mxserve {

// A text outside the grammar, or a field the table does not have. Message is Windows-1251.
class ERefused : public std::runtime_error {
 public:
  ERefused(std::string message, size_t position)
      : std::runtime_error(message), FMessage(std::move(message)), FPosition(position) {}
  const std::string& Message() const { return FMessage; }
  // Byte offset in the text where the refused piece starts.
  size_t Position() const { return FPosition; }

 private:
  std::string FMessage;
  size_t FPosition;
};

enum class TNodeKind {
  Field,    // Column
  Text,     // Text: the literal's value, escapes resolved
  Number,   // Text: the literal as written; Number, Integer
  Compare,  // Text: the operator ("<>" for "!="); Args: left, right
  Between,  // Args: value, low, high
  In,       // Args: value, then the listed literals
  Regexp,   // Args: value, pattern (a Text node)
  BitAnd,   // Args: two or more operands
  Not,      // Args: the condition
  And,      // Args: two or more conditions
  Or,       // Args: two or more conditions
  Call,     // Text: the function's name in capitals; Args: its arguments
};

enum class TNumberKind {
  Integer,  // fits a signed 64-bit integer: Integer holds it
  Decimal,  // digits with a point, or an integer too long for 64 bits
  Real,     // with an exponent
};

struct TSqlNode {
  TNodeKind Kind = TNodeKind::Text;
  std::string Text;
  TNumberKind Number = TNumberKind::Integer;
  int64_t Integer = 0;
  int Column = -1;
  std::vector<TSqlNode> Args;
};

struct TOrderItem {
  int Column = -1;
  bool Descending = false;
};

struct TAssignment {
  int Column = -1;
  TSqlNode Value;  // a Text or Number node
};

// Gives the column position of a field name as written, or -1 with `why` (Windows-1251)
// telling the reason.
using TFieldResolver = std::function<int(std::string_view name, std::string& why)>;

// An empty or blank text gives false (no condition); otherwise true and the tree.
bool ParseCondition(std::string_view text, const TFieldResolver& resolve, TSqlNode& tree);
// An empty or blank text gives an empty list.
std::vector<TOrderItem> ParseOrder(std::string_view text, const TFieldResolver& resolve);
// An empty or blank text gives an empty list. A field assigned twice is refused.
std::vector<TAssignment> ParseAssignments(std::string_view text, const TFieldResolver& resolve);

// How many literals a tree binds when written out (the backends limit parameters).
size_t CountLiterals(const TSqlNode& tree);

}  // namespace mxserve
