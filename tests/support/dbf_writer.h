// A dBASE III file writer for tests and for the bundled example: well-formed files from field
// definitions and record texts, and the raw pieces (header, descriptor) to build broken ones.
//
// Used without GoogleTest (tools/mxview/make_dbf links it), so it reports failures by
// std::runtime_error.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The images go to files, and files are read back, through these.
#include "support/file_bytes.h"

namespace morvex::testing {

struct TDbfField {
  std::string Name;  // Windows-1251, at most 11 bytes (cut when longer), stored as values are
  char Type = 'C';   // 'N' and 'F' values are right-aligned, the others left-aligned
  uint8_t Length = 10;
  uint8_t Decimals = 0;
};

enum class TDbfEncoding { Oem866, Win1251 };

// What a file holds. Records are texts in Windows-1251, one per field (missing ones blank);
// they are stored in the file's encoding, cut to their field.
struct TDbfLayout {
  std::vector<TDbfField> Fields;
  std::vector<std::vector<std::string>> Records;
  TDbfEncoding Encoding = TDbfEncoding::Oem866;
  // Indexes of records whose flag byte is '*'.
  std::set<size_t> Deleted;
  // The 0x1A end-of-file mark behind the last record.
  bool Terminator = true;
  // The header's date of last update (years since 1900, month, day); fixed so that the same
  // layout gives the same bytes.
  uint8_t Year = 124, Month = 1, Day = 15;
  // The header's version byte and language driver byte.
  uint8_t Version = 0x03;
  uint8_t LanguageDriver = 0;
  // Bytes behind the 0x0D mark that ends the field descriptors, within the header (the 263
  // bytes of a FoxPro backlink, say).
  std::string AfterFields;
  // Header fields written in place of the true ones (the bytes in between are padded with
  // zeros or cut; records start at the written header length).
  std::optional<uint32_t> HeaderRecordCount;
  std::optional<uint16_t> HeaderLength;
  std::optional<uint16_t> RecordLength;
};

// The 32 bytes of a dBASE header (a dBASE III version byte, no language driver).
std::string DbfHeader(uint32_t record_count, uint16_t header_length, uint16_t record_length,
                      uint8_t year = 124, uint8_t month = 1, uint8_t day = 15);
// The 32 bytes of a field descriptor; the name is cut to 11 bytes and padded with NULs.
std::string DbfDescriptor(std::string_view name, char type, uint8_t length, uint8_t decimals = 0);
// One record's bytes: flag byte and values fitted to their fields, in the file's encoding.
std::string DbfRecord(const TDbfLayout& layout, const std::vector<std::string>& values,
                      bool deleted = false);
// The whole file.
std::string DbfImage(const TDbfLayout& layout);

// A TDbfLayout from a readable text (UTF-8), one statement a line; blank lines and lines starting
// with "#" are skipped:
//   encoding cp866|windows-1251
//   field NAME TYPE LENGTH [DECIMALS]
//   record VALUE | VALUE | ...        (values trimmed)
//   deleted VALUE | VALUE | ...       (a record marked deleted)
// Anything else fails with std::runtime_error naming the line.
TDbfLayout ParseDbfSource(std::string_view utf8_text);

}  // namespace morvex::testing
