/*
 * Binds a comparator to its field and direction at Init; the sort-key methods here are fallbacks,
 * which a class overrides for the kind its SortKeyKind reports.
 */
#include "ordering/custom_cmp.h"

#include <string>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("UGenericSort");

namespace morvex {

bool TCustomCmp::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexSort, ISortKeySource>(this, iid, obj) ||
         TMorvexChildObject::QueryInterface(iid, obj);
}

// Text comparators keep this one and numeric ones keep the two below, so a caller must check
// SortKeyKind first.
bool TCustomCmp::NumberSortKey(TRecId, uint64_t&) { MX_FAIL_ASSERT("NumberSortKey"); }

void TCustomCmp::SortText(TRecId, std::string&) { MX_FAIL_ASSERT("SortText"); }

int32_t TCustomCmp::CompareSortTexts(std::string_view, std::string_view) {
  MX_FAIL_ASSERT("CompareSortTexts");
}

void TCustomCmp::OwnInit(IXmlNode* node) {
  TMorvexChildObject::OwnInit(node);
  const std::string name = NodeAsStrOrDie(node, "@field");
  // Resolved once here, so that fetching a key needs no name lookup.
  if (!GetMorvex()->GetFieldIdByName(Win1251ToWide(name), FFieldId))
    throw EMorvexError(Format(u8"Не найдено поле %s (%s)"_w, {name, XmlForMessage(node)}));
  FDescending = SameAsciiText(NodeAsStr(node, "@order", "asc"), "desc");
}

}  // namespace morvex
