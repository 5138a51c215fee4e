#include "morvex/regional.h"

namespace morvex {

namespace {

// Built on first use, so that start-up code of other units may already read it.
TRegionalSettings& Current() {
  static TRegionalSettings settings;
  return settings;
}

}  // namespace

const TRegionalSettings& RegionalSettings() { return Current(); }

void SetRegionalSettings(const TRegionalSettings& settings) { Current() = settings; }

TRegionalSettingsScope::TRegionalSettingsScope(const TRegionalSettings& settings)
    : FSaved(RegionalSettings()) {
  SetRegionalSettings(settings);
}

TRegionalSettingsScope::~TRegionalSettingsScope() { SetRegionalSettings(FSaved); }

}  // namespace morvex
