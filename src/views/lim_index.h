// The limit index file of a view: where it lies, and the opened file (the mapping and one entry
// list per section). The layout is drawn in doc/lim_index_format.md.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/containers.h"
#include "morvex/interfaces.h"
#include "morvex/lim_index.h"
#include "tables/file_map.h"

namespace morvex {

// The limit index file of the view `mx`: true and "<data file>.<revision>.idx" when the view's
// data come from a versioned data file (GetTarn3ROFileNameAndRevisionFromMX), false otherwise.
// Whether the file exists is not looked at.
bool GetLimIndexFileName(IInterface* mx, std::string& file_name);

// The size in bytes of one entry of the entry type (9, 13 or 6); 0 for any other type.
int64_t LimIndexEntrySize(int32_t entry_type);

// An opened limit index file. It owns the read-only mapping of the whole file and the entry
// lists laid over it, which live and go together.
class TLimIndex {
 public:
  // Maps `file_name` and reads every section, for the view `mx` that has `record_count`
  // records; `class_name` starts the messages. Fails (keeping nothing) with:
  // - the file view's message for a file that cannot be mapped;
  // - "<class_name>.RefreshLimIndex: Контейнер с типом <type> не поддерживается" for an entry
  //   type other than 3, 6 and 17;
  // - the view's FieldIdByName message for a field the view does not know;
  // - a "<class_name>.RefreshLimIndex: ..." message naming the section's offset for a section
  //   that breaks the layout: a negative name length, a section header or entry data reaching
  //   past the end of the file, entry data whose size is not `record_count` entries, and a
  //   second section for a field.
  TLimIndex(const std::string& file_name, IMorvex& mx, int32_t record_count,
            std::string_view class_name);

  // The entry list of the field's section; nullptr when the file has none for it. The list
  // lives as long as this object.
  const TIndexListRO* Find(TFieldId fld_id) const;
  int32_t SectionCount() const { return FSections.Count(); }

 private:
  // Section list: the field identifier in decimal digits -> its entry list, sorted by that key.
  using TSectionList = THash<std::string, std::unique_ptr<const TIndexListRO>, TOrdinalTextCompare>;

  // Reads the section at `offset`, adds its entry list and returns the offset of the next one.
  int64_t ReadSection(int64_t offset, IMorvex& mx, int32_t record_count,
                      std::string_view class_name);

  TFileMapView FMap;
  TSectionList FSections;
};

}  // namespace morvex
