/*
 * Turns a delimited list of keys into the joined list of their dictionary values, using the
 * dictionary opened by the base class, and refuses writes.
 */
#include "calcfields/dictionary_fields.h"

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/values.h"

namespace morvex {

void TJoinListCalcField::OwnInit(IXmlNode* node) {
  TCustomDicCalcField::OwnInit(node);
  FDelimiter = NodeAsStr(node, "@delimiter", ",");
  FSeparator = NodeAsStr(node, "@separator", ", ");
}

bool TJoinListCalcField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  std::string list;
  if (!GetMorvex()->GetFieldValue(rec_id, SourceFieldId(), vtString, &list)) return false;
  // Without a delimiter the whole text is one key.
  const size_t step = FDelimiter.empty() ? list.size() + 1 : FDelimiter.size();
  std::string joined, value;
  bool first = true;
  // For "3, 7" and delimiter ",", `from` runs 0, 2, 5 and stops past the length 4; without a
  // delimiter the first step already passes the end.
  for (size_t from = 0; from <= list.size();) {
    size_t end = FDelimiter.empty() ? std::string::npos : list.find(FDelimiter, from);
    if (end == std::string::npos) end = list.size();
    const std::string key = Trim(std::string_view(list).substr(from, end - from));
    if (!key.empty() && GetDictionaryValue(vtString, &key, vtString, &value)) {
      // The separator is added only once a value was found, so skipped keys leave no doubled or
      // leading separators.
      if (!first) joined += FSeparator;
      joined += value;
      first = false;
    }
    from = end + step;
  }
  return SetOutValue(std::string_view(joined), value_type, fld_value);
}

void TJoinListCalcField::OwnSetValue(const TVariant&) {
  throw EMorvexError(Format(u8"Поле \"%s\" только для чтения"_w, {NarrowFieldName()}));
}

}  // namespace morvex
