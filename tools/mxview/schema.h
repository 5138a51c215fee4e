// mxview --schema: what a view's fields are and where its records come from.
#pragma once

#include <ostream>

#include "morvex/interfaces.h"
#include "options.h"

namespace mxview {

// One record per field of the view, in position order: "field", "kind" (text, integer or
// decimal), and for a field of a dBASE file its descriptor's "type", "width" and "decimals";
// then the table the records come from: "table" (its class), "records" (the table's count) and
// "code_page" (866 or 1251 for a dBASE file). The table format shows the table once, on a line
// above the fields; the other formats repeat it in every record.
void PrintSchema(morvex::IMorvex& mx, TOutputFormat format, std::ostream& out);

}  // namespace mxview
