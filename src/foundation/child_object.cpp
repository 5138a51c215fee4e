/*
 * Ties an object to its owning view during Init, before the class reads its own attributes.
 */
#include "foundation/child_object.h"

#include "morvex/errors.h"
#include "morvex/text.h"

MX_UNIT("UMorvexChildObject");

namespace morvex {

bool TMorvexChildObject::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IXMLDefinable>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
}

void TMorvexChildObject::FailUndefined() {
  throw EMorvexError(
      std::string(u8"Объект не определен: его Init не вызывался или завершился ошибкой"_w));
}

void TMorvexChildObject::Init(IInterface* xml_def) {
  TComPtr<IXmlNode> node = Supports<IXmlNode>(xml_def);
  MX_ASSERT(node);
  TComPtr<IMorvex> mx = Supports<IMorvex>(LoadIntfFromAttr(node.Get(), "parent-morvex"));
  MX_ASSERT(mx);
  // Set before OwnInit, so that overrides can already call GetMorvex. The raw pointer outlives
  // `mx` and holds no reference.
  FMorvex = mx.Get();
  OwnInit(node.Get());
}

}  // namespace morvex
