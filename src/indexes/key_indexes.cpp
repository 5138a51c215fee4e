#include "indexes/key_indexes.h"

#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("UGenericIndex");

namespace morvex {

MX_REGISTER_CLASS(IntIndex, TIntIndex);
MX_REGISTER_CLASS(TreeIntIndex, TTreeIntIndex);
MX_REGISTER_CLASS(StrIndex, TStrIndex);
MX_REGISTER_CLASS(NoCaseStrIndex, TNoCaseStrIndex);

bool TCustomIndex::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexIndex>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
}

void TCustomIndex::OwnInit(IXmlNode* node) {
  TMorvexChildObject::OwnInit(node);
  FFieldId = GetMorvex()->FieldIdByName(Win1251ToWide(NodeAsStrOrDie(node, "@on-field")));
}

bool TCustomIntIndex::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IIntKeyFill>(this, iid, obj) || TCustomIndex::QueryInterface(iid, obj);
}

bool TCustomIntIndex::GetRecIdByKey(int32_t value_type, const void* fld_value, TRecId& rec_id) {
  int64_t key;
  return GetInValue(fld_value, value_type, key) && FindKey(key, rec_id);
}

void TCustomIntIndex::OnDataChange(TRecId rec_id, const TVariant& old_value,
                                   const TVariant& new_value) {
  // Both conversions come before any change, so that a failing one leaves the index whole.
  const int64_t key = VarToInt64(new_value);
  if (!old_value.IsNull()) RemoveKey(VarToInt64(old_value));
  StoreKey(key, rec_id);
}

std::string KeyText(const TVariant& value) {
  // The same failure that the variant conversion gives a null asked for a number.
  if (value.IsNull())
    throw EConvertError(
        Format(u8"Не могу преобразовать значение \"%s\" в тип %s"_w, {"", "String"}));
  return VarToStr(value);
}

}  // namespace morvex
