/*
 * Parses conditions, order lists and assignment lists of a small MySQL-like language, refusing
 * other text with ERefused and a byte position. TTokenizer first cuts the whole text into tokens;
 * TParser then walks them by recursive descent, one method per level of precedence. From loosest
 * to tightest these are `or`, `and`, `not`, the comparisons with `between`, `in` and `regexp`, and
 * `&`. Field names become column numbers on the way, through the caller's resolver, so a name it
 * rejects never gets into a tree. The parsing methods share one position and one depth counter,
 * and a parser serves for a single text.
 */
#include "sql_grammar.h"

#include <charconv>
#include <utility>

#include "morvex/errors.h"
#include "morvex/regex.h"
#include "morvex/text.h"

namespace mxserve {

using morvex::operator""_w;

namespace {

// Nesting deeper than this is refused rather than followed down the stack.
constexpr int kMaxDepth = 200;
// Texts of more tokens, chains ("or", "and", "&") of more terms and order lists of more fields
// are refused: the library writes far fewer, and a bound keeps a request's memory and its
// statement within what both databases take.
constexpr size_t kMaxTokens = 300000;
constexpr size_t kMaxChainTerms = 10000;
constexpr size_t kMaxOrderFields = 256;

enum class TTok { End, Word, Name, String, Number, Symbol };

struct TToken {
  TTok Kind = TTok::End;
  std::string Text;  // Word, Symbol: as written; Name, String: the value; Number: as written
  // Byte offset of the token's first character, which refusals report.
  size_t Pos = 0;
};

bool IsWordChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')
    return true;
  // Letters of the Windows-1251 page, as field names of dBASE files and XML tables may hold.
  char ch = static_cast<char>(c);
  // Only bytes with distinct upper and lower forms count, so signs of the upper half such as
  // quotes and dashes are no word characters.
  return c >= 0x80 && morvex::AnsiUpperChar(ch) != morvex::AnsiLowerChar(ch);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

[[noreturn]] void Refuse(std::string_view why, size_t pos) {
  throw ERefused(std::string(why), pos);
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

class TTokenizer {
 public:
  explicit TTokenizer(std::string_view text) : FText(text) {}

  std::vector<TToken> Run() {
    std::vector<TToken> out;
    while (true) {
      while (FPos < FText.size() && IsBlank(FText[FPos])) ++FPos;
      if (FPos >= FText.size()) break;
      if (out.size() == kMaxTokens)
        Refuse(morvex::Format(u8"слишком длинный текст: больше %d лексем"_w,
                              {static_cast<long long>(kMaxTokens)}),
               FPos);
      out.push_back(Next());
    }
    TToken end;
    // The End token lets the parser look at its place without testing for the end of the vector,
    // and lets an error there point just past the text. It is not counted in kMaxTokens.
    end.Pos = FText.size();
    out.push_back(end);
    return out;
  }

 private:
  char At(size_t i) const { return i < FText.size() ? FText[i] : '\0'; }

  TToken Next() {
    TToken t;
    t.Pos = FPos;
    char c = FText[FPos];
    // Numbers are tried before words, since digits are word characters too: a field name that
    // begins with a digit has to stand in backquotes. A minus is known only as the sign of a
    // number, so "a -1" gives a word and the number -1, which the parser then refuses.
    if (IsDigit(c) || (c == '.' && IsDigit(At(FPos + 1))) ||
        (c == '-' && (IsDigit(At(FPos + 1)) || (At(FPos + 1) == '.' && IsDigit(At(FPos + 2))))))
      return ReadNumber(t);
    if (IsWordChar(static_cast<unsigned char>(c))) {
      size_t start = FPos;
      while (FPos < FText.size() && IsWordChar(static_cast<unsigned char>(FText[FPos]))) ++FPos;
      t.Kind = TTok::Word;
      t.Text = FText.substr(start, FPos - start);
      return t;
    }
    if (c == '`') return ReadName(t);
    if (c == '\'' || c == '"') return ReadString(t, c);
    // Tried before the single characters, or "<=" would come out as "<" and "=".
    static constexpr std::string_view kTwo[] = {"<>", "<=", ">=", "!="};
    for (std::string_view op : kTwo) {
      if (FText.substr(FPos, 2) == op) {
        FPos += 2;
        t.Kind = TTok::Symbol;
        t.Text = op;
        return t;
      }
    }
    if (std::string_view("=<>&(),").find(c) != std::string_view::npos) {
      ++FPos;
      t.Kind = TTok::Symbol;
      t.Text = std::string(1, c);
      return t;
    }
    Refuse(morvex::Format(u8"недопустимый символ \"%s\""_w, {FText.substr(FPos, 1)}), FPos);
  }

  TToken ReadNumber(TToken& t) {
    size_t start = FPos;
    if (FText[FPos] == '-') ++FPos;
    while (IsDigit(At(FPos))) ++FPos;
    if (At(FPos) == '.') {
      ++FPos;
      while (IsDigit(At(FPos))) ++FPos;
    }
    if (At(FPos) == 'e' || At(FPos) == 'E') {
      size_t e = FPos + 1;
      if (At(e) == '+' || At(e) == '-') ++e;
      if (!IsDigit(At(e))) Refuse(u8"неверное число"_w, start);
      FPos = e;
      while (IsDigit(At(FPos))) ++FPos;
    }
    // Refuses what runs on from a number instead of splitting it: without this "12abc" would
    // become a number and a word, and "1.2.3" the numbers 1.2 and .3.
    if (FPos < FText.size() &&
        (IsWordChar(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.'))
      Refuse(u8"неверное число"_w, start);
    t.Kind = TTok::Number;
    t.Text = FText.substr(start, FPos - start);
    return t;
  }

  TToken ReadName(TToken& t) {
    size_t start = FPos++;
    while (true) {
      if (FPos >= FText.size()) Refuse(u8"незакрытое имя поля"_w, start);
      char c = FText[FPos++];
      // A doubled backquote stands for one, so `a``b` names the field a`b; a single one ends the
      // name.
      if (c == '`') {
        if (At(FPos) != '`') break;
        ++FPos;
      }
      t.Text += c;
    }
    if (t.Text.empty()) Refuse(u8"пустое имя поля"_w, start);
    t.Kind = TTok::Name;
    return t;
  }

  // MySQL's escapes inside a string literal; \% and \_ keep their backslash, as MySQL keeps
  // it outside LIKE patterns.
  TToken ReadString(TToken& t, char quote) {
    size_t start = FPos++;
    while (true) {
      if (FPos >= FText.size()) Refuse(u8"незакрытая строка"_w, start);
      char c = FText[FPos++];
      // A doubled quote is the quote itself: 'it''s' reads as it's. The other kind of quote needs
      // no doubling.
      if (c == quote) {
        if (At(FPos) != quote) break;
        ++FPos;
        t.Text += quote;
        continue;
      }
      if (c != '\\') {
        t.Text += c;
        continue;
      }
      if (FPos >= FText.size()) Refuse(u8"незакрытая строка"_w, start);
      char e = FText[FPos++];
      switch (e) {
        case '0':
          t.Text += '\0';
          break;
        case 'b':
          t.Text += '\b';
          break;
        case 'n':
          t.Text += '\n';
          break;
        case 'r':
          t.Text += '\r';
          break;
        case 't':
          t.Text += '\t';
          break;
        case 'Z':
          t.Text += '\x1A';
          break;
        case '%':
        case '_':
          t.Text += '\\';
          t.Text += e;
          break;
        default:
          t.Text += e;
      }
    }
    t.Kind = TTok::String;
    return t;
  }

  std::string_view FText;
  size_t FPos = 0;
};

bool SameWord(std::string_view a, std::string_view b) { return morvex::SameAsciiText(a, b); }

bool IsKeyword(std::string_view w) {
  for (std::string_view k : {"and", "or", "not", "between", "in", "regexp", "asc", "desc"})
    if (SameWord(w, k)) return true;
  return false;
}

struct TFunction {
  std::string_view Name;
  size_t Arity;
};
// The functions a condition may call. Call puts the spelling from here into the tree, whatever
// case the text used, so that later code can compare names exactly, as CountLiterals does.
constexpr TFunction kFunctions[] = {
    {"LOCATE", 2}, {"UPPER", 1}, {"LENGTH", 1}, {"ISNULL", 1}, {"NULLIF", 2},
};

// The text is kept in every case. The exponent is tested first, so "1.5e3" is Real, not Decimal.
// An integer out of range for `Integer` fails in from_chars and is classed as Decimal, with its
// digits still in `Text`.
TSqlNode NumberNode(const TToken& t) {
  TSqlNode n;
  n.Kind = TNodeKind::Number;
  n.Text = t.Text;
  const bool fraction = t.Text.find_first_of(".") != std::string::npos;
  const bool exponent = t.Text.find_first_of("eE") != std::string::npos;
  if (exponent) {
    n.Number = TNumberKind::Real;
  } else if (fraction) {
    n.Number = TNumberKind::Decimal;
  } else {
    auto [end, ec] = std::from_chars(t.Text.data(), t.Text.data() + t.Text.size(), n.Integer);
    n.Number = ec == std::errc() ? TNumberKind::Integer : TNumberKind::Decimal;
  }
  return n;
}

// Each parsing method starts at FTokens[FAt] and leaves FAt on the first token it did not use.
// FTokens does not change after construction, so references from Peek stay valid while FAt moves.
// A refusal leaves by exception without restoring FDepth, so a parser must not be used again after
// one.
class TParser {
 public:
  TParser(std::string_view text, const TFieldResolver& resolve)
      : FTokens(TTokenizer(text).Run()), FResolve(resolve) {}

  bool AtEnd() const { return Peek().Kind == TTok::End; }

  void ExpectEnd() {
    if (!AtEnd()) Unexpected();
  }

  // Also entered for parentheses and function arguments. A chain becomes one flat node: "a or b or
  // c" is an Or with three Args, so long chains do not deepen the tree. A lone term comes back
  // without a wrapper.
  TSqlNode Condition() {
    Enter();
    TSqlNode left = AndExpr();
    if (IsWord("or")) {
      TSqlNode node;
      node.Kind = TNodeKind::Or;
      node.Args.push_back(std::move(left));
      while (IsWord("or")) {
        ++FAt;
        AddTerm(node, AndExpr());
      }
      left = std::move(node);
    }
    --FDepth;
    return left;
  }

  std::vector<TOrderItem> OrderList() {
    std::vector<TOrderItem> items;
    // Blank text means no order. After a comma the loop demands a further field, so a trailing
    // comma is refused.
    if (AtEnd()) return items;
    while (true) {
      if (items.size() == kMaxOrderFields)
        Refuse(morvex::Format(u8"слишком много полей порядка: больше %d"_w,
                              {static_cast<long long>(kMaxOrderFields)}),
               Peek().Pos);
      TOrderItem item;
      item.Column = Field().Column;
      if (IsWord("asc")) {
        ++FAt;
      } else if (IsWord("desc")) {
        ++FAt;
        item.Descending = true;
      }
      items.push_back(item);
      if (!IsSymbol(",")) break;
      ++FAt;
    }
    ExpectEnd();
    return items;
  }

  std::vector<TAssignment> Assignments() {
    std::vector<TAssignment> list;
    if (AtEnd()) return list;
    while (true) {
      size_t pos = Peek().Pos;
      TAssignment a;
      a.Column = Field().Column;
      // Compares resolved columns, not spellings, so two names that the resolver maps to one
      // column count as a repeat.
      for (const TAssignment& other : list)
        if (other.Column == a.Column) Refuse(u8"поле присвоено дважды"_w, pos);
      Expect("=");
      const TToken& v = Peek();
      if (v.Kind == TTok::String) {
        a.Value.Kind = TNodeKind::Text;
        a.Value.Text = v.Text;
      } else if (v.Kind == TTok::Number) {
        a.Value = NumberNode(v);
      } else {
        Refuse(u8"ожидалось значение"_w, v.Pos);
      }
      ++FAt;
      list.push_back(std::move(a));
      if (!IsSymbol(",")) break;
      ++FAt;
    }
    ExpectEnd();
    return list;
  }

 private:
  const TToken& Peek(size_t ahead = 0) const {
    size_t i = FAt + ahead;
    return FTokens[i < FTokens.size() ? i : FTokens.size() - 1];
  }
  bool IsWord(std::string_view w) const {
    return Peek().Kind == TTok::Word && SameWord(Peek().Text, w);
  }
  bool IsSymbol(std::string_view s) const {
    return Peek().Kind == TTok::Symbol && Peek().Text == s;
  }

  [[noreturn]] void Unexpected() const {
    const TToken& t = Peek();
    if (t.Kind == TTok::End) Refuse(u8"неожиданный конец текста"_w, t.Pos);
    Refuse(morvex::Format(u8"неожиданное \"%s\""_w, {t.Text}), t.Pos);
  }

  void Expect(std::string_view symbol) {
    if (!IsSymbol(symbol)) {
      const TToken& t = Peek();
      Refuse(morvex::Format(u8"ожидалось \"%s\""_w, {symbol}), t.Pos);
    }
    ++FAt;
  }

  void ExpectWord(std::string_view word) {
    if (!IsWord(word)) Refuse(morvex::Format(u8"ожидалось %s"_w, {word}), Peek().Pos);
    ++FAt;
  }

  // Appends a further term to a chain, within the bound.
  void AddTerm(TSqlNode& chain, TSqlNode term) {
    if (chain.Args.size() == kMaxChainTerms)
      Refuse(morvex::Format(u8"слишком много членов в цепочке: больше %d"_w,
                            {static_cast<long long>(kMaxChainTerms)}),
             Peek().Pos);
    chain.Args.push_back(std::move(term));
  }

  // Bounds the recursion. The outermost condition counts as 1 and each pair of parentheses around
  // a term adds 1, so 199 nested pairs pass and the 200th is refused. A function call adds 2, one
  // in Call and one for its argument's Condition.
  void Enter() {
    if (++FDepth > kMaxDepth) Refuse(u8"слишком глубокая вложенность"_w, Peek().Pos);
  }

  TSqlNode AndExpr() {
    TSqlNode left = NotExpr();
    if (!IsWord("and")) return left;
    TSqlNode node;
    node.Kind = TNodeKind::And;
    node.Args.push_back(std::move(left));
    while (IsWord("and")) {
      ++FAt;
      AddTerm(node, NotExpr());
    }
    return node;
  }

  // Binds more loosely than a comparison: "not a = 1" negates the whole of "a = 1". Repeated `not`
  // recurses, hence the call of Enter.
  TSqlNode NotExpr() {
    if (!IsWord("not")) return Predicate();
    ++FAt;
    Enter();
    TSqlNode node;
    node.Kind = TNodeKind::Not;
    node.Args.push_back(NotExpr());
    --FDepth;
    return node;
  }

  // Comparisons do not chain: the method returns after one, so in "a = b = c" the second "=" is
  // left over and gets refused. Without an operator the bare value is the result, as in "a & 4";
  // function arguments depend on this.
  TSqlNode Predicate() {
    TSqlNode left = Bits();
    const TToken& t = Peek();
    TSqlNode node;
    if (t.Kind == TTok::Symbol &&
        (t.Text == "=" || t.Text == "<>" || t.Text == "!=" || t.Text == "<" || t.Text == ">" ||
         t.Text == "<=" || t.Text == ">=")) {
      node.Kind = TNodeKind::Compare;
      node.Text = t.Text == "!=" ? "<>" : t.Text;
      ++FAt;
      node.Args.push_back(std::move(left));
      node.Args.push_back(Bits());
      return node;
    }
    if (IsWord("between")) {
      ++FAt;
      node.Kind = TNodeKind::Between;
      node.Args.push_back(std::move(left));
      // The bounds are read with Bits, which stops at `and`: in "a between 1 and 5 and b = 2" the
      // first `and` parts the bounds and the second joins two conditions.
      node.Args.push_back(Bits());
      ExpectWord("and");
      node.Args.push_back(Bits());
      return node;
    }
    if (IsWord("in")) {
      ++FAt;
      node.Kind = TNodeKind::In;
      node.Args.push_back(std::move(left));
      Expect("(");
      while (true) {
        // At least one value is needed, so "in ()" is refused; fields and expressions are not
        // taken here.
        node.Args.push_back(Literal());
        if (!IsSymbol(",")) break;
        ++FAt;
      }
      Expect(")");
      return node;
    }
    if (IsWord("regexp")) {
      ++FAt;
      node.Kind = TNodeKind::Regexp;
      node.Args.push_back(std::move(left));
      const TToken& pattern = Peek();
      if (pattern.Kind != TTok::String) Refuse(u8"ожидалась строка выражения"_w, pattern.Pos);
      // Both backends match with PCRE2 over the Windows-1251 bytes: an expression it does not
      // compile is refused here, before any statement.
      if (!morvex::TRegex().Compile(pattern.Text))
        Refuse(u8"регулярное выражение не компилируется"_w, pattern.Pos);
      node.Args.push_back(Literal());
      return node;
    }
    return left;
  }

  // Binds tighter than the comparisons, so "a & 4 = 4" compares the result of "a & 4" with 4.
  TSqlNode Bits() {
    TSqlNode left = Primary();
    if (!IsSymbol("&")) return left;
    TSqlNode node;
    node.Kind = TNodeKind::BitAnd;
    node.Args.push_back(std::move(left));
    while (IsSymbol("&")) {
      ++FAt;
      AddTerm(node, Primary());
    }
    return node;
  }

  TSqlNode Literal() {
    const TToken& t = Peek();
    TSqlNode n;
    if (t.Kind == TTok::Number) {
      n = NumberNode(t);
    } else if (t.Kind == TTok::String) {
      n.Kind = TNodeKind::Text;
      n.Text = t.Text;
    } else {
      Refuse(u8"ожидалось значение"_w, t.Pos);
    }
    ++FAt;
    return n;
  }

  TSqlNode Primary() {
    const TToken& t = Peek();
    switch (t.Kind) {
      case TTok::Number:
      case TTok::String:
        return Literal();
      case TTok::Name:
        return Field();
      case TTok::Word:
        // A bare word is a function only when "(" follows; a backquoted name is a field in any
        // case.
        if (Peek(1).Kind == TTok::Symbol && Peek(1).Text == "(") return Call();
        return Field();
      case TTok::Symbol:
        if (t.Text == "(") {
          ++FAt;
          TSqlNode inner = Condition();
          Expect(")");
          return inner;
        }
        Unexpected();
      case TTok::End:
        Unexpected();
    }
    Unexpected();
  }

  TSqlNode Call() {
    const TToken& name = Peek();
    const TFunction* f = nullptr;
    for (const TFunction& candidate : kFunctions)
      if (SameWord(name.Text, candidate.Name)) f = &candidate;
    if (!f) Refuse(morvex::Format(u8"неизвестная функция %s"_w, {Quoted(name.Text)}), name.Pos);
    FAt += 2;  // the name and "("
    Enter();
    TSqlNode node;
    node.Kind = TNodeKind::Call;
    node.Text = f->Name;
    while (true) {
      // Arguments are whole conditions, so a comparison can stand inside a call. Their number is
      // checked against the table once all are read.
      node.Args.push_back(Condition());
      if (!IsSymbol(",")) break;
      ++FAt;
    }
    if (node.Args.size() != f->Arity)
      Refuse(morvex::Format(u8"неверное число аргументов функции %s"_w, {f->Name}), name.Pos);
    Expect(")");
    --FDepth;
    return node;
  }

  TSqlNode Field() {
    const TToken& t = Peek();
    // Only bare words are barred: `and` in backquotes goes to the resolver like any other field
    // name.
    if (t.Kind == TTok::Word && IsKeyword(t.Text)) Unexpected();
    if (t.Kind != TTok::Word && t.Kind != TTok::Name) Refuse(u8"ожидалось поле"_w, t.Pos);
    std::string why;
    TSqlNode node;
    node.Kind = TNodeKind::Field;
    node.Text = t.Text;
    node.Column = FResolve(t.Text, why);
    if (node.Column < 0) Refuse(why, t.Pos);
    ++FAt;
    return node;
  }

  std::vector<TToken> FTokens;
  const TFieldResolver& FResolve;
  size_t FAt = 0;
  int FDepth = 0;
};

}  // namespace

// False means blank text, with `tree` left as it was; text that cannot be parsed throws ERefused
// instead.
bool ParseCondition(std::string_view text, const TFieldResolver& resolve, TSqlNode& tree) {
  TParser parser(text, resolve);
  if (parser.AtEnd()) return false;
  tree = parser.Condition();
  // Condition stops at the first token it cannot use; without this check "a = 1 b" would pass as
  // "a = 1".
  parser.ExpectEnd();
  return true;
}

std::vector<TOrderItem> ParseOrder(std::string_view text, const TFieldResolver& resolve) {
  return TParser(text, resolve).OrderList();
}

std::vector<TAssignment> ParseAssignments(std::string_view text, const TFieldResolver& resolve) {
  return TParser(text, resolve).Assignments();
}

// Counts texts and numbers through the whole tree. Args[0] exists for LOCATE because the parser
// insists on two arguments. LOCATE('a', b) gives 2: the needle counts once for the repetition and
// once in the loop.
size_t CountLiterals(const TSqlNode& tree) {
  size_t n = tree.Kind == TNodeKind::Text || tree.Kind == TNodeKind::Number ? 1 : 0;
  // LOCATE is written with its needle twice on MariaDB; count generously.
  if (tree.Kind == TNodeKind::Call && tree.Text == "LOCATE") n += CountLiterals(tree.Args[0]);
  for (const TSqlNode& a : tree.Args) n += CountLiterals(a);
  return n;
}

}  // namespace mxserve
