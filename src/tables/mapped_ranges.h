// The address ranges of the data files mapped now, for the SIGBUS guard of
// morvex/mapped_files.h. A signal handler reads them while the program may be registering
// others, so they live in slots that are only ever added, reused once free, and read with
// atomic loads: no lock, no allocation on the handler's side.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvex {

struct TSlot;

// One mapping, listed while the object lives.
class TMappedRange {
 public:
  // `data` and `size` are the mapping; `file_name` (Windows-1251) goes into the guard's line.
  TMappedRange(const void* data, size_t size, std::string_view file_name);
  ~TMappedRange();
  TMappedRange(const TMappedRange&) = delete;
  TMappedRange& operator=(const TMappedRange&) = delete;

 private:
  std::string FMessage;  // UTF-8, read by the handler
  TSlot* FSlot;
};

}  // namespace morvex
