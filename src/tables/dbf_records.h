// The records of a dBASE table where they lie in its mapping, for readers that pass many
// records (a view's field reader) and read a field without calling the table for each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/blanks.h"
#include "foundation/containers.h"
#include "morvex/interfaces.h"

namespace morvex {

// The bytes of a field as every reader takes them: as they lie, or none (a blank field) when
// they are the field's null fill, blanks around it allowed ("********" in a numeric field,
// "00000000" in a date field), which other writers store for an empty value.
[[gnu::always_inline]] inline std::string_view DbfFieldBytes(std::string_view bytes,
                                                             char null_fill) {
  if (null_fill == 0 || bytes.empty()) return bytes;
  // A value ends in a character of its own: mostly decided by the last byte.
  const unsigned char last = static_cast<unsigned char>(bytes.back());
  if (last > 32 && last != static_cast<unsigned char>(null_fill)) return bytes;
  const std::string_view text = TrimBlanks(bytes);
  if (text.empty() || text.find_first_not_of(null_fill) != std::string_view::npos) return bytes;
  return bytes.substr(0, 0);
}

// Kept current by the table: a refresh or a post that maps the file anew, and an edit begun or
// ended, change it at once.
struct TDbfRecords {
  // The first whole record behind the header in the mapping, and how many the mapping holds.
  const char* First = nullptr;
  int32_t Mapped = 0;
  // The table's RecordCount and record length.
  int32_t Count = 0;
  int32_t Length = 0;
  // The record read from its copy in edit rather than from the mapping; none otherwise.
  int32_t InEdit = mxEditRecNone;
  // The text is Windows-1251 already; otherwise code page 866.
  bool Win1251 = false;
  // The file's header as mapped (its first header-length bytes: the header and the field
  // descriptors), and the size of the file when it was mapped.
  std::string_view Header;
  int64_t FileSize = 0;

  // The bytes of record rec_idx where the table's GetFieldValue reads them from the mapping;
  // nullptr for any record it reads otherwise (the record in edit) or not at all (outside
  // the records or the mapping), for which the table must be asked.
  const char* Record(int32_t rec_idx) const {
    if (rec_idx < 0 || rec_idx >= std::min(Count, Mapped) || rec_idx == InEdit) return nullptr;
    return First + int64_t{rec_idx} * Length;
  }
};

// Internal to the library; not part of the type library. Answered by TDBFTable.
class IDbfRecords : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{5E2C9A71-3B84-4D0F-A6E2-91C7D4B38F05}");

  // The table's records; the object lives as long as the table.
  virtual const TDbfRecords& Records() = 0;
  // The file's name as the table opened it (Windows-1251); empty before a successful Init.
  virtual std::string DataFileName() = 0;
  // Where field fld_idx lies in a record; false for an index outside the fields.
  virtual bool GetFieldPlace(int32_t fld_idx, TDbfFieldDef& place) = 0;
};

}  // namespace morvex
