// Helpers for tests of limits: a view over a table, limits created from XML the way a view
// creates them, and the records a limit passes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/interfaces.h"
#include "morvex/regional.h"
#include "views/morvex.h"

namespace morvex::testing {

// A view without base view over `table`.
TComPtr<TMorvex> MakeLimitView(TComPtr<IMorvexTable> table);

// Parses `xml` (Windows-1251) and creates the object its root element defines through
// CreateChild, as a view creates its limits. Failures pass through.
TComPtr<IMorvexLimit> CreateLimit(IMorvex* view, std::string_view xml, bool init_field = true);

// "<error class>: <message>" (Windows-1251) of the failure of CreateLimit, or "" when it
// succeeds.
std::string CreateLimitFailure(IMorvex* view, std::string_view xml);

// The texts of the field `label` of the view's records that `limit` lets pass, in record
// order; "-" for a record without a value.
std::vector<std::string> PassingValues(IMorvex* view, IMorvexLimit* limit, std::string_view label);

// A regional setting that differs from the default only in the decimal separator.
TRegionalSettings WithDecimalSeparator(char separator);

}  // namespace morvex::testing
