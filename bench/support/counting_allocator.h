// A global allocator that counts heap allocations, so that a benchmark can show that a hot
// path allocates nothing. Linking this file into a program replaces operator new for it.
#pragma once

#include <cstdint>

namespace morvex::bench {

// Heap allocations made through operator new since the program started.
uint64_t AllocationCount();

}  // namespace morvex::bench
