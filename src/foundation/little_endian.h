// Little-endian integers of file formats, read and written byte by byte whatever the host's
// byte order and whatever the alignment of the bytes.
#pragma once

#include <cstdint>

namespace morvex {

inline uint16_t LoadLE16(const char* p) {
  return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8);
}

inline uint32_t LoadLE32(const char* p) {
  return static_cast<uint32_t>(LoadLE16(p)) | static_cast<uint32_t>(LoadLE16(p + 2)) << 16;
}

inline uint64_t LoadLE64(const char* p) {
  return static_cast<uint64_t>(LoadLE32(p)) | static_cast<uint64_t>(LoadLE32(p + 4)) << 32;
}

inline void StoreLE32(char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<char>(v >> (8 * i));
}

inline void StoreLE64(char* p, uint64_t v) {
  StoreLE32(p, static_cast<uint32_t>(v));
  StoreLE32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace morvex
