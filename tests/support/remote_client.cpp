/*
 * Creates a remote table from its definition through the object factory, and turns texts and field
 * values into forms that tests can compare.
 */
#include "support/remote_client.h"

#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"

namespace morvex::testing {

TComPtr<IMorvexTable> OpenRemoteTable(const TRemoteDefinition& def) {
  TComPtr<IXmlNode> node = CreateDOMDocument(def.Xml())->DocumentElement();
  return Supports<IMorvexTable>(OskanFactory().CreateFromNode(node.Get()));
}

std::string W(const char8_t* utf8) { return Utf8ToWin1251(reinterpret_cast<const char*>(utf8)); }

std::string FieldText(IMorvexTable* table, int32_t rec_idx, int32_t fld_idx) {
  std::string text;
  // The marker keeps a field without a value apart from one whose text is empty.
  if (!table->GetFieldValue(rec_idx, fld_idx, vtString, &text)) return "<none>";
  return text;
}

}  // namespace morvex::testing
