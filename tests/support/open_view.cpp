/*
 * Parses a definition text, passes its root element to the object factory and asks the result for
 * the view interface; a second helper walks positions to collect record identifiers.
 */
#include "support/open_view.h"

#include "morvex/factory.h"
#include "morvex/xml.h"

namespace morvex::testing {

TComPtr<IMorvex> OpenView(std::string_view definition) {
  TComPtr<IXmlNode> root = CreateDOMDocument(definition)->DocumentElement();
  return Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
}

std::vector<TRecId> ListedRecords(IMorvex* mx) {
  std::vector<TRecId> records;
  for (int32_t pos = 0; pos < mx->RecordCount(); ++pos) records.push_back(mx->RecIdByIdx(pos));
  return records;
}

}  // namespace morvex::testing
