/*
 * Writes a readable source out as a dBASE file, builds views over that file through the object
 * factory, and reads back what a view shows. Definitions and field names are converted from UTF-8
 * on the way in, and values from Windows-1251 to UTF-8 on the way out, so tests can compare plain
 * UTF-8 texts.
 */
#include "support/order_views.h"

#include <gtest/gtest.h>

#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"

namespace morvex::testing {

// FFolder is declared before FFile, so the folder already exists when this initialiser writes into
// it.
TDbfViewFile::TDbfViewFile(std::string_view utf8_source)
    : FFile(FFolder.Write("view.dbf", DbfImage(ParseDbfSource(utf8_source))).string()) {}

TComPtr<IMorvex> TDbfViewFile::Open(std::string_view inner) const {
  const std::string text = R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" +
                           FFile + R"("/>)" + Utf8ToWin1251(inner) + "</morvex>";
  TComPtr<IXmlNode> root = CreateDOMDocument(text)->DocumentElement();
  return Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
}

std::vector<std::string> Column(IMorvex* view, std::string_view field) {
  const TFieldId id = view->FieldIdByName(Utf8ToWide(field));
  std::vector<std::string> values;
  std::string text;
  for (int32_t i = 0; i < view->RecordCount(); ++i)
    values.push_back(
        view->GetFieldValue(view->RecIdByIdx(i), id, vtString, &text) ? Win1251ToUtf8(text) : "-");
  return values;
}

std::vector<int32_t> Ordinals(IMorvex* view) {
  std::vector<int32_t> ordinals;
  for (int32_t i = 0; i < view->RecordCount(); ++i)
    ordinals.push_back(ExtractCompoundIdOrd(view->RecIdByIdx(i)));
  return ordinals;
}

TRecId OwnRecId(IMorvex* view, int32_t ordinal) {
  return MakeCompoundId(static_cast<uint8_t>(view->Level()), ordinal);
}

void ExpectPositionsInverse(IMorvex* view) {
  for (int32_t i = 0; i < view->RecordCount(); ++i) {
    // No position equals -1, so a lookup that leaves the variable untouched fails the comparison
    // as well.
    int32_t position = -1;
    EXPECT_TRUE(view->GetRecIdxById(view->RecIdByIdx(i), position)) << "position " << i;
    EXPECT_EQ(position, i);
  }
}

}  // namespace morvex::testing
