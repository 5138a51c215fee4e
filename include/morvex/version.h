#pragma once

#include "morvex/export.h"

namespace morvex {

// The library's version, "major.minor.patch".
MORVEX_API const char* MorvexVersion();

}  // namespace morvex
