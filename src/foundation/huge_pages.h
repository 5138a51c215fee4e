// Large buffers of the scans (a record list of every record, the keys of a sort) backed by huge
// pages where the system gives them on request: a buffer of many megabytes is then faulted in
// two-megabyte pieces instead of four-kilobyte ones, a fault per 512 pages fewer.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex {

// Reserves room for `n` items of a vector that is then filled from its first item on, and asks
// for huge pages for the whole two-megabyte pieces of the room (transparent huge pages in
// "madvise" mode take them only so). The small pages in front of the first piece, which the
// first items fill, are made present at once, in one call instead of a fault each; those behind
// the last piece are left to be faulted as the items reach them. A request the system refuses
// changes nothing; room of less than a piece is only reserved.
template <class T>
void ReserveHuge(std::vector<T>& v, size_t n) {
  v.reserve(n);
  constexpr uintptr_t kHuge = uintptr_t{2} << 20, kPage = 4096;
  const uintptr_t start = reinterpret_cast<uintptr_t>(v.data());
  const uintptr_t stop = start + n * sizeof(T);
  if (stop - start < kHuge) return;
  const uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = stop & ~(kHuge - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  const uintptr_t head = start & ~(kPage - 1), head_end = std::min(first, stop) & ~(kPage - 1);
  if (head_end > head)
    ::madvise(reinterpret_cast<void*>(head), head_end - head, MADV_POPULATE_WRITE);
#endif
}

}  // namespace morvex
