// The writer of limit index files: the sections of some fields of a view, made from the view's
// own values, in the layout that TLimIndex reads (doc/lim_index_format.md). mxview's
// --write-lim-index is its front end; tests and benchmarks prepare their files with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/export.h"
#include "morvex/interfaces.h"

namespace morvex {

// One section to write: the field's name as the view knows it (Windows-1251) and the entry type
// of its keys: vtInteger (the default), vtCurrency or vtByte.
struct TLimIndexField {
  std::string Name;
  int32_t EntryType = vtInteger;
  friend bool operator==(const TLimIndexField&, const TLimIndexField&) = default;
};

// Reads a field list "id,amount:currency,code:byte": names separated by commas, each optionally
// followed by ":integer", ":currency" or ":byte". Fails (EMorvexError) for an empty name and
// an unknown kind.
MORVEX_API std::vector<TLimIndexField> ParseLimIndexFields(std::string_view text);

// The bytes of a limit index file for `fields` of the view `mx`. The entries are those of the
// records the view lists without limits (its limit text is cleared first when it has one), as
// many as a view over the same definition counts when it opens the file. A record's value is
// read as the limits of the entry type read it (GetFieldValue as vtInteger, or vtCurrency);
// no value makes an entry without a value. Fails with the view's message for an unknown field,
// with "Поле \"%s\" указано дважды" for a field listed twice (under any of its names), with
// "Значение %d поля \"%s\" записи %s не умещается в байт" for a byte key outside 0..255, and
// when a section would not fit in 2 GiB.
MORVEX_API std::string LimIndexImage(IMorvex& mx, const std::vector<TLimIndexField>& fields);

// Writes LimIndexImage to the limit index file of the view's data file and returns its name.
// The file is written beside it under a temporary name and then renamed over the old one, so
// that views that have the old file mapped keep reading it whole. Fails with "Представление не
// читает файл данных с номером ревизии" for a view whose data file carries no revision, and
// with EOSError "Не могу записать файл \"%s\": <system message>".
MORVEX_API std::string WriteLimIndex(IMorvex& mx, const std::vector<TLimIndexField>& fields);

}  // namespace morvex
