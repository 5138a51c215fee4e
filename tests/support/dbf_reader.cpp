/*
 * Takes a dBASE file apart by fixed byte positions: first the 32-byte header, then the field
 * descriptors, then as many records as the header counts. Field offsets are summed up on the way,
 * and Value later uses them to cut a field out of a raw record.
 */
#include "support/dbf_reader.h"

#include <stdexcept>

namespace morvex::testing {

namespace {

// Little-endian, so it goes from the highest byte down: 0x21 0x01 with width 2 gives 0x0121, or
// 289.
uint32_t Le(std::string_view bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes.at(at + i));
  return v;
}

}  // namespace

std::string TDbfFile::Value(size_t rec, std::string_view name) const {
  for (const TDbfFileField& f : Fields)
    if (f.Name == name) return Records.at(rec).substr(f.Offset, f.Length);
  throw std::runtime_error("no field " + std::string(name));
}

TDbfFile ReadDbfFile(std::string_view bytes) {
  if (bytes.size() < 32) throw std::runtime_error("no dBASE header");
  TDbfFile file;
  file.Version = static_cast<uint8_t>(bytes[0]);
  file.RecordCount = Le(bytes, 4, 4);
  file.HeaderLength = static_cast<uint16_t>(Le(bytes, 8, 2));
  file.RecordLength = static_cast<uint16_t>(Le(bytes, 10, 2));
  file.LanguageDriver = static_cast<uint8_t>(bytes[29]);
  // Byte 0 of a record is the deletion flag, so the first field starts at 1.
  size_t offset = 1;
  for (size_t at = 32; at < file.HeaderLength && bytes.at(at) != '\x0D'; at += 32) {
    const std::string_view d = bytes.substr(at, 32);
    if (d.size() < 32) throw std::runtime_error("a field descriptor cut short");
    TDbfFileField f;
    f.Name = std::string(d.substr(0, d.substr(0, 11).find('\0')));
    f.Type = d[11];
    f.Length = static_cast<uint8_t>(d[16]);
    f.Decimals = static_cast<uint8_t>(d[17]);
    f.Offset = offset;
    offset += f.Length;
    file.Fields.push_back(f);
  }
  // By now offset is the flag plus all field lengths, such as 1 + 10 + 4 + 8 + 8 = 31; a longer
  // record is accepted.
  if (offset > file.RecordLength) throw std::runtime_error("fields past the record length");
  for (uint32_t i = 0; i < file.RecordCount; ++i) {
    const size_t at = file.HeaderLength + size_t{i} * file.RecordLength;
    if (at + file.RecordLength > bytes.size())
      throw std::runtime_error("fewer records than counted");
    file.Records.emplace_back(bytes.substr(at, file.RecordLength));
  }
  return file;
}

}  // namespace morvex::testing
