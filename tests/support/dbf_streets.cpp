/*
 * Builds a fixed street table as a layout for the DBF writer and opens a table object over a DBF
 * file, which learns its file and encoding from a small XML definition handed to Init.
 */
#include "support/dbf_streets.h"

#include "morvex/text.h"

namespace morvex::testing {

TDbfLayout DbfStreets(TDbfEncoding encoding) {
  TDbfLayout layout;
  layout.Fields = {{"STREET", 'C', 10}, {"HOUSE", 'N', 4}, {"AMOUNT", 'N', 8, 2}, {"PAID", 'D', 8}};
  layout.Records = {{std::string(u8"Ленина"_w), "12", "1500.50", "20240115"},
                    {std::string(u8"Мира"_w), "3", "99.90", "20231231"},
                    {"Main", "100", "0.00", ""},
                    {std::string(u8"Садовая"_w), "7", "12.00", "20240301"}};
  layout.Encoding = encoding;
  return layout;
}

TComPtr<IXmlNode> DbfTableDefinition(const std::string& file, std::optional<std::string> encoding) {
  TComPtr<IXmlNode> node = CreateDOMDocument(R"(<table class="MX.DBFTable"/>)")->DocumentElement();
  node->SetAttribute("file", file);
  // Without an encoding the attribute is left out rather than set empty, so the definition simply
  // names none.
  if (encoding) node->SetAttribute("encoding", *encoding);
  return node;
}

TComPtr<TDBFTable> OpenDbfTable(const std::string& file, std::optional<std::string> encoding) {
  TComPtr<TDBFTable> table = MakeObj<TDBFTable>();
  table->Init(DbfTableDefinition(file, encoding).Get());
  return table;
}

}  // namespace morvex::testing
