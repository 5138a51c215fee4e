#include "support/test_children.h"

#include "morvex/text.h"
#include "morvex/values.h"

namespace morvex::testing {

std::u16string TLambdaCalcField::FieldName() { return Win1251ToWide(FName); }

bool TLambdaCalcField::GetFieldValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  std::optional<std::string> v = FCompute(rec_id);
  return v && SetOutValue(std::string_view(*v), value_type, fld_value);
}

}  // namespace morvex::testing
