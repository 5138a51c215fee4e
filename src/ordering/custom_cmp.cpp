#include "ordering/custom_cmp.h"

#include <string>

#include "morvex/errors.h"
#include "morvex/text.h"
#include "morvex/xml.h"

MX_UNIT("UGenericSort");

namespace morvex {

bool TCustomCmp::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IMorvexSort>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
}

void TCustomCmp::OwnInit(IXmlNode* node) {
  TMorvexChildObject::OwnInit(node);
  const std::string name = NodeAsStrOrDie(node, "@field");
  if (!GetMorvex()->GetFieldIdByName(Win1251ToWide(name), FFieldId))
    throw EMorvexError(Format(u8"Не найдено поле %s (%s)"_w, {name, node->Xml()}));
  FDescending = SameAsciiText(NodeAsStr(node, "@order", "asc"), "desc");
}

}  // namespace morvex
