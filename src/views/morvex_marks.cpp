// Record marks of the view, and the marked-only record list.
#include <algorithm>
#include <iterator>
#include <utility>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "views/morvex.h"

MX_UNIT("UMorvex");

namespace morvex {

TRecIdList TMorvex::ListedRecords() {
  if (FHasRecList) return FRecList;
  const int32_t count = AllRecordsCount();
  TRecIdList records;
  records.reserve(count);
  for (int32_t pos = 0; pos < count; ++pos) records.push_back(AllRecordsAt(pos));
  return records;
}

void TMorvex::MarkRecords(TRecIdList rec_ids) {
  // Sorted and set against the marks at once: marking one by one in list order would merge
  // the set's tail on every test of a mark.
  std::sort(rec_ids.begin(), rec_ids.end());
  rec_ids.erase(std::unique(rec_ids.begin(), rec_ids.end()), rec_ids.end());
  TRecIdList fresh;
  std::set_difference(rec_ids.begin(), rec_ids.end(), FMarks.begin(), FMarks.end(),
                      std::back_inserter(fresh));
  for (TRecId rec : fresh) FMarks.Add(rec);
  FMarkedCount += static_cast<int32_t>(fresh.size());
}

void TMorvex::ToggleMark(TRecId rec_id) {
  if (FMarks.Remove(rec_id)) {
    --FMarkedCount;
  } else {
    FMarks.Add(rec_id);
    ++FMarkedCount;
  }
}

bool TMorvex::IsMarked(TRecId rec_id) { return FMarkedCount > 0 && FMarks.Find(rec_id); }

void TMorvex::MarkAll() {
  CheckDefined("MarkAll");
  ClearAllMarks();
  MarkRecords(ListedRecords());
}

void TMorvex::ToggleAllMarks() {
  CheckDefined("ToggleAllMarks");
  if (FMarkedCount > 0)
    ClearAllMarks();
  else
    MarkAll();
}

void TMorvex::ClearAllMarks() {
  FMarks.Clear();
  FMarkedCount = 0;
}

void TMorvex::InverseAllMarks() {
  CheckDefined("InverseAllMarks");
  // Toggling every listed record is the symmetric difference of the marks and the list; marks
  // of records outside the list are on one side only and stay.
  TRecIdList listed = ListedRecords();
  std::sort(listed.begin(), listed.end());
  TRecIdList marks;
  std::set_symmetric_difference(FMarks.begin(), FMarks.end(), listed.begin(), listed.end(),
                                std::back_inserter(marks));
  ClearAllMarks();
  MarkRecords(std::move(marks));
}

TComPtr<IInterface> TMorvex::GetAllMarks() {
  CheckDefined("GetAllMarks");
  TComPtr<IXmlNode> doc = CreateDOMDocument("<marked/>");
  TComPtr<IXmlNode> marked = doc->DocumentElement();
  const int32_t count = FMarkedCount > 0 ? RecordCount() : 0;
  std::string ruid;
  for (int32_t pos = 0; pos < count; ++pos) {
    const TRecId rec = RecIdByIdx(pos);
    if (!FMarks.Find(rec)) continue;
    const bool has_ruid = GetFieldValue(rec, mxfRecName, vtString, &ruid);
    MX_ASSERT(has_ruid);
    TComPtr<IXmlNode> el = doc->CreateElement("ruid");
    el->SetText(ruid);
    marked->AppendChild(el.Get());
  }
  return doc;
}

void TMorvex::SetAllMarks(const std::u16string& marks) {
  CheckDefined("SetAllMarks");
  if (marks.empty())
    throw EMorvexError(Format(u8"%s.%s: текст отметок пуст"_w, {ClassName(), "SetAllMarks"}));
  TComPtr<IXmlNode> doc = CreateDOMDocument(WideToWin1251(marks));
  TRecIdList found;
  try {
    for (const TComPtr<IXmlNode>& el : doc->SelectNodes("marked/ruid")) {
      const std::string ruid = el->Text();
      TRecId rec;
      if (GetRecIdByKey(mxfRecName, vtString, &ruid, rec)) found.push_back(rec);
    }
  } catch (...) {
    // What was found before a failing look-up stays marked, as if marked one by one.
    MarkRecords(std::move(found));
    throw;
  }
  MarkRecords(std::move(found));
}

void TMorvex::Set_ShowOnlyMarked(bool value) {
  CheckDefined("Set_ShowOnlyMarked");
  if (value) {
    TRecIdList list;
    if (FHasRecList) {
      // The marked records keep the order they have in the current list.
      std::vector<int32_t> positions;
      positions.reserve(FMarkedCount);
      for (TRecId rec : FMarks) {
        int32_t pos;
        // A client (mxview's --marks) may mark a record that the limits leave out.
        if (!FPosMap.Find(rec, pos)) {
          std::string ruid;
          if (!GetFieldValue(rec, mxfRecName, vtString, &ruid)) ruid = RecIdToStr(rec);
          throw EMorvexError(
              Format(u8"%s.%s: отмеченной записи (ruid %s) нет в списке записей представления"_w,
                     {ClassName(), "Set_ShowOnlyMarked", ruid}));
        }
        positions.push_back(pos);
      }
      std::sort(positions.begin(), positions.end());
      list.reserve(positions.size());
      for (int32_t pos : positions) list.push_back(FRecList[pos]);
    } else {
      list.assign(FMarks.begin(), FMarks.end());
    }
    if (!FShowOnlyMarked) {
      if (FHasRecList)
        FSavedRecList = FRecList;
      else
        FSavedRecList.reset();
    }
    FShowOnlyMarked = true;
    SetRecordList(std::move(list));
    return;
  }

  if (!FShowOnlyMarked) return;
  FShowOnlyMarked = false;
  if (FLimitsChanged) {
    // The limits changed while only marked records were shown: the saved list is stale.
    FSavedRecList.reset();
    Refresh();
    return;
  }
  if (FSavedRecList)
    SetRecordList(std::move(*FSavedRecList));
  else
    DropRecordList();
  FSavedRecList.reset();
  if (FOrderChanged) RefreshOrder();
  FOrderChanged = false;
}

}  // namespace morvex
