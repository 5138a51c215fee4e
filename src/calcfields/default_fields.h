// Fields put together from several fields of the view: a value or its default, one of two
// values chosen by a comparison, and a text template filled with field values. Writing goes
// into the source unchanged (TCustomCalcField).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "calcfields/custom_calc_field.h"

namespace morvex {

// The source's value, or a default when the source has none.
//   @default                a field name of the view, whose value is the default; or else the
//                           default as literal text
//   @no-default             a field name or a literal text delivered instead of the source's
//                           value when the default does not apply; empty: the source's value
//   @control-field          a field that decides instead of the source's value: the default
//                           applies unless its text equals @control-value-exclude exactly
//   @control-value-exclude  see above
// A field of the view named like this field followed by "-mount" wins over everything when
// it has a value. When the default does not apply and neither the source nor @no-default
// gives a value, the field has none.
class TDefValueField : public TCustomCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;

 private:
  // A field's text for the record, or the literal when there is no field (-1).
  bool DeliverFieldOrText(TRecId rec_id, TFieldId fld_id, const std::string& text,
                          int32_t value_type, void* fld_value);

  std::string FDefault;
  std::string FNoDefault;
  TFieldId FDefaultFieldId = -1;
  TFieldId FNoDefaultFieldId = -1;
  TFieldId FControlFieldId = 0;
  std::string FControlValueExclude;
  TFieldId FMountFieldId = 0;
};

// One of two results, chosen by whether two operands are equal.
//   @field1, @field2            the operands' fields; an operand without a field (none named,
//                               or unknown) is the literal @value1 / @value2
//   @true-field, @false-field   the field delivered when the operands are equal / differ;
//                               without one the literal @true-value / @false-value
// Operands compare as variants (texts exactly, numbers by value); an operand field without a
// value makes the condition false; values that cannot be compared count as equal.
class TConValueField : public TCustomCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;

 private:
  bool Condition(TRecId rec_id);

  std::array<TFieldId, 2> FOperandFieldId{};
  std::array<std::string, 2> FOperandValue;
  // Indexed by the condition: [0] false, [1] true.
  std::array<TFieldId, 2> FResultFieldId{};
  std::array<std::string, 2> FResultValue;
};

// A text template filled with field values (foundation/template_vars.h: "{name}").
//   @template       required; a missing one fails Init with "Не задан шаблон в
//                   xml-определении: <XML>"; a name the view does not know fails with
//                   "Поле \"<name>\" не найдено"
//   @number-format  a FormatFloat pattern (foundation/format_float.h): variables are read as
//                   currency and written with it; a variable without a number is read as text
//   @null-value     the text that stands for no value: a number 0 gives it (with a number
//                   format), and so does a result that is empty or only the prefix
//   @prefix         put before each variable's trimmed text, unless that text is the null
//                   value
class TSubstituteField : public TCustomCalcField {
 protected:
  void OwnInit(IXmlNode* node) override;
  bool OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) override;

 private:
  std::string VariableText(TRecId rec_id, TFieldId fld_id);

  std::string FTemplate;
  std::string FNumberFormat;
  std::string FNullValue;
  std::string FPrefix;
  std::vector<std::string> FVarNames;
  std::vector<TFieldId> FVarFieldIds;
};

}  // namespace morvex
