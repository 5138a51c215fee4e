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
void TMorvex::SortInBased(const std::string&) { NotYet(this, "SortInBased"); }

}  // namespace morvex
