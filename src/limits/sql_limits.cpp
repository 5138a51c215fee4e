// SQLLimit of every limit class: the condition that a remote view hands to the server, over the
// field names of the limit's element. Each condition stands in its own parentheses, so that
// conditions join with AND and OR as they are; the empty text sets no condition.
#include <cstdint>
#include <string>
#include <vector>

#include "limits/compare_limits.h"
#include "limits/composite_limits.h"
#include "limits/numeric_limits.h"
#include "limits/set_limits.h"
#include "limits/sql_text.h"
#include "limits/text_limits.h"
#include "morvex/errors.h"
#include "morvex/numbers.h"
#include "morvex/text.h"

namespace morvex {

namespace {

// Selects no record.
constexpr std::string_view kNoRecord = "(0)";

// The condition of numeric bounds over the quoted field `f`; the empty text without bounds.
template <class T, class Literal>
std::string BoundsCondition(const std::string& f, const TNumericBounds<T>& b, Literal literal) {
  if (b.HasEq) return "(" + f + " = " + literal(b.Min) + ")";
  if (b.HasMin && b.HasMax)
    return "(" + f + " between " + literal(b.Min) + " and " + literal(b.Max) + ")";
  if (b.HasMin) return "(" + f + " >= " + literal(b.Min) + ")";
  if (b.HasMax) return "(" + f + " <= " + literal(b.Max) + ")";
  return {};
}

// What NullMeets adds to the condition `c`: NULL and zero values pass as well. A limit without
// bounds passes every record with a value already, so it stays without condition.
std::string OrNull(const std::string& c, const std::string& f, bool null_meets) {
  if (!null_meets || c.empty()) return c;
  return "(" + c + " or ISNULL(NULLIF(" + f + ", 0)))";
}

template <class T, class Literal>
std::u16string NumericSQL(const TCustomLimWithNullMeets& lim, const TNumericBounds<T>& b,
                          Literal literal) {
  const std::string f = SqlQuotedName(lim.FieldName());
  return Win1251ToWide(OrNull(BoundsCondition(f, b, literal), f, lim.NullMeets()));
}

}  // namespace

// --- Field limits ---------------------------------------------------------------------------

std::u16string THasValueLim::SQLLimit() {
  return Win1251ToWide("(length(" + SqlQuotedName(FieldName()) + ") > 0)");
}

std::u16string TIntLim::SQLLimit() { return NumericSQL(*this, FBounds, IntToStr); }

std::u16string TSingleLim::SQLLimit() { return NumericSQL(*this, FBounds, ConvertSingleToStr); }

std::u16string TCurrencyLim::SQLLimit() { return NumericSQL(*this, FBounds, ConvertCurrencyToStr); }

std::u16string TIntSetLim::SQLLimit() {
  const std::string f = SqlQuotedName(FieldName());
  if (FValues.empty())
    return Win1251ToWide(NullMeets() ? "(ISNULL(NULLIF(" + f + ", 0)))" : std::string(kNoRecord));
  std::string c;
  if (FBitMask) {
    // A value that names no bit would be left out of the mask without a word.
    for (int64_t v : FValues)
      if (v < 1 || v > 64)
        throw EMorvexError(
            Format(u8"%s.SQLLimit: значение %d поля \"%s\" не является номером бита (от 1 до 64)"_w,
                   {ClassName(), v, FieldName()}));
    c = "(" + f + " & " + IntToStr(static_cast<int64_t>(FMask)) + ")";
  } else {
    std::string list;
    for (int64_t v : FValues) {
      if (!list.empty()) list += ',';
      list += IntToStr(v);
    }
    c = "(" + f + " in (" + list + "))";
  }
  return Win1251ToWide(OrNull(c, f, NullMeets()));
}

std::u16string TIntCompareLim::SQLLimit() {
  // Indexed by TCompareOp.
  static constexpr std::string_view kOperators[] = {"=", "<>", "<", ">", "<=", ">="};
  return Win1251ToWide("(" + SqlQuotedName(FieldName()) + " " +
                       std::string(kOperators[static_cast<int>(FOp)]) + " " +
                       SqlQuotedName(FField2Name) + ")");
}

// The match test of one pattern (upper-cased already when IgnoreCase) against the field
// expression `fe`. An empty pattern occurs nowhere here, while the server finds it at
// position 1 of every text, so its test is written as what it selects.
std::string TStrLim::MatchSQL(std::string_view pattern, const std::string& fe) const {
  if (FEqSubst && pattern.empty()) return FEqSubstPos == 0 ? "(not (0))" : std::string(kNoRecord);
  const std::string v = SqlStringLiteral(pattern);
  if (!FEqSubst) return "(" + v + " = " + fe + ")";
  const std::string locate = "LOCATE(" + v + ", " + fe + ")";
  if (FEqSubstPos == -1) return "(" + locate + " > 0)";
  return "(" + locate + " = " + IntToStr(FEqSubstPos) + ")";
}

std::u16string TStrLim::SQLLimit() {
  std::vector<std::string> alternatives;
  if (HasRegex())
    alternatives.push_back("(" + SqlQuotedName(FieldName()) + " REGEXP " +
                           SqlStringLiteral(RegexText()) + ")");

  const std::string bare = SqlBareName(FieldName());
  const std::string fe = FIgnoreCase ? "UPPER(" + bare + ")" : bare;
  if (!FEqCommaList) {
    alternatives.push_back(MatchSQL(FPattern, fe));
  } else if (FEqList.empty()) {
    alternatives.emplace_back(kNoRecord);
  } else {
    std::string tests;
    for (const std::string& item : FEqList) {
      if (!tests.empty()) tests += " OR ";
      tests += MatchSQL(item, fe);
    }
    alternatives.push_back("(" + tests + ")");
  }

  if (NullMeets())
    alternatives.push_back("ISNULL(NULLIF(LENGTH(" + SqlQuotedName(FieldName()) + "), 0))");

  std::string c;
  for (const std::string& a : alternatives) {
    if (!c.empty()) c += " OR ";
    c += a;
  }
  return Win1251ToWide("(" + c + ")");
}

// --- Composite limits -----------------------------------------------------------------------

std::u16string TBooleanLim::SQLLimit() {
  // Every child is asked, so that a child without SQL form fails the whole text.
  std::vector<std::u16string> conditions;
  bool any_empty = false;
  for (const TComPtr<IMorvexLimit>& child : FChildren) {
    conditions.push_back(child->SQLLimit());
    any_empty = any_empty || conditions.back().empty();
  }
  if (FOp == TBooleanOp::Or) {
    // "or" passes nothing without children, and everything when a child sets no condition.
    if (conditions.empty()) return Win1251ToWide(kNoRecord);
    if (any_empty) return {};
  }
  const std::u16string op = FOp == TBooleanOp::And ? u"and" : u"or";
  std::u16string joined;
  for (const std::u16string& c : conditions) {
    if (c.empty()) continue;
    if (!joined.empty()) joined += op;
    joined += c;
  }
  return joined.empty() ? joined : u"(" + joined + u")";
}

std::u16string TNotLim::SQLLimit() {
  const std::u16string c = Child().SQLLimit();
  // A child without condition passes every record, so its inverse passes none.
  if (c.empty()) return Win1251ToWide(kNoRecord);
  return u"(not " + c + u")";
}

}  // namespace morvex
