// Dates and times as OLE dates (TDateTime: days since 30 December 1899, the fraction being the
// time of day), and their texts through patterns.
//
// Pattern letters, as definitions write them: d, dd (day), m, mm (month; minutes right after
// an hour), yy, yyyy (year), h, hh (hour), n, nn (minutes), s, ss (seconds), z, zzz
// (milliseconds); '/' is the regional date separator, ':' the time separator; text in single
// or double quotes is literal; every other character stands for itself.
#pragma once

#include <string>
#include <string_view>

#include "morvex/export.h"
#include "morvex/types.h"

namespace morvex {

// False for a day that does not exist (or a year outside 1..9999).
MORVEX_API bool TryEncodeDate(int year, int month, int day, TDateTime& dt);
MORVEX_API TDateTime EncodeDate(int year, int month, int day);  // EConvertError for a bad date
// A date before 1 January of year 1, more days after it than int32 counts, or NaN is no
// calendar date: its parts are all 0 (and FormatDateTime writes zeros for it).
MORVEX_API void DecodeDate(TDateTime dt, int& year, int& month, int& day);
MORVEX_API void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);
// Today at midnight, local time.
MORVEX_API TDateTime Today();

MORVEX_API std::string FormatDateTime(std::string_view pattern, TDateTime dt);
// The regional short date format, followed by the long time format when there is a time.
MORVEX_API std::string DateTimeToStr(TDateTime dt);
MORVEX_API std::string DateToStr(TDateTime dt);

// Reads `text` by `pattern` (numbers of one or two digits where a one-letter code stands, a
// two-digit year in the window 1950..2049); false when the text does not follow the pattern or
// names no real date. Fields the pattern lacks are 1 (day, month) or 1899 (year: none).
MORVEX_API bool TryStrToDateFmt(std::string_view text, std::string_view pattern, TDateTime& dt);

}  // namespace morvex
