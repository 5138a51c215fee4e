/*
 * Tests a record's integer, or the integers listed in its text, against a configured set, and
 * separately admits one record per distinct text. OwnInit prepares a sorted list and a bit mask,
 * and Meets passes what it reads to Holds, which consults one of them. The distinct limit
 * remembers earlier calls, so its answers depend on the order of asking.
 */
#include "limits/set_limits.h"

#include <algorithm>

#include "foundation/registration.h"
#include "limits/text_splitters.h"
#include "morvex/numbers.h"
#include "morvex/types.h"
#include "morvex/xml.h"

namespace morvex {

MX_REGISTER_CLASS(IntSetLimit, TIntSetLim);
MX_REGISTER_CLASS(StrDistinctLimit, TStrDistinctLim);

// --- TIntSetLim -----------------------------------------------------------------------------

void TIntSetLim::OwnInit(IXmlNode* node) {
  TCustomLimWithNullMeets::OwnInit(node);
  const std::string delimiter = NodeAsStr(node, "@delimiter", ",");
  FDelimiter = delimiter.empty() ? ',' : delimiter[0];
  FBitMask = NodeAsBoolean(node, "@bit-mask", false);
  FValues.clear();
  const std::string values = NodeAsStr(node, "@values", "");
  for (std::string_view item : SplitItems(values, ',')) {
    int64_t value;
    // Must precede the conversion, whose failure is stored as 0: an oversized number would
    // otherwise quietly become 0.
    CheckInt64Range(item);
    FValues.push_back(TryStrToInt64(item, value) ? value : 0);
  }
  // Holds searches by halves and needs this order; unique drops only neighbouring duplicates.
  std::sort(FValues.begin(), FValues.end());
  FValues.erase(std::unique(FValues.begin(), FValues.end()), FValues.end());
  FMask = 0;
  for (int64_t v : FValues)
    if (v >= 1 && v <= 64) FMask |= uint64_t{1} << (v - 1);
  FFieldCommaText = NodeAsBoolean(node, "@field-comma-text", false);
}

bool TIntSetLim::Holds(int64_t value) const {
  if (FBitMask) return (static_cast<uint64_t>(value) & FMask) != 0;
  return std::binary_search(FValues.begin(), FValues.end(), value);
}

bool TIntSetLim::Meets(TRecId rec_id) {
  if (!FFieldCommaText) {
    int64_t value;
    if (!GetInt64FieldValue(GetMorvex(), rec_id, FieldId(), value)) return NullMeets();
    return Holds(value);
  }
  if (!GetMorvex()->GetFieldValue(rec_id, FieldId(), vtString, &FText)) return NullMeets();
  SplitWords(FText, FDelimiter, FFieldWords);
  if (FFieldWords.empty()) return NullMeets();
  for (std::string_view word : FFieldWords) {
    int64_t value;
    CheckInt64Range(word);
    if (!TryStrToInt64(word, value)) value = StrToInt(word);  // fails as it does for any text
    if (Holds(value)) return true;
  }
  return false;
}

// --- TStrDistinctLim ------------------------------------------------------------------------

bool TStrDistinctLim::Meets(TRecId rec_id) {
  // Without the clear, the previous record's text would remain in the reused buffer.
  if (!GetMorvex()->GetFieldValue(rec_id, FieldId(), vtString, &FValue)) FValue.clear();
  // An existing entry is left untouched, so the first record keeps its place.
  const auto [it, added] = FFirstRecByValue.try_emplace(FValue, rec_id);
  return added || it->second == rec_id;
}

}  // namespace morvex
