// The benchmarks' street file (street_data.h) in a temporary folder, and the table and views
// that read it, opened from definitions as clients open them.
#pragma once

#include <cstdint>
#include <string>

#include "morvex/interfaces.h"
#include "support/temp_folder.h"

namespace morvex::bench {

class TStreetFiles {
 public:
  // Writes a street file of `records` records; removed with the folder when the object goes.
  explicit TStreetFiles(int32_t records);

  const std::string& DbfPath() const { return FDbfPath; }
  // The dBASE table of the file.
  TComPtr<IMorvexTable> OpenTable() const;
  // A chain of `levels` views (1 or more), each standing on the next; the bottom one reads the
  // file, the others hold no table of their own.
  TComPtr<IMorvex> OpenChain(int levels) const;

 private:
  testing::TTempFolder FFolder;
  std::string FDbfPath;
};

}  // namespace morvex::bench
