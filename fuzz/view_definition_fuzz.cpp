// The input is a view definition file beside the fixed dBASE file, opened as mxview opens one:
// whatever its limits, comparators, calculated fields, indexes, base views and tables (and its
// DTD with entity declarations), the view is built from it, its limits are translated into
// SQL, and it is read whole, searched by key, marked and refreshed.
//
// An input whose root element is "views" is a registry of views, as mxview's --registry reads
// one: each "view" is registered under its "name" for the run, and each is then opened by name
// and exercised, so that views standing on one another (and on themselves, in circles, or as
// their own dictionaries) meet in the registry.
//
// The registry always holds two views that definitions may name: "streets" (the fixed file)
// and "districts" (an XML table keyed by code), opened on first use and shared from then on.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "views/morvex_factory.h"

namespace morvex::fuzz {
namespace {

void Register(const std::u16string& name, const std::string& definition) {
  TComPtr<IXmlNode> node = CreateDOMDocument(definition)->DocumentElement();
  MorvexFactory()->AddMXXmlDef(name, node.Get(), false);
}

// Looks every field of the view up by the value its first record has.
void FindByKeys(IMorvex& mx) {
  if (mx.RecordCount() == 0) return;
  const TRecId first = mx.RecIdByIdx(0);
  for (int32_t i = 0; i < mx.FieldCount(); ++i) {
    const TFieldId fld = mx.FieldIdByIdx(i);
    TVariant value;
    if (mx.GetFieldValue(first, fld, vtVariant, &value)) mx.RecIdByKey(fld, value);
  }
}

// The SQL condition of every limit of the view, as a remote view would send it.
void SqlTexts(IMorvex& mx) {
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(&mx);
  if (!inside) return;
  for (int32_t i = 0; i < inside->LimCount(); ++i)
    if (TComPtr<IMorvexLimit> limit = Supports<IMorvexLimit>(inside->Lim(i))) limit->SQLLimit();
}

void Exercise(IMorvex& mx) {
  ReadAll(mx);
  FindByKeys(mx);
  TComPtr<IMorvex2> marks = Supports<IMorvex2>(&mx);
  if (marks) {
    marks->MarkAll();
    marks->Set_ShowOnlyMarked(true);
    ReadAll(mx);
    marks->Set_ShowOnlyMarked(false);
  }
  mx.Refresh();
  ReadAll(mx);
  if (marks) {
    // Marks by "ruid" reach records that the view's limits leave out: showing only the marked
    // records then fails with a message, never an assertion.
    marks->SetAllMarks(u"<marked><ruid>0</ruid><ruid>3</ruid><ruid>7</ruid></marked>");
    marks->Set_ShowOnlyMarked(true);
    ReadAll(mx);
  }
}

// Registers the views of a "views" element under their names, as mxview's --registry does,
// and gives the names registered; a name that is already taken is left alone.
std::vector<std::u16string> RegisterViews(IXmlNode* views) {
  std::vector<std::u16string> names;
  for (const TComPtr<IXmlNode>& view : views->SelectNodes("view")) {
    std::string name;
    TComPtr<IXmlNode> definition;
    if (!GetNodeValue(view.Get(), "@name", name) || !GetNode(view.Get(), "*", definition)) continue;
    const std::u16string wide = Win1251ToWide(name);
    if (wide == u"streets" || wide == u"districts" ||
        std::find(names.begin(), names.end(), wide) != names.end())
      continue;
    MorvexFactory()->AddMXXmlDef(wide, definition.Get(),
                                 NodeAsBoolean(view.Get(), "@remote", false));
    names.push_back(wide);
  }
  return names;
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace morvex::fuzz;
  morvex::fuzz::FixedDbfFile();
  Register(u"streets", R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" +
                           FixedDbfFile() + R"("/></morvex>)");
  Register(u"districts", R"(<morvex class="MX.Morvex"><table class="MX.XMLTable">)"
                         R"(<fields><field name="code"/><field name="name"/></fields><records>)"
                         R"(<record code="7" name="Center"/><record code="12" name="North"/>)"
                         R"(<record code="255" name="South"/><record code="" name="none"/>)"
                         R"(</records></table></morvex>)");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  const std::string file = WriteWorkFile("definition.xml", AsText(data, size));
  TComPtr<IXmlNode> root;
  RunInput([&] { root = LoadDOMDocument(file, kMaxDefinitionFileSize)->DocumentElement(); });
  if (!root) return 0;

  if (root->NodeName() == "views") {
    std::vector<std::u16string> names;
    RunInput([&] { names = RegisterViews(root.Get()); });
    for (const std::u16string& name : names) {
      TComPtr<IMorvex> mx;
      RunInput([&] { mx = FindRegisteredMorvex(name); }, IsDocumentedDefinitionAssertion);
      if (!mx) continue;
      RunInput([&] { SqlTexts(*mx); });
      RunInput([&] { Exercise(*mx); });
    }
    // The next input starts from the two fixed views again.
    for (const std::u16string& name : names) MorvexFactory()->UnRegisterMX(name);
    return 0;
  }

  TComPtr<IInterface> object;
  // Building the view from the definition: the documented definition assertions are answers.
  RunInput([&] { object = OskanFactory().CreateFromNode(root.Get()); },
           IsDocumentedDefinitionAssertion);
  // What a built view then does must never reach an assertion.
  if (TComPtr<IMorvex> mx = Supports<IMorvex>(object)) {
    RunInput([&] { SqlTexts(*mx); });
    RunInput([&] { Exercise(*mx); });
  }
  if (TComPtr<IMorvexTable> table = Supports<IMorvexTable>(object))
    RunInput([&] { ReadAll(*table); });
  return 0;
}
