/*
 * Writes the street file into a temporary folder and opens tables and views on it by building XML
 * definitions and handing them to the factory.
 */
#include "support/street_views.h"

#include "morvex/factory.h"
#include "morvex/xml.h"
#include "support/street_data.h"

namespace morvex::bench {

// FFolder is declared before FDbfPath, so the folder exists when the path is formed.
TStreetFiles::TStreetFiles(int32_t records) : FDbfPath((FFolder.Path() / "streets.dbf").string()) {
  WriteStreetFile(FDbfPath, records);
}

TComPtr<IMorvexTable> TStreetFiles::OpenTable() const {
  TComPtr<IXmlNode> node = CreateDOMDocument("<table class=\"MX.DBFTable\"/>")->DocumentElement();
  SetAttr(node.Get(), "file", FDbfPath);
  return Supports<IMorvexTable>(OskanFactory().CreateFromNode(node.Get()));
}

TComPtr<IMorvex> TStreetFiles::OpenChain(int levels) const {
  std::string definition = "<morvex class=\"MX.Morvex\"><table class=\"MX.DBFTable\" file=\"" +
                           FDbfPath + "\"/></morvex>";
  // For 3 levels this wraps twice, leaving the table in the innermost view; for 1 it does not run.
  for (int level = 2; level <= levels; ++level)
    definition = "<morvex class=\"MX.Morvex\"><based-on>" + definition + "</based-on></morvex>";
  TComPtr<IXmlNode> root = CreateDOMDocument(definition)->DocumentElement();
  return Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
}

}  // namespace morvex::bench
