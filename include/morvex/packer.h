// Packed transfers: the packer component ("MX.Packer") and the packed answer a server sends.
//
// A packed answer is laid out as (integers little-endian):
//   offset 0   4 bytes  the signature "PACK" (ASCII, letter case counts)
//   offset 4   4 bytes  CRC-32 (zlib's, of RFC 1952) of the unpacked bytes
//   offset 8   4 bytes  length of the unpacked bytes
//   offset 12  ...      the payload: a zlib stream (RFC 1950) of the unpacked bytes
// doc/remote_table.md draws the layout beside the rest of the remote protocol.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/com.h"
#include "morvex/export.h"

namespace morvex {

// The packer. Made through the object factory from an element of class "MX.Packer" (the
// remote table's "packer" element; OskanFactory().CreateByName("Packer") makes one without an
// element); it takes no settings. One object serves one thread at a time.
class MORVEX_API IPacker : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{4D1C8A57-9E0B-4F3D-A6C2-7B58E1F90D34}");

  // Appends to `dest` the zlib stream of `source`, at `level` (0 to 9; -1 zlib's default).
  // A level outside that range fails with EMorvexError.
  virtual void Pack(std::string_view source, std::string& dest, int32_t level) = 0;
  // Appends to `dest` the bytes that the zlib stream `source` holds. `limit` > 0 stops the
  // unpacking once `limit` bytes were written, without failure, so that a stream announcing
  // far more than expected cannot exhaust memory; 0 unpacks it whole. A stream that is no
  // zlib stream, is damaged or ends early fails with EMorvexError naming zlib's reason;
  // bytes after the end of the stream are ignored.
  virtual void Unpack(std::string_view source, std::string& dest, int64_t limit) = 0;
  // "OK" after an unpacking that ran to the end of the stream, else empty (none yet, one cut
  // at its limit, or one that failed).
  virtual std::u16string ResultText() = 0;
};

// The packed answer (the layout above) of `bytes`, packed by `packer`. Texts of more than
// 4 GiB - 1 bytes cannot be described by the header and fail with EMorvexError.
MORVEX_API std::string PackStream(IPacker& packer, std::string_view bytes);

}  // namespace morvex
