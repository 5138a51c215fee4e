// Large buffers of the scans (a record list of every record, the keys of a sort) backed by huge
// pages where the system gives them on request: a buffer of many megabytes is then faulted in
// two-megabyte pieces instead of four-kilobyte ones, a fault per 512 pages fewer.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex {

// Asks for huge pages for the whole two-megabyte pieces of the `bytes` at `p` (transparent
// huge pages in "madvise" mode take them only so). A request the system refuses changes
// nothing; small buffers are left alone.
inline void AdviseHugePages(const void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Reserves room for `n` items and asks huge pages for it. The buffer of a large reserve starts
// where the allocator puts it, rarely on a two-megabyte boundary, so two megabytes more are
// reserved (address space only, never touched unless used): the items from the first boundary
// on then lie in huge pages, and only those in front of it in small ones.
template <class T>
void ReserveHuge(std::vector<T>& v, size_t n) {
  constexpr size_t kHugeItems = (size_t{2} << 20) / sizeof(T);
  v.reserve(n >= kHugeItems ? n + kHugeItems : n);
  AdviseHugePages(v.data(), v.capacity() * sizeof(T));
}

}  // namespace morvex
