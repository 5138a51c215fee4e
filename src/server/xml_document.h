// The XML document helper (coclass XMLDocument, outside the type library's classes): what a
// client without C++ uses to make the definition element that IXMLDefinable.Init takes.
#pragma once

#include <string>

#include "morvex/interfaces.h"
#include "morvex/xml.h"

namespace morvex::server {

// One parsed document, replaced whole by each load.
class IXMLDocumentLoader : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{81C28A9F-0233-4581-9C49-F5D13E547EA9}");

  // Parses the text as CreateDOMDocument does (read as Windows-1251; characters that page
  // lacks become '?'); text that is no XML fails with its message and keeps the old document.
  virtual void LoadXML(const std::u16string& text) = 0;
  // Loads the file as LoadDOMDocument does, failing as it does.
  virtual void Load(const std::u16string& file_name) = 0;
  // The root element; empty before a document is loaded.
  virtual TComPtr<IXmlNode> DocumentElement() = 0;
  // The document's XML text; empty before a document is loaded.
  virtual std::u16string Xml() = 0;
};

class TXMLDocumentLoader : public TInterfacedObject, public IXMLDocumentLoader {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override;

  void LoadXML(const std::u16string& text) override;
  void Load(const std::u16string& file_name) override;
  TComPtr<IXmlNode> DocumentElement() override;
  std::u16string Xml() override;

 private:
  TComPtr<IXmlNode> FDocument;
};

}  // namespace morvex::server
