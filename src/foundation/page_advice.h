// What the scans tell the system about the large buffers they are about to fill (a record list
// of every record, the keys of a sort): backed by huge pages where the system gives them on
// request, and made present a stretch at a time rather than a fault per page.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvex {

// Reserves room for `n` items and asks for huge pages for the whole two-megabyte pieces of it
// (transparent huge pages in "madvise" mode take them only so): a huge page is taken whole once
// touched, so the pieces at either end, which the items may not fill, stay in small pages. A
// request the system refuses changes nothing; room of less than a piece is only reserved.
template <class T>
void ReserveHuge(std::vector<T>& v, size_t n) {
  v.reserve(n);
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t start = reinterpret_cast<uintptr_t>(v.data());
  const uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (start + n * sizeof(T)) & ~(kHuge - 1);
  if (end > first) ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

// Makes the reserved room of a vector that grows item by item present ahead of its end, a
// stretch of pages in one call instead of a fault per page; Ahead is called before the vector
// grows to `size` items. Never beyond the room reserved when it was made.
template <class T>
class TPresentAhead {
 public:
  explicit TPresentAhead(const std::vector<T>& v)
      : FPresent(reinterpret_cast<uintptr_t>(v.data()) & ~(kPage - 1)),
        FStart(reinterpret_cast<uintptr_t>(v.data())),
        FEnd(FStart + v.capacity() * sizeof(T)) {}

  void Ahead(size_t size) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t needed = FStart + size * sizeof(T);
    if (needed <= FPresent || FPresent >= FEnd) return;
    const uintptr_t to = std::min(FEnd & ~(kPage - 1), (needed + kStretch) & ~(kPage - 1));
    if (to > FPresent)
      ::madvise(reinterpret_cast<void*>(FPresent), to - FPresent, MADV_POPULATE_WRITE);
    FPresent = std::max(to, needed);
#else
    (void)size;
#endif
  }

 private:
  static constexpr uintptr_t kPage = 4096, kStretch = 256 << 10;
  uintptr_t FPresent;  // the pages below are present
  uintptr_t FStart;
  uintptr_t FEnd;
};

}  // namespace morvex
