// Fields whose values come from a dictionary view: one key, or a list of keys.
#pragma once

#include <string>

#include "calcfields/custom_calc_field.h"

namespace morvex {

// The dictionary look-up of TCustomDicCalcField as it stands: the value field of the record
// whose key is the source's value; writing a value writes its key.
class TDicCalcField : public TCustomDicCalcField {};

// The source holds a list of keys; the field is the list of their dictionary values.
//   @delimiter  what separates the keys in the source, default ","; empty: the whole text is
//               one key
//   @separator  what joins the values, default ", "
// plus the attributes of TCustomDicCalcField. Keys are trimmed; empty keys and keys that the
// dictionary does not have (or whose value is missing) are left out. A source without a value
// gives no value; otherwise the joined text, possibly empty. The field cannot be written:
// SetFieldValue fails with "Поле \"<name>\" только для чтения".
class TJoinListCalcField : public TCustomDicCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;
  void OwnSetValue(const TVariant& value) override;

 private:
  std::string FDelimiter;
  std::string FSeparator;
};

}  // namespace morvex
