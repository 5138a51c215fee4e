/*
 * Sends the look-ups and changes of an integer index to one of two stores: the kept keys while
 * FKept holds them, otherwise the storage that derived classes supply through FindKey, StoreKey,
 * RemoveKey and ClearKeys. OwnInit comes first, as it resolves the field and decides whether FKept
 * exists. GetRecIdByKey and OnDataChange ask Holds() on each call, so the store in use may change
 * between calls. Text indexes take from here the common set-up, the log line and the strict key
 * conversion.
 */
#include "indexes/key_indexes.h"

#include "foundation/plain_numbers.h"
#include "foundation/registration.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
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
  FIndexFile = GetNodeAsFileName(node, "@index-file", "");
}

bool TCustomIntIndex::QueryInterface(const TGUID& iid, void** obj) {
  // IKeptKeys is offered only once OwnInit has made FKept, so an index without a key file does not
  // answer to it here.
  return QueryAs<IIntKeyFill>(this, iid, obj) || (FKept && QueryAs<IKeptKeys>(this, iid, obj)) ||
         TCustomIndex::QueryInterface(iid, obj);
}

void TCustomIntIndex::OwnInit(IXmlNode* node) {
  TCustomIndex::OwnInit(node);
  // IndexFile() is filled by the base's OwnInit, which therefore has to run before this line.
  FKept = IndexFile().empty() ? nullptr : std::make_unique<TKeptKeys>(IndexFile());
}

bool TCustomIntIndex::KeepKeys(const TKeptSource& source) {
  // The keys in memory go whatever the answer, so after false the index starts empty.
  ClearKeys();
  return FKept && FKept->Keep(source);
}

bool TCustomIntIndex::GetRecIdByKey(int32_t value_type, const void* fld_value, TRecId& rec_id) {
  int64_t key;
  if (!GetInValue(fld_value, value_type, key)) return false;
  if (FKept && FKept->Holds()) {
    IMorvex* view = GetMorvex();
    return FKept->Find(
        key, [view](TRecId rec, int32_t& pos) { return view->GetRecIdxById(rec, pos); }, rec_id);
  }
  return FindKey(key, rec_id);
}

void TCustomIntIndex::OnDataChange(TRecId rec_id, const TVariant& old_value,
                                   const TVariant& new_value) {
  // Both conversions come before any change, so that a failing one leaves the index whole.
  const int64_t key = VarToInt64(new_value);
  const std::optional<int64_t> old =
      old_value.IsNull() ? std::nullopt : std::optional(VarToInt64(old_value));
  if (FKept && FKept->Holds()) {
    FKept->Change(old, key, rec_id);
    return;
  }
  // Removing comes before storing: when old and new key are both 5, the reverse order would delete
  // the pair just stored.
  if (old) RemoveKey(*old);
  StoreKey(key, rec_id);
}

void TCustomIntIndex::Clear() {
  if (FKept) FKept->Clear();
  ClearKeys();
}

void LogTextKeysNotKept(const std::string& file_name) {
  LogMsgFmt(kLogFailure,
            u8"Ключи текстового индекса не хранятся в файле \"%s\": индекс хранится только в "
            u8"памяти"_w,
            {file_name});
}

std::string KeyText(const TVariant& value) {
  // The same failure that the variant conversion gives a null asked for a number.
  if (value.IsNull())
    throw EConvertError(
        Format(u8"Не могу преобразовать значение \"%s\" в тип %s"_w, {"", "String"}));
  return VarToStr(value);
}

}  // namespace morvex
