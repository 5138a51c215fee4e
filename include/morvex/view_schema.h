// What a view's records are made of, for hosts that show it (mxview --schema): the dBASE field
// descriptor behind a field, and the table that a view's records come from.
#pragma once

#include <cstdint>
#include <string>

#include "morvex/export.h"
#include "morvex/interfaces.h"

namespace morvex {

// A field descriptor of a dBASE file: its type letter ('C', 'N', 'D', ...), its length in bytes
// and its decimal places.
struct TDbfFieldInfo {
  char Type = 0;
  int32_t Width = 0;
  int32_t Decimals = 0;
};

// True and the descriptor when the field `fld` of `mx` reads a field of a dBASE file as it is:
// a field of the view's own dBASE table, or a base view's field that does. False for calculated
// fields, pseudo-fields ("ruid", "rec_time"), the deletion flag "_" and the fields of other
// tables.
MORVEX_API bool GetDbfFieldInfo(IMorvex& mx, TFieldId fld, TDbfFieldInfo& info);

// The table that a view's records come from: the table of the first view down its chain of base
// views whose definition has a "table" element.
struct TSourceTable {
  std::string Class;        // the element's "class", such as "MX.DBFTable"
  int32_t RecordCount = 0;  // the table's records (all of them, before any limit)
  // A dBASE file's code page, "866" or "1251"; empty for the other tables.
  std::string CodePage;
};

// False when no view of the chain has a "table" element (a view over an empty table, or over a
// registered view through "based-on"). A remote table may fetch its record index to count.
MORVEX_API bool GetSourceTable(IMorvex& mx, TSourceTable& table);

}  // namespace morvex
