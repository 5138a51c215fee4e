/*
 * Computes three calculated fields: a source value with a default, one of two results chosen by
 * comparing two operands, and a text built from a template. Each OwnInit resolves the names in the
 * definition to field identifiers once; OwnGetValue then reads those fields through the view for
 * the record asked. Results come either straight from a field in the requested form or as text
 * that SetOutValue converts.
 */
#include "calcfields/default_fields.h"

#include "foundation/format_float.h"
#include "foundation/template_vars.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/values.h"

MX_UNIT("UCalcFields");

namespace morvex {

// --- TDefValueField -------------------------------------------------------------------------

void TDefValueField::OwnInit(IXmlNode* node) {
  // The base goes first: it reads the name that NarrowFieldName() gives for the "-mount" look-up
  // below.
  TCustomCalcField::OwnInit(node);
  FDefault = NodeAsStr(node, "@default", "");
  FNoDefault = NodeAsStr(node, "@no-default", "");
  FControlValueExclude = NodeAsStr(node, "@control-value-exclude", "");
  // The attribute may name a field or be the text itself; -1 marks the text. With "@default" set
  // to City, a view that has a field City delivers its value, and one without it the word "City".
  FDefaultFieldId = LookupField(FDefault, -1);
  FNoDefaultFieldId = LookupField(FNoDefault, -1);
  FControlFieldId = LookupField(NodeAsStr(node, "@control-field", ""));
  // A field named price looks for price-mount; 0 means there is none.
  FMountFieldId = LookupField(NarrowFieldName() + "-mount");
}

bool TDefValueField::DeliverFieldOrText(TRecId rec_id, TFieldId fld_id, const std::string& text,
                                        int32_t value_type, void* fld_value) {
  if (fld_id == -1) return SetOutValue(std::string_view(text), value_type, fld_value);
  // The value goes through text before it is converted to value_type, so a field and a fixed text
  // are delivered alike.
  const std::string value = VarToStr(GetMorvex()->FieldValue(rec_id, fld_id));
  return SetOutValue(std::string_view(value), value_type, fld_value);
}

// A value in the mount field wins over everything else. After it the source is read, the control
// field may overrule whether that counts as a value, and the default or no-default is delivered
// accordingly.
bool TDefValueField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  IMorvex* mx = GetMorvex();
  if (FMountFieldId > 0 && mx->GetFieldValue(rec_id, FMountFieldId, value_type, fld_value))
    return true;
  bool read = false;
  if (SourceFieldId() != 0)
    read = mx->GetFieldValue(rec_id, SourceFieldId(), value_type, fld_value);
  bool has_value = read;
  // The control field replaces the source's own answer. With "@control-value-exclude" set to 1, a
  // control value of 1 keeps the default away, and a 0 brings it even when the source was read.
  if (FControlFieldId != 0)
    has_value = VarToStr(mx->FieldValue(rec_id, FControlFieldId)) == FControlValueExclude;
  if (!has_value)
    return DeliverFieldOrText(rec_id, FDefaultFieldId, FDefault, value_type, fld_value);
  // A no-default replaces the source value already written to fld_value; without one that value
  // stands.
  if (!FNoDefault.empty())
    return DeliverFieldOrText(rec_id, FNoDefaultFieldId, FNoDefault, value_type, fld_value);
  // The control field can exclude the default for a record whose source has no value; then
  // there is nothing to deliver.
  return read;
}

// --- TConValueField -------------------------------------------------------------------------

void TConValueField::OwnInit(IXmlNode* node) {
  TCustomCalcField::OwnInit(node);
  for (int k = 1; k <= 2; ++k) {
    // The attributes count from 1 and the arrays from 0: "@field1" goes to index 0.
    FOperandFieldId[k - 1] = LookupField(NodeAsStr(node, Format("@field%d", {k}), ""));
    FOperandValue[k - 1] = NodeAsStr(node, Format("@value%d", {k}), "");
  }
  // Index 0 holds the false result and 1 the true one, the order OwnGetValue picks by.
  for (int k : {0, 1}) {
    const char* word = k == 1 ? "true" : "false";
    FResultFieldId[k] = LookupField(NodeAsStr(node, Format("@%s-field", {word}), ""));
    FResultValue[k] = NodeAsStr(node, Format("@%s-value", {word}), "");
  }
}

// A field operand without a value makes the condition false, even if both lack one. When VarEquals
// gives no answer, the condition counts as true.
bool TConValueField::Condition(TRecId rec_id) {
  std::array<TVariant, 2> operand;
  // Operand 2 first: a missing value there decides without reading operand 1.
  for (int k : {1, 0}) {
    if (FOperandFieldId[k] == 0)
      operand[k] = TVariant(FOperandValue[k]);
    else if (!GetMorvex()->GetFieldValue(rec_id, FOperandFieldId[k], vtVariant, &operand[k]))
      return false;
  }
  return VarEquals(operand[0], operand[1]).value_or(true);
}

bool TConValueField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  const int k = Condition(rec_id) ? 1 : 0;
  // A result field decides alone: if it has no value the call returns false, and the fixed result
  // text is not used instead.
  if (FResultFieldId[k] != 0)
    return GetMorvex()->GetFieldValue(rec_id, FResultFieldId[k], value_type, fld_value);
  return SetOutValue(std::string_view(FResultValue[k]), value_type, fld_value);
}

// --- TSubstituteField -----------------------------------------------------------------------

void TSubstituteField::OwnInit(IXmlNode* node) {
  TCustomCalcField::OwnInit(node);
  // Emptied first, so that a repeated Init does not add to the old variables.
  FVarNames.clear();
  FVarFieldIds.clear();
  if (!GetNodeValue(node, "@template", FTemplate))
    throw EMorvexError(std::string(u8"Не задан шаблон в xml-определении: "_w) +
                       XmlForMessage(node));
  FNumberFormat = NodeAsStr(node, "@number-format", "");
  FNullValue = NodeAsStr(node, "@null-value", "");
  FPrefix = NodeAsStr(node, "@prefix", "");
  for (std::string& name : PrepareVarsList(FTemplate)) {
    const TFieldId id = LookupField(name);
    if (id == 0) throw EMorvexError(Format(u8"Поле \"%s\" не найдено"_w, {name}));
    // Both lists grow together, name and identifier at the same index, which OwnGetValue relies
    // on. The name is moved only now, after its last use in the message above.
    FVarNames.push_back(std::move(name));
    FVarFieldIds.push_back(id);
  }
}

std::string TSubstituteField::VariableText(TRecId rec_id, TFieldId fld_id) {
  IMorvex* mx = GetMorvex();
  TCurrency number;
  // With a number format, a value readable as currency is formatted, and zero gives the null value
  // if one is set. Otherwise the plain text is used, empty when the field has no value.
  if (!FNumberFormat.empty() && mx->GetFieldValue(rec_id, fld_id, vtCurrency, &number))
    return number.Raw == 0 && !FNullValue.empty() ? FNullValue : FormatCurr(FNumberFormat, number);
  std::string text;
  if (!mx->GetFieldValue(rec_id, fld_id, vtString, &text)) text.clear();
  return text;
}

bool TSubstituteField::OwnGetValue(TRecId rec_id, int32_t value_type, void* fld_value) {
  MX_ASSERT(FVarNames.size() == FVarFieldIds.size());
  std::vector<std::string> values;
  values.reserve(FVarNames.size());
  for (size_t i = 0; i < FVarNames.size(); ++i) {
    std::string text = VariableText(rec_id, FVarFieldIds[i]);
    // The null value goes in as it is, without the prefix. With prefix "$" and null value "-", the
    // text " 5 " becomes "$5" and "-" stays "-".
    if (text != FNullValue) text = FPrefix + Trim(text);
    values.push_back(Format("%s=%s", {FVarNames[i], text}));
  }
  std::string result = SubstVars(FTemplate, values);
  const std::string_view trimmed = TrimView(result);
  // A template of one variable whose text is empty yields just the prefix, "$" in the example
  // above, and so turns into "-".
  if (trimmed.empty() || trimmed == FPrefix) result = FNullValue;
  return SetOutValue(std::string_view(result), value_type, fld_value);
}

}  // namespace morvex
