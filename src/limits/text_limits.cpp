#include "limits/text_limits.h"

#include <algorithm>

#include "foundation/registration.h"
#include "limits/text_splitters.h"
#include "morvex/text.h"
#include "morvex/types.h"
#include "morvex/xml.h"

namespace morvex {

MX_REGISTER_CLASS(StrLimit, TStrLim);

namespace {
constexpr std::string_view kRegexPrefix = "=~";
// The bytes that mean more than themselves in an expression; without them it is a plain text.
constexpr std::string_view kRegexSpecials = "\\^$.[]|()?*+{}";
}  // namespace

std::string_view TStrLim::RegexText() const {
  std::string_view text = FEqText;
  if (text.starts_with(kRegexPrefix)) text.remove_prefix(kRegexPrefix.size());
  return text;
}

void TStrLim::OwnInit(IXmlNode* node) {
  TCustomLimWithNullMeets::OwnInit(node);
  FIgnoreCase = NodeAsBoolean(node, "@ignore-case", true);
  FEqSubst = NodeAsBoolean(node, "@eq-subst", true);
  FEqCommaList = NodeAsBoolean(node, "@eq-comma-list", false);
  FEqText = NodeAsStrOrDie(node, "@eq");
  FEqSubstPos = NodeAsInt(node, "@eq-subst-pos", -1);

  FPattern = FIgnoreCase ? AnsiUpperCase(FEqText) : FEqText;
  FEqList = FEqCommaList ? SplitCommaText(FPattern) : std::vector<std::string>{};
  const std::string_view expression = RegexText();
  // An expression without special bytes compiles and matches where it occurs as a text, which
  // a plain search finds faster, so only the others are compiled. When the text-match rule
  // looks for the whole "@eq" anywhere in the value, it finds every such occurrence too, and
  // the search is left out.
  FPlainExpression =
      !expression.empty() && expression.find_first_of(kRegexSpecials) == std::string_view::npos;
  if (!expression.empty() && !FPlainExpression) FRegex.Compile(expression);
  FSearchImplied = FPlainExpression && expression.size() == FEqText.size() && FEqSubst &&
                   FEqSubstPos == -1 && !FEqCommaList;
  FBytesSearch = FSearchImplied && std::none_of(FPattern.begin(), FPattern.end(), [](char c) {
                   return static_cast<unsigned char>(c) <= 32;
                 });
  if (FBytesSearch) {
    FOemSearch = TFoldedSearch(
        FPattern, FIgnoreCase ? ComposedMap(kOemToAnsiMap, kAnsiUpperMap) : kOemToAnsiMap);
    FAnsiSearch = TFoldedSearch(FPattern, FIgnoreCase ? kAnsiUpperMap : kSameByteMap);
  }
}

bool TStrLim::MeetsBytes(TFieldReader&, TRecId, TFieldBytes bytes) {
  if (FBytesSearch) return (bytes.Oem ? FOemSearch : FAnsiSearch).Found(bytes.Bytes);
  bytes.Text(FValue);
  return ValueMatches();
}

bool TStrLim::ExpressionFound() {
  if (FPlainExpression) return FValue.find(RegexText()) != std::string::npos;
  return FRegex.Search(FValue);
}

bool TStrLim::TextMatches(std::string_view value, std::string_view pattern) const {
  if (!FEqSubst) return value == pattern;
  const size_t found = pattern.empty() ? std::string_view::npos : value.find(pattern);
  if (FEqSubstPos == -1) return found != std::string_view::npos;
  const int64_t position = found == std::string_view::npos ? 0 : static_cast<int64_t>(found) + 1;
  return position == FEqSubstPos;
}

bool TStrLim::Meets(TRecId rec_id) {
  TFieldReader field(GetMorvex(), FieldId());
  return MeetsIn(field, rec_id);
}

std::unique_ptr<TLimitPass> TStrLim::BeginPass() {
  return std::make_unique<TFieldLimitPass<TStrLim>>(*this);
}

bool TStrLim::MeetsIn(TFieldReader& field, TRecId rec_id) {
  if (!field.ReadText(rec_id, FValue)) return NullMeets();
  return ValueMatches();
}

bool TStrLim::ValueMatches() {
  if (!FSearchImplied && ExpressionFound()) return true;
  std::string_view value = FValue;
  if (FIgnoreCase) {
    FUpperValue.assign(FValue);
    AnsiUpperInPlace(FUpperValue);
    value = FUpperValue;
  }
  if (!FEqCommaList) return TextMatches(value, FPattern);
  for (const std::string& item : FEqList)
    if (TextMatches(value, item)) return true;
  return false;
}

}  // namespace morvex
