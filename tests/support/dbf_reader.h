// A second reader of dBASE files for the tests, independent of the library's table: it follows
// the dBASE III layout as other programs read it (the header's record count, the field
// descriptors up to the 0x0D mark) and gives the raw bytes, so that a test sees what another
// program would find in a file the library wrote.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvex::testing {

struct TDbfFileField {
  std::string Name;  // the descriptor's bytes up to the first NUL, in the file's code page
  char Type = 'C';
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  size_t Offset = 0;  // in the record, behind the deletion flag
};

struct TDbfFile {
  uint8_t Version = 0;
  uint8_t LanguageDriver = 0;
  uint32_t RecordCount = 0;
  uint16_t HeaderLength = 0;
  uint16_t RecordLength = 0;
  std::vector<TDbfFileField> Fields;
  // Each record's bytes, the deletion flag first; as many as the header counts.
  std::vector<std::string> Records;

  // The stored bytes of field `name` of record `rec`, blanks and all; std::runtime_error for a
  // field the file lacks.
  std::string Value(size_t rec, std::string_view name) const;
};

// Reads a whole file's bytes. std::runtime_error when the bytes do not hold what the header
// says (fields past the record length, fewer records than counted).
TDbfFile ReadDbfFile(std::string_view bytes);

}  // namespace morvex::testing
