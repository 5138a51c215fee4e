// In-based mode: the limit and sort texts travel down the chain of views to the remote view
// at the bottom, whose server answers with the keys of the records that pass, in order.
#include <algorithm>
#include <unordered_map>

#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "views/morvex.h"

MX_UNIT("UMorvex");

namespace morvex {

namespace {

// The XML texts of the child nodes of the text's "lim" element, one after the other.
std::string InnerLimText(const std::string& text) {
  if (text.empty()) return {};
  TComPtr<IXmlNode> lim = CreateNode(text, "lim");
  std::string inner;
  for (const TComPtr<IXmlNode>& child : lim->ChildNodes()) inner += child->Xml();
  return inner;
}

// The XML texts of the children of the text's root element.
std::string RootChildrenText(const std::string& text) {
  TComPtr<IXmlNode> root = CreateDOMDocument(text)->DocumentElement();
  std::string inner;
  if (root)
    for (const TComPtr<IXmlNode>& child : root->ChildNodes()) inner += child->Xml();
  return inner;
}

}  // namespace

int32_t TMorvex::RuidOf(TRecId rec_id) {
  int32_t ruid = 0;
  const bool found = GetFieldValue(rec_id, FieldIdByName(u"ruid"), vtInteger, &ruid);
  MX_ASSERT(found);
  return ruid;
}

std::string TMorvex::EffectiveLimText(const std::string& lim, bool store, bool keep_marked) {
  std::string text = lim;
  if (!FLimText.empty() && !lim.empty() && !store)
    text = "<lim>" + InnerLimText(FLimText) + InnerLimText(lim) + "</lim>";
  if (!keep_marked || FMarkedCount == 0 || text.empty()) return text;

  std::string values, ruid;
  const int32_t count = RecordCount();
  for (int32_t pos = 0; pos < count; ++pos) {
    TRecId rec = RecIdByIdx(pos);
    if (!FMarks.Find(rec)) continue;
    const bool found = GetFieldValue(rec, mxfRecName, vtString, &ruid);
    MX_ASSERT(found);
    if (!values.empty()) values += ',';
    values += ruid;
  }
  const std::string inner = RootChildrenText(text);
  if (inner.empty()) return {};
  return "<lim><limit class=\"MX.BooleanLimit\" op=\"or\"><limit class=\"MX.IntSetLimit\" "
         "field=\"" +
         FSqlMarkedFieldName + "\" values=\"" + values + "\" not-null-meets=\"1\"/>" +
         "<limit class=\"MX.BooleanLimit\" op=\"and\">" + inner + "</limit>" + "</limit></lim>";
}

bool TMorvex::SetLimXMLInBasedMX(const std::u16string& lim, const std::u16string& sort, bool store,
                                 TKeyList& keys, TComPtr<IXmlNode>& dbinfo, bool keep_marked,
                                 bool force) {
  CheckDefined("SetLimXMLInBasedMX");
  const std::string lim_text = WideToWin1251(lim), sort_text = WideToWin1251(sort);
  if (!force && lim_text == FLimText && sort_text == FSortText) return false;
  if (FInBased && FBase) {
    TComPtr<IMorvexInside> base = Supports<IMorvexInside>(FBase);
    MX_ASSERT(base);
    bool fetched =
        base->SetLimXMLInBasedMX(Win1251ToWide(EffectiveLimText(lim_text, store, keep_marked)),
                                 sort, false, keys, dbinfo, keep_marked, false);
    if (fetched && store) {
      SetLimText(lim_text, false);
      SetSortText(sort_text, false);
    }
    return fetched;
  }
  dbinfo.Reset();
  return FetchRecordIdList(EffectiveLimText(lim_text, store, keep_marked), sort_text, dbinfo, keys);
}

void TMorvex::FetchInBased(const std::string& lim, const std::string& sort, bool force) {
  std::vector<int32_t> marked_keys;
  for (TRecId rec : FMarks) marked_keys.push_back(RuidOf(rec));
  std::sort(marked_keys.begin(), marked_keys.end());

  TKeyList keys;
  if (!SetLimXMLInBasedMX(Win1251ToWide(lim), Win1251ToWide(sort), true, keys, FDbInfo,
                          FLimWithMarked, force))
    return;
  LogMsgFmt(kLogInfo, u8"Получено %d записей"_w, {keys.size()});

  DropRecordList();
  std::unordered_map<int32_t, int32_t> position_of_key;
  position_of_key.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    position_of_key.emplace(keys[i].first, static_cast<int32_t>(i));
  // A key that no record carries keeps 0 at its place, which no read finds.
  TRecIdList list(keys.size(), 0);
  ClearAllMarks();
  const TFieldId ruid_field = FieldIdByName(u"ruid");
  const int32_t count = RecordCount();
  for (int32_t i = 0; i < count; ++i) {
    TRecId rec = RecIdByIdx(i);
    int32_t key = 0;
    if (!GetFieldValue(rec, ruid_field, vtInteger, &key))
      MX_FAIL_ASSERT(Format("I=%d, RuidRecId=%d, RuidFieldId=%d, RecordCount=%d, InitNode=\"%s\"",
                            {i, rec, ruid_field, count, XmlForMessage(FInitNode.Get())}));
    if (std::binary_search(marked_keys.begin(), marked_keys.end(), key)) ToggleMark(rec);
    if (auto it = position_of_key.find(key); it != position_of_key.end()) list[it->second] = rec;
  }
  SetRecordList(std::move(list));
}

void TMorvex::SortInBased(const std::string& sort) {
  std::vector<int32_t> shown;
  const bool keep_shown = FShowOnlyMarked && FHasRecList;
  if (keep_shown)
    for (TRecId rec : FRecList) shown.push_back(RuidOf(rec));
  FetchInBased(FLimText, sort, false);
  if (!keep_shown) return;
  std::sort(shown.begin(), shown.end());
  TRecIdList kept;
  int32_t key = 0;
  for (TRecId rec : FRecList)
    if (GetFieldValue(rec, mxfRecName, vtInteger, &key) &&
        std::binary_search(shown.begin(), shown.end(), key))
      kept.push_back(rec);
  SetRecordList(std::move(kept));
}

void TMorvex::EnsureRecordData(TRecId rec_id, TFieldId fld_id, int32_t position,
                               const TRecIdList* list) {
  CheckDefined("EnsureRecordData");
  if (FInBased && FBase) {
    TComPtr<IMorvexInside> base = Supports<IMorvexInside>(FBase);
    MX_ASSERT(base);
    base->EnsureRecordData(rec_id, fld_id, position, list);
    return;
  }
  // A local table at the bottom holds all its data: there is nothing to fetch. (A definition
  // that asks for in-based mode over one is wrong, but reading it must not fail.)
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(FTable);
  if (!remote) return;
  remote->EnsureRecordData(ExtractCompoundIdOrd(rec_id), ExtractCompoundIdOrd(fld_id), list,
                           position);
}

}  // namespace morvex
