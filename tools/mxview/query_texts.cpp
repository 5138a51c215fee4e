/*
 * Parses the --where and --order-by texts and writes them as the XML limit and sort texts of the
 * library. Parsing needs no view: TReader cuts the text into tokens and TWhereParser builds a tree
 * of TCondition nodes from them. Writing needs an open view, because TLimitWriter looks up the
 * spelling and kind of each field before it chooses a limit class. Conditions on numbers become
 * sets of whole-number intervals, and conditions on texts become search texts or regular
 * expressions. Syntax errors are raised as EUsage, and a condition that does not suit its field's
 * kind as EQueryText.
 */
#include "query_texts.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "morvex/text.h"
#include "options.h"

namespace mxview {

// A number as written (sign, digits, a point and digits) or a text (UTF-8).
struct TValue {
  // True for a literal in single quotes, even one like '17'; whether that may serve as a number is
  // decided later, when the field's kind is known.
  bool Text = false;
  std::string Chars;
};

// Kind decides which members are filled. And and Or have two or more Parts, Not has exactly one,
// and the other kinds leave Parts empty and use Field. The parser hands nodes out as pointers to
// const, so a finished tree can be shared.
struct TCondition {
  enum class TKind { And, Or, Not, Compare, Between, In, Like, IsNull } Kind = TKind::Compare;
  std::vector<std::shared_ptr<const TCondition>> Parts;  // And, Or, Not
  std::string Field;                                     // UTF-8
  std::string Op;                                        // Compare: = != < <= > >=
  std::vector<TValue> Values;  // Compare one, Between two, In some, Like the pattern
  bool Negated = false;        // NOT BETWEEN, NOT IN, NOT LIKE, IS NOT NULL
};

namespace {

using morvex::TFieldKind;

// --- Reading the texts ------------------------------------------------------------------------

struct TToken {
  enum class TKind { End, Name, QuotedName, Text, Number, Symbol } Kind = TKind::End;
  std::string Text;     // a name as written, a quoted name or text decoded, a number, a symbol
  size_t Position = 0;  // in characters, from 1
};

// Every byte from 0x80 up is accepted, so that UTF-8 letters beyond ASCII can stand in an unquoted
// name and no multi-byte character is split between tokens.
bool IsNameByte(char c, bool first) {
  const unsigned char b = static_cast<unsigned char>(c);
  return b >= 0x80 || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (!first && c >= '0' && c <= '9');
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Holds the whole text as tokens plus an index to the next one. The last token is End and the
// index does not move past it, so Peek has a token to return however often Take is called.
class TReader {
 public:
  // The whole text is cut up here, so an unclosed quote near the end is reported before any
  // grammar error in front of it.
  TReader(std::string_view option, std::string_view text) : FOption(option), FText(text) {
    Tokenize();
  }

  const TToken& Peek() const { return FTokens[FNext]; }
  // Returns a copy, while Peek returns a reference into FTokens. That vector no longer changes
  // once the constructor is done, so a reference from Peek stays valid across Take.
  TToken Take() { return FTokens[FNext == FTokens.size() - 1 ? FNext : FNext++]; }

  // Only unquoted names can be keywords, which is why a quoted "and" can name a field.
  bool IsKeyword(std::string_view word) const {
    return Peek().Kind == TToken::TKind::Name && morvex::SameAsciiText(Peek().Text, word);
  }
  bool TakeKeyword(std::string_view word) {
    if (!IsKeyword(word)) return false;
    Take();
    return true;
  }
  bool TakeSymbol(std::string_view symbol) {
    if (Peek().Kind != TToken::TKind::Symbol || Peek().Text != symbol) return false;
    Take();
    return true;
  }
  void ExpectSymbol(std::string_view symbol) {
    if (!TakeSymbol(symbol)) Fail("\"" + std::string(symbol) + "\" expected");
  }

  // A field: a name that is no keyword, or a quoted name.
  std::string Field() {
    // These words are reserved: a field called in or desc has to be written in double quotes or
    // back quotes.
    static constexpr std::string_view kKeywords[] = {"and",  "or", "not",  "between", "in",
                                                     "like", "is", "null", "asc",     "desc"};
    const TToken& t = Peek();
    const bool keyword = std::any_of(std::begin(kKeywords), std::end(kKeywords),
                                     [&](std::string_view k) { return IsKeyword(k); });
    if ((t.Kind != TToken::TKind::Name || keyword) && t.Kind != TToken::TKind::QuotedName)
      Fail("a field name expected");
    return Take().Text;
  }

  // Reports the token at FNext. For "flat >= " that is the End token, so the message says position
  // 9 (the end).
  [[noreturn]] void Fail(const std::string& what) const {
    const TToken& t = Peek();
    throw EUsage(FOption + ": " + what + " at position " + std::to_string(t.Position) +
                 (t.Kind == TToken::TKind::End ? " (the end)" : "") + " of \"" + FText + "\"");
  }

 private:
  void Tokenize() {
    size_t i = 0;
    size_t chars = 0;  // characters before i
    auto advance = [&](size_t to) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so 'мир'
      // advances the position by three although it takes six bytes.
      for (; i < to; ++i)
        if ((static_cast<unsigned char>(FText[i]) & 0xC0) != 0x80) ++chars;
    };
    while (true) {
      while (i < FText.size() &&
             (FText[i] == ' ' || FText[i] == '\t' || FText[i] == '\r' || FText[i] == '\n'))
        advance(i + 1);
      TToken t;
      t.Position = chars + 1;
      if (i == FText.size()) {
        // This closing End token is what Peek, Take and Fail rely on.
        FTokens.push_back(t);
        return;
      }
      const char c = FText[i];
      size_t end = i + 1;
      if (IsNameByte(c, true)) {
        while (end < FText.size() && IsNameByte(FText[end], false)) ++end;
        t.Kind = TToken::TKind::Name;
        t.Text = FText.substr(i, end - i);
      } else if (IsDigit(c)) {
        while (end < FText.size() && IsDigit(FText[end])) ++end;
        // The point belongs to the number only if a digit follows. "1.5" is one token, but in
        // "12." the number ends at 12 and the point is then refused as an unexpected character.
        if (end + 1 < FText.size() && FText[end] == '.' && IsDigit(FText[end + 1])) {
          ++end;
          while (end < FText.size() && IsDigit(FText[end])) ++end;
        }
        t.Kind = TToken::TKind::Number;
        t.Text = FText.substr(i, end - i);
      } else if (c == '\'' || c == '"' || c == '`') {
        // Single quotes make a text, double quotes and back quotes a field name. Inside, the
        // doubled quote stands for one: 'it''s' is read as it's.
        t.Kind = c == '\'' ? TToken::TKind::Text : TToken::TKind::QuotedName;
        for (;; ++end) {
          if (end == FText.size()) {
            // Fail reports the token that Peek returns, so the unfinished token is stored and made
            // the next one first. The position in the message is then that of the opening quote.
            FTokens.push_back(t);
            FNext = FTokens.size() - 1;
            Fail(std::string("a ") + c + " that is not closed");
          }
          if (FText[end] != c) {
            t.Text += FText[end];
          } else if (end + 1 < FText.size() && FText[end + 1] == c) {
            t.Text += c;
            ++end;
          } else {
            ++end;
            break;
          }
        }
        // An empty name is refused here, whereas the empty text '' is a valid token.
        if (t.Kind == TToken::TKind::QuotedName && t.Text.empty()) {
          FTokens.push_back(t);
          FNext = FTokens.size() - 1;
          Fail("a field name expected");
        }
      } else {
        // The first match wins, so the two-character symbols must stand before "<" and ">";
        // otherwise "<=" would be read as "<" and "=".
        static constexpr std::string_view kSymbols[] = {"<=", ">=", "<>", "!=", "=", "<",
                                                        ">",  "(",  ")",  ",",  "+", "-"};
        const std::string_view rest = std::string_view(FText).substr(i);
        const std::string_view* symbol =
            std::find_if(std::begin(kSymbols), std::end(kSymbols),
                         [&](std::string_view s) { return rest.starts_with(s); });
        if (symbol == std::end(kSymbols)) {
          // A new token has the kind End, so without this Fail would add "(the end)" to a message
          // about a character in the middle.
          t.Kind = TToken::TKind::Symbol;
          FTokens.push_back(t);
          FNext = FTokens.size() - 1;
          Fail("an unexpected character");
        }
        end = i + symbol->size();
        t.Kind = TToken::TKind::Symbol;
        // With "<>" stored as "!=", the code behind the reader has one spelling of inequality to
        // handle.
        t.Text = *symbol == "<>" ? "!=" : std::string(*symbol);
      }
      advance(end);
      FTokens.push_back(std::move(t));
    }
  }

  std::string FOption;
  std::string FText;
  std::vector<TToken> FTokens;
  size_t FNext = 0;
};

// A recursive descent parser with one method for each level of precedence: Or calls And, And calls
// Not, and Not calls Predicate or, for a parenthesis, Or again. So a = 1 or b = 2 and c = 3
// becomes an Or of a = 1 and an And of the other two.
class TWhereParser {
 public:
  explicit TWhereParser(std::string_view text) : FReader("--where", text) {}

  std::shared_ptr<const TCondition> Parse() {
    std::shared_ptr<const TCondition> c = Or();
    // Without this test, text behind a complete condition, such as the second half of a = 1 b = 2,
    // would be dropped silently.
    if (FReader.Peek().Kind != TToken::TKind::End) FReader.Fail("AND, OR or the end expected");
    return c;
  }

 private:
  using TPtr = std::shared_ptr<const TCondition>;

  // A single operand is returned without a wrapper, and a chain such as a or b or c becomes one
  // node with three parts instead of nested pairs.
  TPtr Junction(TCondition::TKind kind, std::string_view word, TPtr (TWhereParser::*part)()) {
    TPtr first = (this->*part)();
    if (!FReader.IsKeyword(word)) return first;
    auto c = std::make_shared<TCondition>();
    c->Kind = kind;
    c->Parts.push_back(first);
    while (FReader.TakeKeyword(word)) c->Parts.push_back((this->*part)());
    return c;
  }
  TPtr Or() { return Junction(TCondition::TKind::Or, "or", &TWhereParser::And); }
  TPtr And() { return Junction(TCondition::TKind::And, "and", &TWhereParser::Not); }

  // Binds tighter than AND: not a = 1 and b = 2 negates only the first comparison. Parentheses
  // leave no node of their own, only the shape of the tree.
  TPtr Not() {
    if (FReader.TakeKeyword("not")) {
      auto c = std::make_shared<TCondition>();
      c->Kind = TCondition::TKind::Not;
      c->Parts.push_back(Not());
      return c;
    }
    if (FReader.TakeSymbol("(")) {
      TPtr c = Or();
      FReader.ExpectSymbol(")");
      return c;
    }
    return Predicate();
  }

  // Starts from the default kind Compare, so the comparison branch sets only Op and Values while
  // the others set Kind too.
  TPtr Predicate() {
    auto c = std::make_shared<TCondition>();
    c->Field = FReader.Field();
    static constexpr std::string_view kComparisons[] = {"=", "!=", "<", "<=", ">", ">="};
    const TToken& t = FReader.Peek();
    if (t.Kind == TToken::TKind::Symbol &&
        std::find(std::begin(kComparisons), std::end(kComparisons), t.Text) !=
            std::end(kComparisons)) {
      c->Op = FReader.Take().Text;
      c->Values.push_back(Value());
      return c;
    }
    if (FReader.TakeKeyword("is")) {
      c->Kind = TCondition::TKind::IsNull;
      c->Negated = FReader.TakeKeyword("not");
      if (!FReader.TakeKeyword("null")) FReader.Fail("NULL expected");
      return c;
    }
    // A NOT behind the field name must be followed by BETWEEN, IN or LIKE, so a not = 5 is
    // refused.
    c->Negated = FReader.TakeKeyword("not");
    if (FReader.TakeKeyword("between")) {
      c->Kind = TCondition::TKind::Between;
      c->Values.push_back(Value());
      // The AND between the bounds is consumed here, before Junction can take it for a connective:
      // a between 1 and 5 and b = 2 has two parts.
      if (!FReader.TakeKeyword("and")) FReader.Fail("AND expected");
      c->Values.push_back(Value());
    } else if (FReader.TakeKeyword("in")) {
      c->Kind = TCondition::TKind::In;
      FReader.ExpectSymbol("(");
      // At least one value is read, so an empty list, in (), fails inside Value.
      do c->Values.push_back(Value());
      while (FReader.TakeSymbol(","));
      FReader.ExpectSymbol(")");
    } else if (FReader.TakeKeyword("like")) {
      c->Kind = TCondition::TKind::Like;
      if (FReader.Peek().Kind != TToken::TKind::Text) FReader.Fail("a pattern in quotes expected");
      c->Values.push_back(Value());
    } else {
      FReader.Fail(c->Negated ? "BETWEEN, IN or LIKE expected"
                              : "a comparison, BETWEEN, IN, LIKE or IS expected");
    }
    return c;
  }

  // The reader delivers a sign as a symbol of its own, so it is joined to the number here. "-"
  // goes in front of the digits, "+" is dropped, and a sign before a quoted text is an error.
  TValue Value() {
    TValue v;
    std::string sign;
    if (FReader.TakeSymbol("-"))
      sign = "-";
    else if (FReader.TakeSymbol("+"))
      sign = "+";
    const TToken& t = FReader.Peek();
    if (t.Kind == TToken::TKind::Number) {
      v.Chars = (sign == "-" ? "-" : "") + FReader.Take().Text;
    } else if (t.Kind == TToken::TKind::Text && sign.empty()) {
      v.Text = true;
      v.Chars = FReader.Take().Text;
    } else {
      FReader.Fail(sign.empty() ? "a number or a text in quotes expected" : "a number expected");
    }
    return v;
  }

  TReader FReader;
};

// --- Numbers --------------------------------------------------------------------------------

using TWide = __int128;

// The values a limit class takes, times 10^Scale: 32-bit integers, or currency in
// ten-thousandths (its lowest value left out, so that the domain's lower end is no whole unit).
struct TDomain {
  int Scale;
  // Both ends belong to the domain and are already scaled: 1.5 is 15000 in currency units.
  int64_t Min, Max;
};
constexpr TDomain kIntegers = {0, std::numeric_limits<int32_t>::min(),
                               std::numeric_limits<int32_t>::max()};
constexpr TDomain kCurrency = {4, -std::numeric_limits<int64_t>::max(),
                               std::numeric_limits<int64_t>::max()};

// A number as written, times 10^scale: its integer part (toward zero, kept below 10^30) and
// whether digits are left behind it.
struct TScaled {
  // Holds the magnitude, with the sign kept apart: -0.5 at scale 0 has Value 0, and only Negative
  // tells it from 0.5 when rounding.
  TWide Value = 0;
  bool Inexact = false;
  bool Negative = false;
};

// At scale 4, "12.34567" gives 123456 with Inexact set because of the 7 left over, while "1.50000"
// gives exactly 15000, since trailing zeros lose nothing. The text must hold only digits and at
// most one point behind an optional minus.
TScaled Scale(std::string_view number, int scale) {
  TScaled s;
  s.Negative = !number.empty() && number[0] == '-';
  if (s.Negative) number.remove_prefix(1);
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  // Far outside either domain, so a capped number still falls on the correct side of every value.
  // One more digit brings the product to about 10^31, which fits in 128 bits.
  constexpr TWide kCap = TWide{1000000000000000000} * 1000000000000;  // 10^30
  auto push = [&](char digit) { s.Value = std::min(kCap, s.Value * 10 + (digit - '0')); };
  for (char c : whole) push(c);
  for (int k = 0; k < scale; ++k)
    push(static_cast<size_t>(k) < fraction.size() ? fraction[k] : '0');
  for (size_t k = scale; k < fraction.size(); ++k) s.Inexact = s.Inexact || fraction[k] != '0';
  return s;
}

// Rounds down on the number line and not toward zero: -1.5 at scale 0 has Value 1 and Inexact set,
// which gives -2 here and -1 in Ceil.
TWide Floor(const TScaled& s) { return s.Negative ? -(s.Value + s.Inexact) : s.Value; }
TWide Ceil(const TScaled& s) { return s.Negative ? -s.Value : s.Value + s.Inexact; }

struct TInterval {
  // Both ends belong to the interval.
  int64_t Lo, Hi;
};
// Sorted, apart from one another.
using TIntervals = std::vector<TInterval>;

// Clips the bounds to the domain before narrowing them to 64 bits. Reversed bounds, as in between
// 5 and 1, give the empty set.
TIntervals Range(const TDomain& d, TWide lo, TWide hi) {
  lo = std::max<TWide>(lo, d.Min);
  hi = std::min<TWide>(hi, d.Max);
  if (lo > hi) return {};
  return {{static_cast<int64_t>(lo), static_cast<int64_t>(hi)}};
}

// Joins intervals that overlap or touch, so the values 2, 1, 5 and 1 become 1..2 and 5..5. The sum
// with 1 is done in TWide because Hi may be the largest int64_t.
TIntervals Union(TIntervals all) {
  std::sort(all.begin(), all.end(),
            [](const TInterval& a, const TInterval& b) { return a.Lo < b.Lo; });
  TIntervals merged;
  for (const TInterval& i : all) {
    if (!merged.empty() && TWide{i.Lo} <= TWide{merged.back().Hi} + 1)
      merged.back().Hi = std::max(merged.back().Hi, i.Hi);
    else
      merged.push_back(i);
  }
  return merged;
}

// Walks the gaps between the intervals, so the set must be sorted and disjoint, as Union leaves
// it. For integers, the complement of 5..5 is Min..4 and 6..Max.
TIntervals Complement(const TDomain& d, const TIntervals& set) {
  TIntervals rest;
  // Wide because it moves one past the last interval, which for currency can end at the largest
  // int64_t.
  TWide from = d.Min;
  for (const TInterval& i : set) {
    if (from < i.Lo) rest.push_back({static_cast<int64_t>(from), i.Lo - 1});
    from = TWide{i.Hi} + 1;
  }
  if (from <= d.Max) rest.push_back({static_cast<int64_t>(from), d.Max});
  return rest;
}

// The values that meet `op value`.
TIntervals Compare(const TDomain& d, std::string_view op, const TScaled& v) {
  // Stand for "no bound on this side"; Range cuts them down to the ends of the domain.
  constexpr TWide kBelow = std::numeric_limits<int64_t>::min();
  constexpr TWide kAbove = std::numeric_limits<int64_t>::max();
  if (op == "=" || op == "!=") {
    // A number with digits left over equals no value of the domain: on an integer field = 2.5
    // gives the empty set and != 2.5 the full one. The order comparisons round instead, so > 2.5
    // starts at 3 and < 2.5 ends at 2.
    const TIntervals equal = v.Inexact ? TIntervals() : Range(d, Floor(v), Floor(v));
    return op == "=" ? equal : Complement(d, equal);
  }
  if (op == "<") return Range(d, kBelow, Ceil(v) - 1);
  if (op == "<=") return Range(d, kBelow, Floor(v));
  if (op == ">") return Range(d, Floor(v) + 1, kAbove);
  return Range(d, Ceil(v), kAbove);  // >=
}

// --- Writing the texts ------------------------------------------------------------------------

// An attribute value for text in double quotes (Windows-1251).
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters are written as references because an XML parser turns a literal tab
        // or line break in an attribute into a space. The cast keeps bytes from 0x80 up out of
        // this branch where char is signed.
        if (static_cast<unsigned char>(c) < 0x20)
          out += "&#" + std::to_string(static_cast<unsigned char>(c)) + ";";
        else
          out += c;
    }
  }
  return out + "\"";
}

// The bytes that mean more than themselves in an expression.
constexpr std::string_view kRegexSpecials = "\\^$.[]|()?*+{}";

// An expression that matches the text with letter case folded as the text limits fold it: each
// letter as the class of the bytes that upper-case as it does.
std::string FoldedExpression(std::string_view text) {
  std::string out;
  for (char c : text) {
    const char upper = morvex::AnsiUpperChar(c);
    std::string same;
    // Compares against every byte value but zero. A byte with no case partner is left alone in its
    // class and is written plainly, or escaped if it is special: "a.5" becomes "[Aa]\.5".
    for (int b = 1; b < 256; ++b)
      if (morvex::AnsiUpperChar(static_cast<char>(b)) == upper) same += static_cast<char>(b);
    if (same.size() > 1)
      out += "[" + same + "]";
    else if (kRegexSpecials.find(c) != std::string_view::npos)
      out += std::string("\\") + c;
    else
      out += c;
  }
  return out;
}

// Walks the tree and carries a NOT down to the single conditions instead of writing it around a
// junction. Each condition can then write its own opposite and still ask for a value, so that, as
// in SQL, a record without one meets neither a condition nor its negation. Keeps a reference to
// the view, which must outlive the writer.
class TLimitWriter {
 public:
  explicit TLimitWriter(morvex::IMorvex& mx) : FMx(mx) {}

  std::string Text(const TCondition& c) {
    std::vector<std::string> limits;
    // Starting with And puts the parts of a top-level AND side by side in <lim>, without a boolean
    // limit around them.
    Collect(c, false, TCondition::TKind::And, limits);
    std::string text = "<lim>";
    for (const std::string& l : limits) text += l;
    return text + "</lim>";
  }

 private:
  struct TField {
    std::string Name;  // as the view spells it, Windows-1251
    TFieldKind Kind;
  };

  TField Field(const std::string& name) {
    // The name is looked up as typed, but the limit is written with the view's own spelling.
    const morvex::TFieldId id = FMx.FieldIdByName(morvex::Utf8ToWide(name));
    return {morvex::WideToWin1251(FMx.FieldName(id)), FieldKindOf(FMx, id)};
  }

  // What `c` (negated when `negated`) is made of when it is a junction of kind `kind`, each
  // part's limit into `out`; else its own limit.
  void Collect(const TCondition& c, bool negated, TCondition::TKind kind,
               std::vector<std::string>& out) {
    // Flips the flag and writes nothing, so a double NOT cancels out.
    if (c.Kind == TCondition::TKind::Not) return Collect(*c.Parts[0], !negated, kind, out);
    if (c.Kind == TCondition::TKind::And || c.Kind == TCondition::TKind::Or) {
      // NOT (a AND b) is NOT a OR NOT b, and the reverse.
      const bool is_and = (c.Kind == TCondition::TKind::And) != negated;
      const TCondition::TKind own = is_and ? TCondition::TKind::And : TCondition::TKind::Or;
      // A junction of the same kind as the one around it is merged into that list: a and (b and c)
      // gives three parts, and so does a and not (b or c), whose inner part turns into an AND of
      // negations.
      if (own == kind) {
        for (const auto& part : c.Parts) Collect(*part, negated, kind, out);
        return;
      }
      std::vector<std::string> parts;
      for (const auto& part : c.Parts) Collect(*part, negated, own, parts);
      out.push_back(Boolean(is_and ? "and" : "or", parts));
      return;
    }
    out.push_back(Leaf(c, negated));
  }

  static std::string Boolean(std::string_view op, const std::vector<std::string>& parts) {
    // A single part needs no junction. An "or" with no parts is how False writes a limit that no
    // record meets.
    if (parts.size() == 1) return parts[0];
    std::string xml = R"(<limit class="MX.BooleanLimit" op=")" + std::string(op) + "\"";
    if (parts.empty()) return xml + "/>";
    xml += ">";
    for (const std::string& p : parts) xml += p;
    return xml + "</limit>";
  }
  static std::string False() { return Boolean("or", {}); }
  static std::string Not(const std::string& limit) {
    return R"(<limit class="MX.NotLimit">)" + limit + "</limit>";
  }

  // The attributes are inserted as they are, so the caller must begin them with a blank and pass
  // their values through Quoted.
  static std::string Limit(std::string_view cls, const TField& f, std::string_view attributes) {
    return "<limit class=\"MX." + std::string(cls) + "\" field=" + Quoted(f.Name) +
           std::string(attributes) + R"( not-null-meets="1"/>)";
  }

  // The limit that lets every record with a value through (a text: one that is not empty).
  static std::string HasValue(const TField& f) {
    // For numbers the test is a lower bound at the bottom of the domain, which any number in it
    // meets and a missing value does not.
    switch (f.Kind) {
      case TFieldKind::Integer:
        return Limit("IntLimit", f, " min=" + Quoted(std::to_string(kIntegers.Min)));
      case TFieldKind::Decimal:
        return Limit("CurrencyLimit", f, " min=" + Quoted(CurrencyText(kCurrency.Min)));
      case TFieldKind::Text:
        break;
    }
    return "<limit class=\"MX.HasValueLimit\" field=" + Quoted(f.Name) +
           R"( non-empty-value="1"/>)";
  }

  static std::string CurrencyText(int64_t raw) {
    // The negation is done in unsigned arithmetic, where it is defined for every value, the lowest
    // int64_t included.
    const uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : raw;
    std::string text = (raw < 0 ? "-" : "") + std::to_string(magnitude / 10000);
    // Adding 10000 and dropping the first digit keeps the leading zeros: a remainder of 5 becomes
    // "0005". The next step strips trailing zeros, so 12500 is written as 1.25 and 10000 as 1.
    std::string fraction = std::to_string(10000 + magnitude % 10000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    if (!fraction.empty()) text += "." + fraction;
    return text;
  }

  std::string Leaf(const TCondition& c, bool negated) {
    const TField f = Field(c.Field);
    // A NOT outside the condition and one inside it cancel out, as in not (a not in (1, 2)).
    const bool negate = negated != c.Negated;
    if (c.Kind == TCondition::TKind::IsNull) return negate ? HasValue(f) : Not(HasValue(f));
    // Handled before the kinds part ways, so LIKE works on number fields too, by way of the text
    // limit.
    if (c.Kind == TCondition::TKind::Like) {
      const std::string limit = Like(f, morvex::Utf8ToWin1251(c.Values[0].Chars));
      return negate ? Boolean("and", {HasValue(f), Not(limit)}) : limit;
    }
    // Passes negated and not negate, because TextLeaf combines it with the condition's own NOT
    // itself.
    if (f.Kind == TFieldKind::Text) return TextLeaf(c, f, negated);
    const TDomain& d = f.Kind == TFieldKind::Integer ? kIntegers : kCurrency;
    TIntervals set;
    switch (c.Kind) {
      case TCondition::TKind::Compare:
        // The negation is done by turning the operator around, so the result is written directly
        // and must not be complemented again. For not (flat < 2.5) this yields flat >= 2.5, which
        // starts at 3.
        set = Compare(d, negated ? Opposite(c.Op) : c.Op, Number(f, c.Values[0], d));
        return Numbers(f, set);
      case TCondition::TKind::Between: {
        const TScaled lo = Number(f, c.Values[0], d), hi = Number(f, c.Values[1], d);
        // Rounds the bounds inward: on an integer field, between 1.5 and 4.5 means 2..4.
        set = Range(d, Ceil(lo), Floor(hi));
        break;
      }
      default:  // In
        for (const TValue& v : c.Values)
          for (const TInterval& i : Compare(d, "=", Number(f, v, d))) set.push_back(i);
        // The list may be unsorted and hold duplicates, while Complement needs sorted, separate
        // intervals.
        set = Union(set);
    }
    return Numbers(f, negate ? Complement(d, set) : set);
  }

  static std::string Opposite(std::string_view op) {
    if (op == "=") return "!=";
    if (op == "!=") return "=";
    if (op == "<") return ">=";
    if (op == "<=") return ">";
    if (op == ">") return "<=";
    return "<";
  }

  TScaled Number(const TField& f, const TValue& v, const TDomain& d) {
    std::string_view text = v.Chars;
    if (v.Text) {
      // A text that reads as a number is taken as one, as SQL takes '17' for 17.
      text = morvex::TrimView(text);
      // Skips one leading minus. What remains must be digits with at most one inner point, so ' 17
      // ' and '-1.5' pass, while '+17', '.5' and '5.' are refused.
      const std::string_view digits = text.substr(!text.empty() && text[0] == '-');
      const size_t point = digits.find('.');
      const bool number = !digits.empty() && digits[0] != '.' && digits.back() != '.' &&
                          std::all_of(digits.begin(), digits.end(),
                                      [](char ch) { return IsDigit(ch) || ch == '.'; }) &&
                          (point == std::string_view::npos ||
                           digits.find('.', point + 1) == std::string_view::npos);
      if (!number)
        throw EQueryText("--where: the field \"" + morvex::Win1251ToUtf8(f.Name) +
                         "\" holds numbers; '" + v.Chars + "' is no number");
    }
    return Scale(text, d.Scale);
  }

  // The limit that lets the records whose value lies in `set` through.
  static std::string Numbers(const TField& f, const TIntervals& set) {
    if (set.empty()) return False();
    // Scattered single values fit in one set limit: in (1, 3, 5) gives values="1,3,5". With in (1,
    // 2, 5) the first two have been merged into a range, so an "or" of two integer limits is
    // written instead.
    if (f.Kind == TFieldKind::Integer && set.size() > 1 &&
        std::all_of(set.begin(), set.end(), [](const TInterval& i) { return i.Lo == i.Hi; })) {
      std::string values;
      for (const TInterval& i : set) values += (values.empty() ? "" : ",") + std::to_string(i.Lo);
      return Limit("IntSetLimit", f, " values=" + Quoted(values));
    }
    std::vector<std::string> parts;
    for (const TInterval& i : set)
      parts.push_back(f.Kind == TFieldKind::Integer ? IntRange(f, i) : CurrencyRange(f, i));
    return Boolean("or", parts);
  }

  static std::string IntRange(const TField& f, const TInterval& i) {
    auto bound = [](std::string_view name, int64_t v) {
      return " " + std::string(name) + "=" + Quoted(std::to_string(v));
    };
    if (i.Lo == i.Hi) return Limit("IntLimit", f, bound("eq", i.Lo));
    // The whole range keeps its lower bound, so that a server lets no NULL through.
    if (i.Hi == kIntegers.Max) return Limit("IntLimit", f, bound("min", i.Lo));
    // A bound at the end of the domain excludes nothing and is left out, so flat <= 10 needs only
    // a maximum.
    if (i.Lo == kIntegers.Min) return Limit("IntLimit", f, bound("max", i.Hi));
    return Limit("IntLimit", f, bound("min", i.Lo) + bound("max", i.Hi));
  }

  // A currency limit compares a whole-number bound with the value rounded to whole units: such
  // a bound is written as the negation of the limit on the other side of it, whose bound is one
  // ten-thousandth away and so not whole.
  static std::string CurrencyRange(const TField& f, const TInterval& i) {
    auto bound = [](std::string_view name, int64_t v) {
      return " " + std::string(name) + "=" + Quoted(CurrencyText(v));
    };
    auto whole = [](int64_t v) { return v % 10000 == 0; };
    // An end that coincides with the end of the domain gets no bound. This also keeps the steps of
    // one ten-thousandth below from leaving the range of int64_t.
    const bool low = i.Lo != kCurrency.Min, high = i.Hi != kCurrency.Max;
    if (low && high && i.Lo == i.Hi && !whole(i.Lo))
      return Limit("CurrencyLimit", f, bound("eq", i.Lo));
    std::string exact;
    std::vector<std::string> parts;
    if (low && !whole(i.Lo)) exact += bound("min", i.Lo);
    if (high && !whole(i.Hi)) exact += bound("max", i.Hi);
    if (!exact.empty()) parts.push_back(Limit("CurrencyLimit", f, exact));
    // For amount = 100 the two negations are not max="99.9999" and not min="100.0001", which leave
    // just 100 between them.
    if (low && whole(i.Lo)) parts.push_back(Not(Limit("CurrencyLimit", f, bound("max", i.Lo - 1))));
    if (high && whole(i.Hi))
      parts.push_back(Not(Limit("CurrencyLimit", f, bound("min", i.Hi + 1))));
    // A negated limit alone would also let a record without a value through, so one is asked for
    // explicitly unless a plain bound already does so. For the full range this is the only part.
    if (exact.empty()) parts.insert(parts.begin(), HasValue(f));
    return Boolean("and", parts);
  }

  // --- Texts

  std::string TextLeaf(const TCondition& c, const TField& f, bool negated) {
    const bool negate = negated != c.Negated;
    std::string op = c.Op;
    if (c.Kind == TCondition::TKind::Compare && negated) op = Opposite(op);
    // IN has an empty operator and passes; BETWEEN has one too and is therefore tested by kind.
    // The message shows c.Op, the operator as parsed, since op may have been turned around by a
    // NOT.
    if (c.Kind == TCondition::TKind::Between || (op != "=" && op != "!=" && !op.empty()))
      throw EQueryText("--where: the text field \"" + morvex::Win1251ToUtf8(f.Name) +
                       "\" takes =, <>, IN, LIKE and IS NULL, not " +
                       (op.empty() ? std::string("BETWEEN") : c.Op));
    std::vector<std::string> equal;
    for (const TValue& v : c.Values) {
      const std::string text = morvex::Utf8ToWin1251(v.Chars);
      // The expression is tied to both ends so that the whole value must match. An empty text adds
      // none, because an empty value counts as no value: = '' meets no record, and <> '' only asks
      // for a value.
      if (!text.empty()) equal.push_back(Expression(f, "^" + FoldedExpression(text) + "\\z"));
    }
    const std::string limit = Boolean("or", equal);
    // For a comparison the outer NOT is already in op; for IN it is in negate.
    const bool differs = c.Kind == TCondition::TKind::Compare ? op == "!=" : negate;
    return differs ? Boolean("and", {HasValue(f), Not(limit)}) : limit;
  }

  // A text limit that only the expression decides: "=~" says it is one, and the whole "@eq"
  // then is no value that the value could equal.
  static std::string Expression(const TField& f, const std::string& expression) {
    return Limit("StrLimit", f, " eq=" + Quoted("=~" + expression) + R"( eq-subst="0")");
  }

  // Expects the pattern in Windows-1251, where one byte is one character, so that "_" can stand
  // for a single byte. The pattern is first split into pieces, which keeps an escaped "%" apart
  // from a wildcard.
  static std::string Like(const TField& f, std::string_view pattern) {
    enum class TPiece { Char, AnyText, AnyChar };
    std::vector<std::pair<TPiece, char>> pieces;
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char c = pattern[i];
      // A backslash escapes only "%", "_" and itself; before any other character it is an ordinary
      // one. So 50\% matches a literal percent sign.
      if (c == '\\' && i + 1 < pattern.size() &&
          (pattern[i + 1] == '%' || pattern[i + 1] == '_' || pattern[i + 1] == '\\'))
        pieces.emplace_back(TPiece::Char, pattern[++i]);
      else if (c == '%')
        pieces.emplace_back(TPiece::AnyText, 0);
      else if (c == '_')
        pieces.emplace_back(TPiece::AnyChar, 0);
      else
        pieces.emplace_back(TPiece::Char, c);
    }
    auto any_text = [](const auto& p) { return p.first == TPiece::AnyText; };
    if (pieces.empty()) return False();  // only the empty text, which counts as none
    if (std::all_of(pieces.begin(), pieces.end(), any_text)) return HasValue(f);
    const auto first = std::find_if_not(pieces.begin(), pieces.end(), any_text);
    // first and last enclose the pieces without the "%" at either end; base() turns the reverse
    // iterator into the position just behind the last such piece.
    const auto last = std::find_if_not(pieces.rbegin(), pieces.rend(), any_text).base();
    std::string text;
    // The plain search finds its text anywhere in the value, so it fits only a pattern with "%" at
    // both ends and no wildcard or special character between them: '%мир%' becomes eq="мир".
    bool plain = first != pieces.begin() && last != pieces.end();
    for (auto p = first; p != last; ++p) {
      plain =
          plain && p->first == TPiece::Char && kRegexSpecials.find(p->second) == std::string::npos;
      text += p->second;
    }
    // A part anywhere in the value: the text limit's own search, as one writes it by hand.
    if (plain && !text.starts_with("=~")) return Limit("StrLimit", f, " eq=" + Quoted(text));
    // A "%" at an end is expressed by leaving out the anchor there: 'a%' becomes "^[Aa]".
    std::string expression = first == pieces.begin() ? "^" : "";
    bool any = false;
    for (auto p = first; p != last; ++p) {
      if (p->first == TPiece::Char) {
        expression += FoldedExpression(std::string_view(&p->second, 1));
      } else {
        expression += p->first == TPiece::AnyText ? ".*" : ".";
        any = true;
      }
    }
    if (last == pieces.end()) expression += "\\z";
    // (?s) lets "." match line breaks too, as "%" and "_" must. It is added only when one of them
    // is inside: 'a_b%c' becomes "(?s)^[Aa].[Bb].*[Cc]\z".
    return Expression(f, (any ? "(?s)" : "") + expression);
  }

  morvex::IMorvex& FMx;
};

}  // namespace

// Checks only the grammar; whether the fields exist and suit their operators comes out when
// LimText runs with a view.
std::shared_ptr<const TCondition> ParseWhere(std::string_view text) {
  return TWhereParser(text).Parse();
}

std::vector<TOrderItem> ParseOrderBy(std::string_view text) {
  TReader reader("--order-by", text);
  std::vector<TOrderItem> items;
  do {
    TOrderItem item;
    item.Field = reader.Field();
    item.Descending = reader.TakeKeyword("desc");
    // The word "asc" is consumed and leaves no trace, since ascending is the default. At least one
    // field is required, so an empty text is an error.
    if (!item.Descending) reader.TakeKeyword("asc");
    items.push_back(std::move(item));
  } while (reader.TakeSymbol(","));
  if (reader.Peek().Kind != TToken::TKind::End) reader.Fail("\",\" or the end expected");
  return items;
}

std::string LimText(const TCondition& condition, morvex::IMorvex& mx) {
  return TLimitWriter(mx).Text(condition);
}

std::string SortText(const std::vector<TOrderItem>& items, morvex::IMorvex& mx) {
  std::string text = "<sort>";
  for (const TOrderItem& item : items) {
    const morvex::TFieldId id = mx.FieldIdByName(morvex::Utf8ToWide(item.Field));
    const TFieldKind kind = FieldKindOf(mx, id);
    // The comparison class follows the field's kind, and the elements keep the order of the list.
    // Ascending order is written by leaving the order attribute out.
    text += kind == TFieldKind::Integer   ? R"(<cmp class="MX.IntCmp")"
            : kind == TFieldKind::Decimal ? R"(<cmp class="MX.CurrencyCmp")"
                                          : R"(<cmp class="MX.StrCmp")";
    text += " field=" + Quoted(morvex::WideToWin1251(mx.FieldName(id)));
    if (item.Descending) text += R"( order="desc")";
    if (kind != TFieldKind::Text) text += R"( nil-to-null="0")";
    text += "/>";
  }
  return text + "</sort>";
}

// Falls back to Text whenever the kind cannot be learned, so LimText and SortText have a class to
// write for every field.
morvex::TFieldKind FieldKindOf(morvex::IMorvex& mx, morvex::TFieldId fld) {
  if (fld == morvex::mxfRecName) return TFieldKind::Integer;
  morvex::TComPtr<morvex::IMorvexFieldKinds> kinds =
      morvex::Supports<morvex::IMorvexFieldKinds>(&mx);
  TFieldKind kind = TFieldKind::Text;
  if (!kinds || kinds->GetFieldKind(fld, kind)) return kind;
  if (mx.RecordCount() > 0) {
    std::string text;
    // The text read is not used. The first record's value is fetched only so that the kind can be
    // asked for once more after a read.
    mx.GetFieldValue(mx.RecIdByIdx(0), fld, morvex::vtString, &text);
    if (kinds->GetFieldKind(fld, kind)) return kind;
  }
  // Returns the constant and not kind, so the result does not depend on what an unsuccessful call
  // left in that variable.
  return TFieldKind::Text;
}

}  // namespace mxview
