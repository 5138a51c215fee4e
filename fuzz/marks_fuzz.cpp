// The input is the text of SetAllMarks, given to two views over the fixed dBASE file: one that
// lists every record, one that filters and orders them. The marks must name listed records
// once each, read back through GetAllMarks into the same marks, and list as many records as
// are marked when only the marked ones are shown.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace morvex::fuzz {
namespace {

constexpr const char* kPlain = "";
constexpr const char* kFiltered =
    R"(<lim><limit class="MX.IntLimit" field="id" min="2"/></lim>)"
    R"(<sort><cmp class="MX.StrCmp" field="street" order="desc"/></sort>)";

TComPtr<IMorvex2> OpenView(const char* children) {
  TComPtr<IXmlNode> node =
      CreateDOMDocument(std::string(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable"/>)") +
                        children + "</morvex>")
          ->DocumentElement();
  NodeOrDie(node.Get(), "table")->SetAttribute("file", FixedDbfFile());
  TComPtr<IMorvex2> mx = Supports<IMorvex2>(OskanFactory().CreateFromNode(node.Get()));
  if (!mx) Finding("the view's class gives no view with marks");
  return mx;
}

std::vector<TRecId> MarkedListed(IMorvex2& mx) {
  std::vector<TRecId> marked;
  for (int32_t pos = 0; pos < mx.RecordCount(); ++pos)
    if (mx.IsMarked(mx.RecIdByIdx(pos))) marked.push_back(mx.RecIdByIdx(pos));
  return marked;
}

void CheckView(const char* children, const std::u16string& marks) {
  TComPtr<IMorvex2> mx = OpenView(children);
  try {
    mx->SetAllMarks(marks);
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const EMorvexError&) {
    // A text that is no XML, or a look-up that fails half-way: the marks found so far stay.
  }
  // Marked records pass every filter: after a refresh each mark is listed.
  mx->Refresh();
  const std::vector<TRecId> marked = MarkedListed(*mx);
  if (static_cast<int32_t>(marked.size()) != mx->MarkedCount())
    Finding("the marked count differs from the marked records the view lists");

  TComPtr<IXmlNode> all = Supports<IXmlNode>(mx->GetAllMarks());
  if (!all) Finding("GetAllMarks gave no document");
  TComPtr<IMorvex2> again = OpenView(children);
  again->SetAllMarks(Win1251ToWide(all->Xml()));
  again->Refresh();
  if (MarkedListed(*again) != marked) Finding("the marks do not read back through GetAllMarks");

  mx->Set_ShowOnlyMarked(true);
  if (mx->RecordCount() != mx->MarkedCount())
    Finding("showing only the marked records lists another number of records");
  ReadAll(*mx);
  mx->InverseAllMarks();
  mx->Set_ShowOnlyMarked(false);
  ReadAll(*mx);
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  // An empty text is an assertion failure by definition.
  if (size == 0) return 0;
  const std::u16string marks = Win1251ToWide(AsText(data, size));
  RunInput([&] { CheckView(kPlain, marks); });
  RunInput([&] { CheckView(kFiltered, marks); });
  return 0;
}
