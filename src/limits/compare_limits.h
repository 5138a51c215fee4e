// TIntCompareLim: two integer fields of the same record compared with each other.
#pragma once

#include <cstdint>
#include <string>

#include "limits/custom_limit.h"

namespace morvex {

// The comparisons, in the order of their "@op" names: "eq", "not eq", "less", "great",
// "less or eq", "great or eq".
enum class TCompareOp : int32_t { Eq = 0, NotEq, Less, Great, LessOrEq, GreatOrEq };

// Attributes after the base's: "@field2" (required; a field the view lacks fails as
// FieldIdOrDie) and "@op" (required; one of the six names exactly, letter case included, or
// Init fails with the assertion "Не задана операция сравнения"). Meets compares A (the field)
// with B (the second field) as signed 64-bit integers (GetInt64FieldValue, whose failure for
// an integer too large for them passes through); a record lacking either value gets NullMeets.
// With "init-field" false the second field is not looked up either. SQLLimit is «(F OP F2)»,
// both names in backquotes, OP one of = <> < > <= >=; NullMeets is not expressed.
class TIntCompareLim : public TCustomLimWithNullMeets {
 public:
  const char* ClassName() const override { return "TIntCompareLim"; }

  TFieldId Field2Id() const { return FField2Id; }
  const std::string& Field2Name() const { return FField2Name; }
  TCompareOp Op() const { return FOp; }

  bool Meets(TRecId rec_id) override;
  std::u16string SQLLimit() override;

 protected:
  void OwnInit(IXmlNode* node) override;

 private:
  TFieldId FField2Id = mxfNone;
  std::string FField2Name;
  TCompareOp FOp = TCompareOp::Eq;
};

}  // namespace morvex
