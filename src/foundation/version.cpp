/*
 * Hands callers the version text fixed when this source was compiled.
 */
#include "morvex/version.h"

namespace morvex {

const char* MorvexVersion() { return MORVEX_VERSION; }

}  // namespace morvex
