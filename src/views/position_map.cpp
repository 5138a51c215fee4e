/*
 * Numbers a record list into arrays and keeps single entries current afterwards. Find and Put, and
 * Remove through Find, first number a pending list, so that a change made before any look-up lands
 * on the finished map. Only the named record's slot changes: the caller must Put the others again
 * when their positions shift.
 */
#include "views/position_map.h"

#include <algorithm>

#include "morvex/values.h"

namespace morvex {

void TRecPositionMap::Clear() {
  FByLevel.clear();
  FPending = nullptr;
}

void TRecPositionMap::MakeFrom(const std::vector<TRecId>& list) const {
  // Size every level once so that numbering a list never reallocates inside the loop.
  std::vector<int32_t> sizes;
  for (TRecId id : list) {
    auto level = static_cast<size_t>(ExtractCompoundIdLevel(id));
    if (level >= sizes.size()) sizes.resize(level + 1, 0);
    sizes[level] = std::max(sizes[level], ExtractCompoundIdOrd(id) + 1);
  }
  FByLevel.resize(sizes.size());
  for (size_t level = 0; level < sizes.size(); ++level) FByLevel[level].assign(sizes[level], 0);
  // With ordinals 4 and 0 listed on one level, that level gets five slots: 2, 0, 0, 0, 1.
  for (size_t pos = 0; pos < list.size(); ++pos)
    FByLevel[ExtractCompoundIdLevel(list[pos])][ExtractCompoundIdOrd(list[pos])] =
        static_cast<int32_t>(pos) + 1;
}

bool TRecPositionMap::Find(TRecId rec_id, int32_t& position) const {
  Make();
  auto level = static_cast<size_t>(ExtractCompoundIdLevel(rec_id));
  if (level >= FByLevel.size()) return false;
  const std::vector<int32_t>& slots = FByLevel[level];
  auto ord = static_cast<size_t>(ExtractCompoundIdOrd(rec_id));
  if (ord >= slots.size() || slots[ord] == 0) return false;
  position = slots[ord] - 1;
  return true;
}

void TRecPositionMap::Put(TRecId rec_id, int32_t position) {
  Make();
  auto level = static_cast<size_t>(ExtractCompoundIdLevel(rec_id));
  // The level is added before the reference below is taken, because growing FByLevel could leave
  // it dangling.
  if (level >= FByLevel.size()) FByLevel.resize(level + 1);
  std::vector<int32_t>& slots = FByLevel[level];
  auto ord = static_cast<size_t>(ExtractCompoundIdOrd(rec_id));
  if (ord >= slots.size()) slots.resize(ord + 1, 0);
  slots[ord] = position + 1;
}

void TRecPositionMap::Remove(TRecId rec_id) {
  int32_t pos;
  // Removing an unknown record does nothing.
  if (Find(rec_id, pos)) FByLevel[ExtractCompoundIdLevel(rec_id)][ExtractCompoundIdOrd(rec_id)] = 0;
}

}  // namespace morvex
