#include "packing.h"

#include <zlib.h>

#include <cstdint>
#include <new>

namespace mxserve {

namespace {

void Put32(char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
}

}  // namespace

std::string Pack(std::string_view bytes) {
  const auto* src = reinterpret_cast<const Bytef*>(bytes.data());
  uLong bound = compressBound(static_cast<uLong>(bytes.size()));
  std::string out(12 + bound, '\0');
  out.replace(0, 4, "PACK");
  Put32(out.data() + 4, static_cast<uint32_t>(crc32_z(0, src, bytes.size())));
  Put32(out.data() + 8, static_cast<uint32_t>(bytes.size()));
  uLongf size = bound;
  // Record data compresses well already at the fastest level; the server's time counts more.
  if (compress2(reinterpret_cast<Bytef*>(out.data() + 12), &size, src,
                static_cast<uLong>(bytes.size()), Z_BEST_SPEED) != Z_OK)
    throw std::bad_alloc();
  out.resize(12 + size);
  return out;
}

std::string PackIfLarge(std::string bytes, size_t pack_min) {
  if (pack_min == 0 || bytes.size() < pack_min || bytes.size() > UINT32_MAX) return bytes;
  std::string packed = Pack(bytes);
  return packed.size() < bytes.size() ? packed : bytes;
}

}  // namespace mxserve
