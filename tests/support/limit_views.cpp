/*
 * Sets up a view over a table, creates limits from XML against that view, and lists the field
 * texts of the records a limit passes, so that a test can compare plain strings.
 */
#include "support/limit_views.h"

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/xml.h"

namespace morvex::testing {

TComPtr<TMorvex> MakeLimitView(TComPtr<IMorvexTable> table) {
  TComPtr<TMorvex> view = MakeObj<TMorvex>();
  view->Assemble(nullptr, std::move(table), {});
  return view;
}

TComPtr<IMorvexLimit> CreateLimit(IMorvex* view, std::string_view xml, bool init_field) {
  TComPtr<IXmlNode> element = CreateDOMDocument(xml)->DocumentElement();
  return Supports<IMorvexLimit>(CreateChild(element.Get(), view, &init_field));
}

std::string CreateLimitFailure(IMorvex* view, std::string_view xml) {
  try {
    CreateLimit(view, xml);
  } catch (const EMorvexError& e) {
    // Only EMorvexError becomes text; any other exception leaves this function and reaches the
    // test.
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "";
}

std::vector<std::string> PassingValues(IMorvex* view, IMorvexLimit* limit, std::string_view label) {
  const TFieldId field = view->FieldIdByName(Win1251ToWide(label));
  std::vector<std::string> values;
  for (int32_t i = 0; i < view->RecordCount(); ++i) {
    const TRecId rec = view->RecIdByIdx(i);
    // Limits and field reads take record ids, not row numbers, hence the step through RecIdByIdx.
    if (!limit->Meets(rec)) continue;
    std::string text;
    values.push_back(view->GetFieldValue(rec, field, vtString, &text) ? text : "-");
  }
  return values;
}

TRegionalSettings WithDecimalSeparator(char separator) {
  // Starts from the defaults, so a differing result can only come from the separator.
  TRegionalSettings settings;
  settings.DecimalSeparator = separator;
  return settings;
}

}  // namespace morvex::testing
