// Regional settings: the one settings object behind every number and date text of the
// library (never the C locale). The default is the convention the data is made under:
// decimal comma, dd.mm.yyyy. A host may change it; tests run under the comma and the point.
#pragma once

#include <string>

#include "morvex/export.h"

namespace morvex {

struct TRegionalSettings {
  char DecimalSeparator = ',';
  // Windows-1251 no-break space, as the Russian convention groups thousands.
  char ThousandSeparator = '\xA0';
  char DateSeparator = '.';
  char TimeSeparator = ':';
  // Pattern letters of FormatDateTime: d, dd, m, mm, yy, yyyy, h, hh, n, nn, s, ss.
  std::string ShortDateFormat = "dd.mm.yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
};

// The current settings. Setting them is not synchronised with readers: a host sets them at
// start-up, before other threads use the library.
MORVEX_API const TRegionalSettings& RegionalSettings();
MORVEX_API void SetRegionalSettings(const TRegionalSettings& settings);

// Sets the settings for the life of the object and restores the previous ones after it.
class MORVEX_API TRegionalSettingsScope {
 public:
  explicit TRegionalSettingsScope(const TRegionalSettings& settings);
  ~TRegionalSettingsScope();
  TRegionalSettingsScope(const TRegionalSettingsScope&) = delete;
  TRegionalSettingsScope& operator=(const TRegionalSettingsScope&) = delete;

 private:
  TRegionalSettings FSaved;
};

}  // namespace morvex
