// TStrLim: a text field matched against a text, a list of texts or a regular expression.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/byte_maps.h"
#include "foundation/folded_search.h"
#include "limits/custom_limit.h"
#include "morvex/regex.h"
#include "views/field_reader.h"

namespace morvex {

// Attributes, read in this order after the base's: "@ignore-case" (default true), "@eq-subst"
// (default true: a part of the value is matched), "@eq-comma-list" (default false: "@eq" is a
// comma text of alternatives), "@eq" (required), "@eq-subst-pos" (default -1: any position).
//
// Meets, for a record with a value (without one: NullMeets):
// 1. The expression: "@eq" without a leading "=~", compiled once (PCRE2 over the bytes,
//    case-sensitive) when not empty; one that does not compile is silently left out. A match
//    anywhere in the value as it is passes the record.
// 2. Otherwise the text-match rule with EqText, or with each item of EqList when EqCommaList
//    (the first that matches passes; an empty list passes nothing). The rule: with IgnoreCase
//    value and pattern are upper-cased (Windows-1251 letters); without EqSubst the value must
//    equal the pattern; with EqSubstPos -1 the pattern must occur in the value (an empty
//    pattern never does); otherwise the 1-based position of its first occurrence (0 for none)
//    must be EqSubstPos.
//
// SQLLimit joins up to three alternatives with " OR ", the whole in parentheses:
// «(`F` REGEXP 'expression')» when the expression compiled; the match test, on the field
// expression F (the bare name, backquoted only when it is no plain identifier) or UPPER(F) with
// IgnoreCase, the pattern upper-cased then: «(LOCATE('v', F) > 0)», «(LOCATE('v', F) = k)» for
// an EqSubstPos k, or «('v' = F)» without EqSubst, and with EqCommaList the tests of the items
// joined by " OR " in parentheses; with NullMeets «ISNULL(NULLIF(LENGTH(`F`), 0))». Literals are
// escaped by myEscape. A pattern that matches nothing (an empty list, or an empty pattern under
// EqSubst) is written «(0)»; an empty pattern at position 0 matches every value, «(not (0))».
class TStrLim : public TCustomLimWithNullMeets {
 public:
  const char* ClassName() const override { return "TStrLim"; }

  // "@eq" exactly as given.
  const std::string& EqText() const { return FEqText; }
  bool IgnoreCase() const { return FIgnoreCase; }
  bool EqSubst() const { return FEqSubst; }
  bool EqCommaList() const { return FEqCommaList; }
  int32_t EqSubstPos() const { return FEqSubstPos; }
  // The items of EqText read as comma text, upper-cased when IgnoreCase; empty unless
  // EqCommaList.
  const std::vector<std::string>& EqList() const { return FEqList; }
  // The expression text: EqText without a leading "=~"; it is searched for only when it
  // compiled (HasRegex).
  std::string_view RegexText() const;
  bool HasRegex() const { return FPlainExpression || FRegex.Compiled(); }

  bool Meets(TRecId rec_id) override;
  // Meets, the field read through `field`.
  bool MeetsIn(TFieldReader& field, TRecId rec_id);
  bool MeetsBytes(TFieldReader& field, TRecId rec_id, TFieldBytes bytes);
  std::unique_ptr<TLimitPass> BeginPass() override;
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  // The SQL test of the text-match rule for one pattern on the field expression `fe`.
  std::string MatchSQL(std::string_view pattern, const std::string& fe) const;
  bool TextMatches(std::string_view value, std::string_view pattern) const;
  // Whether the expression matches somewhere in FValue (step 1 of Meets).
  bool ExpressionFound();
  // Meets for a record whose value is FValue.
  bool ValueMatches();

  std::string FEqText;
  bool FIgnoreCase = true;
  bool FEqSubst = true;
  bool FEqCommaList = false;
  int32_t FEqSubstPos = -1;
  std::string FPattern;  // EqText as compared: upper-cased when IgnoreCase
  std::vector<std::string> FEqList;
  TRegex FRegex;
  // The expression is a plain text; every match of it is a match of the text-match rule too
  // (see OwnInit).
  bool FPlainExpression = false;
  bool FSearchImplied = false;
  // Meets of a field's bytes is a search of FPattern in them where they lie, each byte mapped
  // as the value's text is made and upper-cased (code page 866, Windows-1251): the maps turn
  // no byte into a blank or out of one, so the blanks that pad the field match nothing and
  // this is the search in the value. (Set when the text-match rule is such a search.)
  bool FBytesSearch = false;
  TFoldedSearch FOemSearch;
  TFoldedSearch FAnsiSearch;
  // Reused for every record: the value, and its upper-cased copy.
  std::string FValue;
  std::string FUpperValue;
};

}  // namespace morvex
