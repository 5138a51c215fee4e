// The binary forms of the remote protocol's answers, as a server writes them and the remote
// table reads them: the block of record data and the index bytes (doc/record_data.md gives
// the byte tables). Every integer is little-endian.
//
// Block: a 32-bit length L, then L bytes of field names as comma text (Windows-1251; a name
// holding a comma, a blank, a control character or a double quote in double quotes, an inner
// quote doubled), then the records back to back, each one value per name. A value is its
// 32-bit type code and the payload that the code gives.
//
// Index bytes: a flag byte, then per record its 32-bit key and, unless the flag is
// kIndexKeysOnly, its 32-bit checksum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvex::record_data {

// The type code of a value, and what its payload is.
enum class TValueCode : uint32_t {
  // No payload: no value (the empty text).
  Null = 1,
  // 4 bytes: a signed integer (2 and 17 are the forms of the narrower types, read alike).
  SmallInt = 2,
  Integer = 3,
  Byte = 17,
  // 4 bytes: an IEEE 754 single.
  Single = 4,
  // 8 bytes: a signed count of ten-thousandths.
  Currency = 6,
  // A 32-bit length n, then n bytes of Windows-1251 text.
  Text = 256,
};

// The bytes of the length before the names, of a type code and of the length before a text.
inline constexpr size_t kLengthSize = 4;

// The payload of a value of `code` whose size the code fixes, in `size`; false for a text
// (whose length comes first) and for a code no value has.
constexpr bool FixedPayloadSize(uint32_t code, size_t& size) {
  switch (static_cast<TValueCode>(code)) {
    case TValueCode::Null:
      size = 0;
      return true;
    case TValueCode::SmallInt:
    case TValueCode::Integer:
    case TValueCode::Byte:
    case TValueCode::Single:
      size = 4;
      return true;
    case TValueCode::Currency:
      size = 8;
      return true;
    case TValueCode::Text:
      break;
  }
  return false;
}

// The field a server adds last to every record: the record's checksum as unsigned decimal
// text (the low 32 bits of the number; 0 for none).
inline constexpr std::string_view kChecksumField = "crc";

// The index bytes' flag: keys with their checksums (what servers write), or keys alone (every
// checksum 0). A reader takes any flag other than kIndexKeysOnly as kIndexWithChecksums.
inline constexpr uint8_t kIndexKeysOnly = 0;
inline constexpr uint8_t kIndexWithChecksums = 1;
// The bytes of a key and of a checksum in the index.
inline constexpr size_t kIndexKeySize = 4;
inline constexpr size_t kIndexChecksumSize = 4;

}  // namespace morvex::record_data
