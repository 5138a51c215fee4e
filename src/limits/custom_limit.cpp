/*
 * Supplies the shared behaviour of limits on a field: reading the definition, resolving the field,
 * and default answers for passes, logging and SQL. Derived classes call the base OwnInit first and
 * then read their own attributes.
 */
#include "limits/custom_limit.h"

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace morvex {

void RaiseNoSQLForm(const char* class_name) {
  throw EMorvexError(std::string(class_name) + std::string(u8".SQLLimit: не реализовано"_w));
}

bool TCustomLim::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexLimit, ILimitPasses>(this, iid, obj) ||
         TMorvexChildObject::QueryInterface(iid, obj);
}

std::unique_ptr<TLimitPass> TCustomLim::BeginPass() { return MeetsPass(this); }

std::u16string TCustomLim::LimitInfo() {
  return Win1251ToWide(Format("ClassName: %s; FieldName: %s", {ClassName(), FFieldName}));
}

std::u16string TCustomLim::SQLLimit() { RaiseNoSQLForm(ClassName()); }

void TCustomLim::OwnInit(IXmlNode* node) {
  TMorvexChildObject::OwnInit(node);
  FFieldName = NodeAsStrOrDie(node, "@field");
  FInitField = NodeAsBoolean(node, "@init-field", true);
  // The name is kept even when the lookup is skipped, so LimitInfo can still show it while the
  // identifier stays mxfNone.
  if (FInitField) FFieldId = FieldIdOrDie(FFieldName);
}

TFieldId TCustomLim::FieldIdOrDie(std::string_view name) const {
  return GetMorvex()->FieldIdByName(Win1251ToWide(name));
}

void TCustomLimWithNullMeets::OwnInit(IXmlNode* node) {
  TCustomLim::OwnInit(node);
  // The attribute is stored inverted: absent reads as false, so FNullMeets becomes true, and "1"
  // makes it false.
  FNullMeets = !NodeAsBoolean(node, "@not-null-meets", false);
}

}  // namespace morvex
