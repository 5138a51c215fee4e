// Record marks of the view.
#include "morvex/errors.h"
#include "views/morvex.h"

MX_UNIT("UMorvex");

namespace morvex {

void TMorvex::ClearAllMarks() {
  FMarks.Clear();
  FMarkedCount = 0;
}

}  // namespace morvex
