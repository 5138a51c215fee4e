// A count of the changes to the structure of views and tables (a view defined or put together
// anew, a field added, a table opened anew, a view's record list made or dropped, which moves
// where the positions of the views above come from), so that what a view has worked out about
// the chain below it is known to hold while the count stays the same.
#pragma once

#include <atomic>
#include <cstdint>

namespace morvex {

namespace structure_epoch_detail {
inline std::atomic<uint64_t> gEpoch{1};
}  // namespace structure_epoch_detail

// The current count; never 0.
inline uint64_t StructureEpoch() {
  return structure_epoch_detail::gEpoch.load(std::memory_order_acquire);
}
// Called by every change of structure, before anything is read through the new structure.
inline void StructureChanged() {
  structure_epoch_detail::gEpoch.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace morvex
