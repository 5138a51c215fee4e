// make_dbf SOURCE.txt OUT.dbf: a dBASE file from a readable description (the statements of
// ParseDbfSource in tests/support/dbf_writer.h). The same description gives the same bytes.
#include <cstdio>
#include <exception>

#include "support/dbf_writer.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: make_dbf SOURCE.txt OUT.dbf\n", stderr);
    return 2;
  }
  try {
    using namespace morvex::testing;
    WriteFileBytes(argv[2], DbfImage(ParseDbfSource(ReadFileBytes(argv[1]))));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "make_dbf: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}
