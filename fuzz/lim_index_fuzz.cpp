// The input is the limit index file beside the fixed dBASE file. Views over that file open it
// and filter with integer and currency limits that answer from it; then every entry list the
// views found is read position by position and searched for bounds around its keys.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "morvex/factory.h"
#include "morvex/lim_index.h"
#include "morvex/xml.h"

namespace morvex::fuzz {
namespace {

constexpr const char* kRevision = "1";

// Limits over every field that seeds give a section, with and without bounds, so that each
// kind of search runs; the last view also orders its records.
constexpr const char* kLimits[] = {
    R"(<lim><limit class="MX.IntLimit" field="id" min="2" max="6"/>)"
    R"(<limit class="MX.CurrencyLimit" field="amount" min="0.5"/></lim>)",
    R"(<lim><limit class="MX.CurrencyLimit" field="amount" eq="5"/>)"
    R"(<limit class="MX.IntLimit" field="code" max="200" not-null-meets="1"/></lim>)",
    R"(<lim><limit class="MX.IntLimit" field="daynum"/>)"
    R"(<limit class="MX.CurrencyLimit" field="amount" max="12"/>)"
    R"(<limit class="MX.IntLimit" field="code" eq="7"/></lim>)"
    R"(<sort><cmp class="MX.StrCmp" field="street"/></sort>)",
};

TComPtr<IMorvex> OpenView(const std::string& data_file, const char* limits) {
  TComPtr<IXmlNode> node =
      CreateDOMDocument(std::string(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable"/>)") +
                        limits + "</morvex>")
          ->DocumentElement();
  TComPtr<IXmlNode> table = NodeOrDie(node.Get(), "table");
  table->SetAttribute("file", data_file);
  table->SetAttribute("revision", kRevision);
  TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(node.Get()));
  if (!mx) Finding("the view's class gives no view");
  return mx;
}

void Search(const TIndexListRO& list, int64_t bound) {
  int32_t pos = -1;
  for (bool round : {false, true}) {
    if (list.FindLower(bound, round, pos) && (pos < 0 || pos >= list.Count()))
      Finding("FindLower gave a position outside the list");
    if (list.FindUpper(bound, round, pos) && (pos < 0 || pos >= list.Count()))
      Finding("FindUpper gave a position outside the list");
  }
}

void ExploreList(const TIndexListRO& list) {
  const int32_t count = list.Count();
  const int32_t first = list.FirstWithValue();
  if (first < 0 || first > count) Finding("FirstWithValue outside the list");
  for (int32_t pos = 0; pos < count; ++pos) {
    list.HasValue(pos);
    list.RecId(pos);
    const int64_t key = list.Key(pos);
    Search(list, key);
    if (key < INT64_MAX) Search(list, key + 1);
  }
  Search(list, INT64_MIN);
  Search(list, INT64_MAX);
  TIntKeyAVLtree rec_ids;
  list.AddRecIds(first, count - 1, rec_ids);
  list.AddRecIds(0, first - 1, rec_ids);
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  const std::string data_file = FixedDbfFile();
  WriteWorkFile("streets.dbf." + std::string(kRevision) + ".idx", AsText(data, size));
  for (const char* limits : kLimits) {
    RunInput([&] {
      TComPtr<IMorvex> mx = OpenView(data_file, limits);
      ReadAll(*mx);
      TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(mx);
      for (int32_t i = 0; i < mx->FieldCount(); ++i) {
        const TIndexListRO* list = nullptr;
        if (inside->GetLimIndexFieldId(mx->FieldIdByIdx(i), list)) ExploreList(*list);
      }
    });
  }
  return 0;
}
