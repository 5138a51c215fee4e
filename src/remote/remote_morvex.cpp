#include "remote/remote_morvex.h"

#include <vector>

#include "foundation/registration.h"
#include "indexes/key_fill.h"
#include "limits/sql_text.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"

MX_UNIT("URemoteMorvex");

namespace morvex {

MX_REGISTER_CLASS(RemoteMorvex, TRemoteMorvex);

namespace {

// The XML text of the definition's child `tag`, or the empty text without one.
std::string ChildXml(IXmlNode* definition, std::string_view tag) {
  TComPtr<IXmlNode> child;
  return definition && GetNode(definition, tag, child) ? child->Xml() : std::string();
}

// The name goes into the order list unquoted, so this check keeps spaces, commas and quotes out of
// the SQL. The empty name needs its own test because the loop would let it pass.
bool IsSortName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!IsSqlNameChar(c)) return false;
  return true;
}

// An integer index of a remote view that the server answers: a look-up asks the server.
class TServerKeyIndex final : public TInterfacedObject, public IMorvexIndex {
 public:
  TServerKeyIndex(TRemoteMorvex& view, TFieldId fld_id, int32_t table_field)
      : FView(view), FFieldId(fld_id), FTableField(table_field) {}
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexIndex>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
  }
  TFieldId FieldId() override { return FFieldId; }
  bool GetRecIdByKey(int32_t value_type, const void* fld_value, TRecId& rec_id) override {
    int32_t key, ordinal;
    if (!GetInValue(fld_value, value_type, key) || !FView.FindOnServer(FTableField, key, ordinal))
      return false;
    rec_id = MakeCompoundId(static_cast<uint8_t>(FView.Level()), ordinal);
    return true;
  }
  void OnDataChange(TRecId, const TVariant&, const TVariant&) override {}
  void Clear() override {}

 private:
  // The view owns this object, as it owns its indexes.
  TRemoteMorvex& FView;
  TFieldId FFieldId;
  int32_t FTableField;
};

}  // namespace

std::u16string TRemoteMorvex::GetLimSQL(const std::string& lim_text) {
  if (lim_text.empty()) return {};
  TComPtr<IXmlNode> doc = CreateNode(lim_text, "");
  const bool init_field = false;
  // All limits are created before the first SQL text is asked for, so a definition that cannot be
  // created fails the call before any condition is built.
  std::vector<TComPtr<IMorvexLimit>> limits;
  for (const TComPtr<IXmlNode>& el : doc->SelectNodes("lim/limit")) {
    TComPtr<IMorvexLimit> limit = Supports<IMorvexLimit>(CreateChild(el.Get(), this, &init_field));
    MX_ASSERT(limit);
    limits.push_back(std::move(limit));
  }
  std::u16string condition;
  for (const TComPtr<IMorvexLimit>& limit : limits) {
    const std::u16string c = limit->SQLLimit();
    // Skipped before the separator is added, so no " and " is left dangling: the texts "a=1", ""
    // and "b=2" give "a=1 and b=2".
    if (c.empty()) continue;
    if (!condition.empty()) condition += u" and ";
    condition += c;
  }
  return condition;
}

std::u16string TRemoteMorvex::GetSortSQL(const std::string& sort_text) {
  if (sort_text.empty()) return {};
  TComPtr<IXmlNode> sort = CreateDOMDocument(sort_text)->DocumentElement();
  MX_ASSERT(sort);
  std::string order;
  for (const TComPtr<IXmlNode>& item : sort->ChildElements()) {
    const std::string field = NodeAsStrOrDie(item.Get(), "@field");
    const std::string direction = NodeAsStr(item.Get(), "@order", "asc");
    if (!IsSortName(field))
      throw EMorvexError(
          Format(u8"%s.GetSortSQL: недопустимое имя поля \"%s\" для сортировки на сервере"_w,
                 {ClassName(), field}));
    if (!SameAsciiText(direction, "asc") && !SameAsciiText(direction, "desc"))
      throw EMorvexError(
          Format(u8"%s.GetSortSQL: недопустимое направление сортировки \"%s\" поля \"%s\""_w,
                 {ClassName(), direction, field}));
    if (!order.empty()) order += ", ";
    // A field "name" without "@order" followed by "id" with "DESC" gives "name asc, id DESC".
    order += field + " " + direction;
  }
  return Win1251ToWide(order);
}

void TRemoteMorvex::AfterTableCreated() {
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(FTable);
  if (!remote) return;
  remote->SetLimAndOrder(GetLimSQL(ChildXml(FInitNode.Get(), "lim")),
                         GetSortSQL(ChildXml(FInitNode.Get(), "sort")));
}

bool TRemoteMorvex::FetchRecordIdList(const std::string& lim, const std::string& sort,
                                      TComPtr<IXmlNode>& dbinfo, TKeyList& keys) {
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(FTable);
  MX_ASSERT(remote);
  return remote->FetchIndex(GetLimSQL(lim), GetSortSQL(sort), keys, dbinfo);
}

bool TRemoteMorvex::FindOnServer(int32_t table_field, int32_t key, int32_t& ordinal) {
  if (!FTableKeys) return false;
  TComPtr<IXmlNode> lim = CreateDOMDocument("<lim><limit class=\"MX.IntLimit\"/></lim>");
  TComPtr<IXmlNode> limit = NodeOrDie(lim.Get(), "lim/limit");
  SetAttr(limit.Get(), "field", WideToWin1251(FTable->FieldName(table_field)));
  SetAttr(limit.Get(), "eq", std::to_string(key));
  SetAttr(limit.Get(), "not-null-meets", true);
  TKeyList keys;
  if (!FTableKeys->FetchKeysWhere(GetLimSQL(lim->DocumentElement()->Xml()), keys)) return false;
  // The answer is in the table's order: the last of it that the table holds.
  for (auto it = keys.rbegin(); it != keys.rend(); ++it)
    if (FTableKeys->FindHeldKey(it->first, ordinal)) return true;
  return false;
}

bool TRemoteMorvex::GetRecIdByKey(TFieldId fld_id, int32_t value_type, const void* fld_value,
                                  TRecId& rec_id) {
  CheckDefined("GetRecIdByKey");
  if (fld_id == mxfRecName && FTableKeys && !FTableKeys->HoldsAllRecords()) {
    // The table holds some of its records only: a key it does not hold is asked of the server.
    std::u16string text;
    if (!GetInValue(fld_value, value_type, text)) return false;
    int32_t key, key_field, position;
    if (TryStrToInt(WideToWin1251(text), key) &&
        (FTableKeys->FindHeldKey(key, position) ||
         (FTable->GetFieldIdx(u"ruid", key_field) && FindOnServer(key_field, key, position)))) {
      rec_id = OwnRecId(position);
      return true;
    }
    return FBase && FBase->GetRecIdByKey(fld_id, value_type, fld_value, rec_id);
  }
  if (auto it = FServerIndexes.find(fld_id); it != FServerIndexes.end())
    return it->second->GetRecIdByKey(value_type, fld_value, rec_id);
  return TMorvex::GetRecIdByKey(fld_id, value_type, fld_value, rec_id);
}

bool TRemoteMorvex::GetIndexFieldId(TFieldId fld_id, TComPtr<IInterface>& Index) {
  if (auto it = FServerIndexes.find(fld_id); it != FServerIndexes.end()) {
    Index = it->second;
    return true;
  }
  return TMorvex::GetIndexFieldId(fld_id, Index);
}

bool TRemoteMorvex::ServerAnswers(TFieldId fld_id, IMorvexIndex* index) {
  int32_t k = 0;
  return FTableKeys && !FHasRecList && Supports<IIntKeyFill>(index) &&
         ClassifyField(fld_id, k) == TFieldClass::Own && k < FFields.Count() &&
         !FFields.Items(k).Value.CalcField;
}

void TRemoteMorvex::RebuildIndexes() {
  FServerIndexes.clear();
  for (const auto& item : FIndexes) {
    item.Value->Clear();
    // A table field's position in the table is its ordinal.
    if (ServerAnswers(item.Key, item.Value.Get()))
      FServerIndexes.emplace(
          item.Key, MakeObj<TServerKeyIndex>(*this, item.Key, ExtractCompoundIdOrd(item.Key)));
  }
  for (const auto& item : FIndexes)
    if (!FServerIndexes.contains(item.Key)) FillIndex(item.Key, item.Value.Get());
}

}  // namespace morvex
