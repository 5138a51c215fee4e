#include "support/remote_client.h"

#include "morvex/factory.h"
#include "morvex/xml.h"

namespace morvex::testing {

TComPtr<IMorvexTable> OpenRemoteTable(const TRemoteDefinition& def) {
  TComPtr<IXmlNode> node = CreateDOMDocument(def.Xml())->DocumentElement();
  return Supports<IMorvexTable>(OskanFactory().CreateFromNode(node.Get()));
}

}  // namespace morvex::testing
