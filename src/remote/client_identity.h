// Who calls: the user identifier kept in the settings storage, and the computer identifier
// built from the machine's processor, root file system and BIOS date.
#pragma once

#include <string>
#include <string_view>

#include "morvex/types.h"
#include "morvex/xml.h"

namespace morvex {

// The text at "//uid" in the document of `settings` (which must be given: assertion failure
// otherwise), else the one the settings storage keeps (morvex/storage.h). When neither has
// one, a new GUID text (36 characters, upper-case hexadecimal groups 8-4-4-4-12, no braces)
// is stored at "//uid" (GetOrAddValueInStorage: made once however many processes ask at
// once), logged as "uid отсутствовал, сгенерирован и сохранен новый: \"<uid>\"", and given.
std::string GetUserId(IXmlNode* settings);

// The processor text, then the root file system's identifier (statvfs f_fsid, unsigned
// decimal), then the BIOS date in the regional short date format. A failure to read them
// becomes EMorvexError "GetComputerId: <reason>".
std::string GetComputerId();

// The date of /sys/class/dmi/id/bios_date, or the zero date (30.12.1899) when the file
// cannot be read or holds no date.
TDateTime GetBiosDate();

// The pieces of the above, for any text.
// The "vendor_id" of /proc/cpuinfo's first processor cut at 10 characters, followed by its
// "model name" cut at 48; a missing one is empty, and each is cut at its first NUL.
std::string ProcessorText(std::string_view cpuinfo);
// The text read as month/day/year, else year/month/day (years of two or four digits); the
// zero date when it is neither. The regional settings are as they were afterwards.
TDateTime ParseBiosDate(std::string_view text);

}  // namespace morvex
