// generate_dbf [--records N] [--ids ascending|descending|shuffled] OUT.dbf: the benchmarks'
// dBASE file of N street records (default 1,000,000) in code page 866; the columns are drawn
// in bench/support/street_data.h. The same N and order give the same bytes.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include "morvex/numbers.h"
#include "support/street_data.h"

namespace {

constexpr int32_t kDefaultRecords = 1'000'000;

int Usage() {
  std::fputs("usage: generate_dbf [--records N] [--ids ascending|descending|shuffled] OUT.dbf\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int32_t records = kDefaultRecords;
  auto order = morvex::bench::TIdOrder::Ascending;
  const char* out = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--records") == 0 && i + 1 < argc) {
      if (!morvex::TryStrToInt(argv[++i], records) || records < 0) return Usage();
    } else if (std::strcmp(argv[i], "--ids") == 0 && i + 1 < argc) {
      const std::string_view name = argv[++i];
      if (name == "descending")
        order = morvex::bench::TIdOrder::Descending;
      else if (name == "shuffled")
        order = morvex::bench::TIdOrder::Shuffled;
      else if (name != "ascending")
        return Usage();
    } else if (!out && argv[i][0] != '-') {
      out = argv[i];
    } else {
      return Usage();
    }
  }
  if (!out) return Usage();
  try {
    morvex::bench::WriteStreetFile(out, records, order);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "generate_dbf: %s\n", e.what());
    return 1;
  }
  return 0;
}
