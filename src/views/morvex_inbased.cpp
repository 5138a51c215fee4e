// In-based mode: the limit and sort texts travel down the chain of views to the remote view
// at the bottom, whose server answers with the keys of the records that pass, in order.
#include <algorithm>

#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "views/morvex.h"

// Rebuilds the view's record list from the keys a fetch returns. FetchInBased drives it:
// SetLimXMLInBasedMX hands the texts to the base view, or to FetchRecordIdList where the chain
// ends, and EffectiveLimText adds each lower view's own limits on the way. The returned keys are
// then matched by ruid with the view's records, because marks and shown records are carried across
// a fetch as keys, not as record identifiers. When SetLimXMLInBasedMX answers false, the list and
// the marks stay as they were.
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
  // With store false the text comes from a view above, so this view's stored limits are joined to
  // it: a stored "<lim>A</lim>" and a given "<lim>B</lim>" make "<lim>AB</lim>". With store true
  // the new text is to replace FLimText and goes alone.
  if (!FLimText.empty() && !lim.empty() && !store)
    text = "<lim>" + InnerLimText(FLimText) + InnerLimText(lim) + "</lim>";
  if (!keep_marked || FMarkedCount == 0 || text.empty()) return text;

  // Marked records must pass whatever the limits say, so their ruids, such as "5,9", become one
  // branch of an "or" whose other branch holds the former limits under "and".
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
  if (FSelection->HandsDown()) {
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

  TKeyList answer;
  if (!SetLimXMLInBasedMX(Win1251ToWide(lim), Win1251ToWide(sort), true, answer, FDbInfo,
                          FLimWithMarked, force))
    return;
  LogMsgFmt(kLogInfo, u8"Получено %d записей"_w, {answer.size()});

  DropRecordList();
  ClearAllMarks();
  std::vector<int32_t> keys;
  keys.reserve(answer.size());
  for (const TKeyPair& pair : answer) keys.push_back(pair.first);
  TKeyList().swap(answer);
  // A key that no record carries keeps 0 at its place, which no read finds.
  TRecIdList list(keys.size(), 0);
  FindKeyRecords(keys, list);
  // The records whose keys were marked are marked again, whether the answer lists them or not.
  TRecIdList marked(marked_keys.size(), 0);
  FindKeyRecords(marked_keys, marked);
  std::erase(marked, 0);
  MarkRecords(std::move(marked));
  SetRecordList(std::move(list));
}

void TMorvex::FindKeyRecords(std::span<const int32_t> keys, TRecIdList& records) {
  CheckDefined("FindKeyRecords");
  // The base view's records come first in the all-records sequence, the own table's after
  // them: an own record takes the place of a base record with the same key.
  if (FBase) {
    TComPtr<IKeyRecords> base = Supports<IKeyRecords>(FBase);
    MX_ASSERT(base);
    base->FindKeyRecords(keys, records);
  }
  int32_t position, ordinal;
  for (size_t i = 0; i < keys.size(); ++i) {
    const bool own = OwnTableRecordOfKey(keys[i], ordinal);
    if (own && (!FHasRecList || FPosMap.Find(OwnRecId(ordinal), position)))
      records[i] = OwnRecId(ordinal);
    else if (FHasRecList && records[i] != 0 && !FPosMap.Find(records[i], position))
      records[i] = 0;
  }
}

bool TMorvex::OwnTableRecordOfKey(int32_t key, int32_t& ordinal) {
  if (FTableKeys) return FTableKeys->FindHeldKey(key, ordinal);
  // Other tables parse a ruid as they like: the record found must carry the key.
  int32_t ruid;
  return FTable->GetRecIdx(Win1251ToWide(std::to_string(key)), ordinal) && ordinal >= 0 &&
         ordinal < FTable->RecordCount() &&
         FTable->GetFieldValue(ordinal, mxfRecName, vtInteger, &ruid) && ruid == key;
}

void TMorvex::EnsureRecordData(TRecId rec_id, TFieldId fld_id, int32_t position,
                               const TRecIdList* list) {
  CheckDefined("EnsureRecordData");
  if (FSelection->HandsDown()) {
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

// --- In-based selection ---------------------------------------------------------------------

void TInBasedSelection::PutLimText(const std::string& text) {
  FView.FetchInBased(text, FView.FSortText, false);
}

void TInBasedSelection::PutSortText(const std::string& text) {
  TMorvex& view = FView;
  // While only marked records show, the view keeps showing the records it showed, in the new
  // order.
  std::vector<int32_t> shown;
  const bool keep_shown = view.FShowOnlyMarked && view.FHasRecList;
  if (keep_shown)
    for (TRecId rec : view.FRecList) shown.push_back(view.RuidOf(rec));
  view.FetchInBased(view.FLimText, text, false);
  if (!keep_shown) return;
  std::sort(shown.begin(), shown.end());
  TRecIdList kept;
  int32_t key = 0;
  for (TRecId rec : view.FRecList)
    if (view.GetFieldValue(rec, mxfRecName, vtInteger, &key) &&
        std::binary_search(shown.begin(), shown.end(), key))
      kept.push_back(rec);
  view.SetRecordList(std::move(kept));
}

void TInBasedSelection::PutTexts(const std::string& lim, const std::string& sort) {
  // While only marked records show, the sort keeps to the records shown, which the two puts
  // do and one fetch would not.
  if (FView.FShowOnlyMarked) {
    PutLimText(lim);
    PutSortText(sort);
    return;
  }
  FView.FetchInBased(lim, sort, false);
}

void TInBasedSelection::Refresh() {
  // The record list stays: it is the server's.
  FView.RefreshSources();
  FView.RebuildIndexes();
}

void TInBasedSelection::RefreshSort() { FView.RebuildIndexes(); }

bool TInBasedSelection::HandsDown() const { return FView.FBase != nullptr; }

void TInBasedSelection::BeforeRead(TRecId rec_id, TFieldId fld_id) {
  TMorvex& view = FView;
  if (!view.FHasRecList || rec_id <= 0 || fld_id <= 0) return;
  if (rec_id != view.FLastNotifiedRecId) {
    view.FLastNotifiedPos = view.RecIdxById(rec_id);
    view.FLastNotifiedRecId = rec_id;
  }
  view.EnsureRecordData(rec_id, fld_id, view.FLastNotifiedPos, &view.FRecList);
}

}  // namespace morvex
