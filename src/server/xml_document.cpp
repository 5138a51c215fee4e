/*
 * Holds one parsed XML document, taking and giving UTF-16 text while the parser behind it works in
 * Windows-1251.
 */
#include "server/xml_document.h"

#include "morvex/text.h"

namespace morvex::server {

bool TXMLDocumentLoader::QueryInterface(const TGUID& iid, void** obj) {
  return QueryAs<IXMLDocumentLoader>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
}

void TXMLDocumentLoader::LoadXML(const std::u16string& text) {
  FDocument = CreateDOMDocument(WideToWin1251(text));
}

void TXMLDocumentLoader::Load(const std::u16string& file_name) {
  // FDocument is assigned only after the load has returned, so one that throws leaves the earlier
  // document in place.
  FDocument = LoadDOMDocument(WideToWin1251(file_name));
}

TComPtr<IXmlNode> TXMLDocumentLoader::DocumentElement() {
  return FDocument ? FDocument->DocumentElement() : TComPtr<IXmlNode>();
}

std::u16string TXMLDocumentLoader::Xml() {
  return FDocument ? Win1251ToWide(FDocument->Xml()) : std::u16string();
}

}  // namespace morvex::server
