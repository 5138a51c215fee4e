// Views for tests of view behaviour: opened from definition texts through the object factory,
// as clients open them, and read back as lists of record identifiers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/values.h"
#include "support/failure.h"

namespace morvex::testing {

// The view that `definition` (Windows-1251 XML, root element "morvex") describes. Failures
// of the definition pass through.
TComPtr<IMorvex> OpenView(std::string_view definition);

// The records at positions 0 to RecordCount - 1.
std::vector<TRecId> ListedRecords(IMorvex* mx);

// The record identifier of the view at `level` with `ordinal`.
inline TRecId Rec(int32_t ordinal, uint8_t level = 1) { return MakeCompoundId(level, ordinal); }

}  // namespace morvex::testing
