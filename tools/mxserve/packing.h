// Packed answers: the signature "PACK", the CRC-32 of the unpacked bytes and their length
// (both 32-bit little-endian), then the bytes as one zlib stream (RFC 1950).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mxserve {

std::string Pack(std::string_view bytes);

// The answer as it goes out: packed when it has at least `pack_min` bytes (0: never) and the
// packed form is smaller.
std::string PackIfLarge(std::string bytes, size_t pack_min);

}  // namespace mxserve
