#pragma once

namespace morvex {

// The library's version, "major.minor.patch".
const char* MorvexVersion();

}  // namespace morvex
