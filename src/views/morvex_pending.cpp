// Operations of the view whose families are still being built; each fails with a clear
// message until its family lands in its own file.
#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "views/morvex.h"

MX_UNIT("UMorvex");

namespace morvex {

namespace {
[[noreturn]] void NotYet(const TMorvex* mx, const char* method) {
  throw EMorvexError(Format(u8"%s.%s: не реализовано"_w, {mx->ClassName(), method}));
}
}  // namespace

void TMorvex::EditRec(TRecId) { NotYet(this, "EditRec"); }
TRecId TMorvex::CurEditRecId() { NotYet(this, "CurEditRecId"); }
void TMorvex::SetFieldValue(TFieldId, const TVariant&) { NotYet(this, "SetFieldValue"); }
void TMorvex::CancelChanges() { NotYet(this, "CancelChanges"); }
TRecId TMorvex::PostChanges() { NotYet(this, "PostChanges"); }
void TMorvex::Refresh() { NotYet(this, "Refresh"); }
std::u16string TMorvex::Get_LimXML() { return Win1251ToWide(FLimText); }
void TMorvex::Set_LimXML(const std::u16string&) { NotYet(this, "Set_LimXML"); }
void TMorvex::SetLimXmlEx(const std::u16string&, bool) { NotYet(this, "SetLimXmlEx"); }
std::u16string TMorvex::Get_SortXML() { return Win1251ToWide(FSortText); }
void TMorvex::Set_SortXML(const std::u16string&) { NotYet(this, "Set_SortXML"); }
void TMorvex::RefreshSort() { NotYet(this, "RefreshSort"); }

void TMorvex::ToggleMark(TRecId) { NotYet(this, "ToggleMark"); }
bool TMorvex::IsMarked(TRecId) { NotYet(this, "IsMarked"); }
void TMorvex::MarkAll() { NotYet(this, "MarkAll"); }
void TMorvex::ToggleAllMarks() { NotYet(this, "ToggleAllMarks"); }
void TMorvex::ClearAllMarks() { NotYet(this, "ClearAllMarks"); }
void TMorvex::InverseAllMarks() { NotYet(this, "InverseAllMarks"); }
TComPtr<IInterface> TMorvex::GetAllMarks() { NotYet(this, "GetAllMarks"); }
void TMorvex::SetAllMarks(const std::u16string&) { NotYet(this, "SetAllMarks"); }
void TMorvex::Set_ShowOnlyMarked(bool) { NotYet(this, "Set_ShowOnlyMarked"); }

bool TMorvex::GetLimIndexFieldId(TFieldId, const TIndexListRO*&) { return false; }
bool TMorvex::SetLimXMLInBasedMX(const std::u16string&, const std::u16string&, bool, TKeyList&,
                                 TComPtr<IXmlNode>&, bool, bool) {
  NotYet(this, "SetLimXMLInBasedMX");
}
void TMorvex::EnsureRecordData(TRecId, TFieldId, int32_t, const TRecIdList*) {
  NotYet(this, "EnsureRecordData");
}
void TMorvex::FetchInBased(const std::string&, const std::string&, bool) {
  NotYet(this, "FetchInBased");
}

void TMorvex::Init(IInterface*) { NotYet(this, "Init"); }
void TMorvex::SetLimText(const std::string&) { NotYet(this, "SetLimText"); }
void TMorvex::SetSortText(const std::string&) { NotYet(this, "SetSortText"); }
void TMorvex::RefreshFilterAndOrder(bool) { NotYet(this, "RefreshFilterAndOrder"); }
void TMorvex::RefreshOrder() { NotYet(this, "RefreshOrder"); }
void TMorvex::RebuildIndexes() { NotYet(this, "RebuildIndexes"); }
void TMorvex::RefreshLimIndex() {}
bool TMorvex::PassesFilter(TRecId) { NotYet(this, "PassesFilter"); }

}  // namespace morvex
