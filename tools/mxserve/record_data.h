// The binary forms of the answers as the server writes them (morvex/record_data.h defines
// them): record data blocks (field names, then each record as a run of typed values), record
// index bytes, and each record's checksum "crc".
//
// The server writes four of the type codes: NULL, an integer within 32 bits, currency (an
// exact decimal of at most 4 fraction digits) and text, for everything else: integers beyond
// 32 bits and floating-point numbers as numbers with a point. The last field of every record
// is "crc", as text. The index bytes (version 4) carry every record's key with its checksum.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "database.h"
#include "morvex/record_data.h"

namespace mxserve {

// The name of the checksum field the server adds to every table.
using morvex::record_data::kChecksumField;

// CRC-32 (that of zlib and of the packed answers) of `bytes`: eight bytes at a step, which on
// the short runs of one record is several times zlib's pace.
uint32_t Crc32(std::string_view bytes);

// The checksum of a record: CRC-32 of its values as the block carries them, in column order.
// 0 means "no checksum" to the client, so a record whose CRC-32 is 0 gets 1. `scratch` holds
// the values while they are summed.
uint32_t RecordCrc(const TRow& row, std::string& scratch);

// The head of a block: the length and the text of the names, "crc" added after the table's
// column names (Windows-1251).
std::string BlockHead(const std::vector<std::string>& names);
// Appends a record's bytes (its values and its "crc") to `out`; gives its checksum.
uint32_t AppendRecord(std::string& out, const TRow& row);

class TIndexBytes {
 public:
  TIndexBytes() : FBytes(1, static_cast<char>(morvex::record_data::kIndexWithChecksums)) {}
  void Add(int32_t key, uint32_t crc);
  const std::string& Bytes() const { return FBytes; }

 private:
  std::string FBytes;
};

// The key of a record as the index carries it; fails (EDatabaseError) for a NULL key or one
// outside 32 bits.
int32_t RecordKey(const TRow& row, int key_column);

}  // namespace mxserve
