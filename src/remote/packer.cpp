// The packer "MX.Packer" over zlib, and the reader of packed answers.
#include "remote/packer.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "foundation/little_endian.h"
#include "foundation/registration.h"
#include "morvex/codes.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"

// Packs bytes behind a 12-byte header and turns such a stream back into the original, checked. The
// header holds the signature, the CRC-32 of the unpacked bytes and their length, both
// little-endian, and PackStream writes it before the packer appends the deflated data.
// UnpackStream refuses a bad length before unpacking, then lets the packer run one byte past the
// announced length and compares size and CRC. The packer appends to whatever its destination
// holds, and its result text describes the last Unpack only, so it is read before the next one.
MX_UNIT("UPackStream");

namespace morvex {

namespace {

// The checksum is computed in runs of this size, one progress report after each.
constexpr size_t kCrcRun = size_t{1} << 20;
// zlib counts its buffers in unsigned int.
constexpr size_t kZlibRun = size_t{1} << 30;

// The failure of an unpacked answer whose length is not the one its header announced.
[[noreturn]] void FailUnpackedSize(uint32_t announced, size_t unpacked) {
  throw EServerAnswerError(
      Format(u8"Ошибка распаковки. Исходный размер файла (%d) неравно эталонному (%d)"_w,
             {announced, static_cast<long long>(unpacked)}));
}

class TPacker final : public TInterfacedObject, public IPacker {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IPacker>(this, iid, obj) || TInterfacedObject::QueryInterface(iid, obj);
  }

  // Appends the deflated bytes after what `dest` already holds. The loop feeds input and widens
  // output before each deflate call, until zlib reports the end of the stream.
  void Pack(std::string_view source, std::string& dest, int32_t level) override {
    if (level < -1 || level > 9)
      throw EMorvexError(Format(u8"TPacker.Pack: недопустимая степень сжатия %d"_w, {level}));
    z_stream z{};
    if (deflateInit(&z, level) != Z_OK) Fail("TPacker.Pack", z);
    const size_t start = dest.size();
    // The bound is taken for one run at most, so the length fits uLong where that has 32 bits; a
    // longer source relies on Grow for the rest.
    dest.resize(start + deflateBound(&z, static_cast<uLong>(std::min(source.size(), kZlibRun))));
    Output(z, dest, start);
    size_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      Feed(z, source, fed);
      if (z.avail_out == 0) Grow(z, dest);
      // Z_FINISH goes in as soon as the last run has been handed over, even if zlib has not read
      // it all, and stays until Z_STREAM_END. An empty source starts with it.
      rc = deflate(&z, fed == source.size() ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) {
        deflateEnd(&z);
        Fail("TPacker.Pack", z);
      }
    }
    // The buffer is larger than the output; next_out marks where the packed bytes end.
    dest.resize(reinterpret_cast<char*>(z.next_out) - dest.data());
    deflateEnd(&z);
  }

  // Appends to `dest`, at most `limit` bytes, a limit of 0 or less meaning none. Reaching the
  // limit before the end of the stream throws nothing: `dest` keeps the bytes so far and
  // ResultText stays empty. A failure inside the loop cuts `dest` back to its old length.
  void Unpack(std::string_view source, std::string& dest, int64_t limit) override {
    FResult.clear();
    z_stream z{};
    if (inflateInit(&z) != Z_OK) Fail("TPacker.Unpack", z);
    const size_t start = dest.size();
    const size_t cap = limit > 0 ? static_cast<size_t>(limit) : std::numeric_limits<size_t>::max();
    // A first guess; the buffer doubles as the stream unpacks, never past the limit (within
    // room the caller made, without a copy).
    dest.resize(start + std::min(cap, std::max<size_t>(source.size() * 4, 4096)));
    Output(z, dest, start);
    size_t fed = 0;
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      Feed(z, source, fed);
      const size_t written = reinterpret_cast<char*>(z.next_out) - (dest.data() + start);
      if (z.avail_out == 0) {
        if (written >= cap) break;
        // For a source of 1000 bytes and a limit of 10000 the room goes 4096, 8192, 10000.
        const size_t grown = std::min(cap, std::max(written * 2, written + 4096));
        dest.resize(start + grown);
        Output(z, dest, start + written);
      }
      rc = inflate(&z, Z_NO_FLUSH);
      // Z_BUF_ERROR only means no progress was possible. With input exhausted and output room
      // ensured above, the stream was cut short; otherwise the next round supplies what was
      // lacking.
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && fed == source.size()) {
        inflateEnd(&z);
        dest.resize(start);
        throw EMorvexError(std::string(u8"TPacker.Unpack: поток данных оборван"_w));
      }
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
        inflateEnd(&z);
        dest.resize(start);
        Fail("TPacker.Unpack", z);
      }
    }
    dest.resize(reinterpret_cast<char*>(z.next_out) - dest.data());
    inflateEnd(&z);
    if (rc == Z_STREAM_END) FResult = u"OK";
  }

  std::u16string ResultText() override { return FResult; }

 private:
  [[noreturn]] static void Fail(std::string_view where, const z_stream& z) {
    throw EMorvexError(Format(u8"%s: ошибка zlib: %s"_w, {where, z.msg ? z.msg : "?"}));
  }
  // Gives zlib the next run of `source` once it has taken the last; `fed` counts what it got.
  static void Feed(z_stream& z, std::string_view source, size_t& fed) {
    if (z.avail_in != 0 || fed == source.size()) return;
    const size_t run = std::min(source.size() - fed, kZlibRun);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data() + fed));
    z.avail_in = static_cast<uInt>(run);
    fed += run;
  }
  // Points zlib's output at `dest` from `used` on, at most one run of it.
  static void Output(z_stream& z, std::string& dest, size_t used) {
    z.next_out = reinterpret_cast<Bytef*>(dest.data() + used);
    z.avail_out = static_cast<uInt>(std::min(dest.size() - used, kZlibRun));
  }
  static void Grow(z_stream& z, std::string& dest) {
    // The used length is taken before the resize, which may move the buffer and leave next_out
    // dangling; Output then points it into the new one.
    const size_t used = reinterpret_cast<char*>(z.next_out) - dest.data();
    dest.resize(std::max(dest.size() * 2, used + 4096));
    Output(z, dest, used);
  }

  std::u16string FResult;
};

// Chaining the runs gives the same CRC as one call over all bytes. For 2.5 MiB the reports are 40,
// 80 and 100; empty input skips the loop, and with it the division by zero.
uint32_t Crc32WithProgress(std::string_view bytes) {
  uLong crc = crc32(0, nullptr, 0);
  for (size_t done = 0; done < bytes.size();) {
    const size_t run = std::min(bytes.size() - done, kCrcRun);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data() + done), static_cast<uInt>(run));
    done += run;
    ProgressJob(kPackedCrcJob, static_cast<int32_t>(done * 100 / bytes.size()));
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

MX_REGISTER_CLASS(Packer, TPacker);

std::string PackStream(IPacker& packer, std::string_view bytes) {
  // The header's length field has 32 bits, and the single crc32 call below takes a 32-bit count.
  if (bytes.size() > std::numeric_limits<uint32_t>::max())
    throw EMorvexError(Format(u8"PackStream: данные слишком велики для упаковки (%d байт)"_w,
                              {static_cast<long long>(bytes.size())}));
  std::string out(kPackHeaderSize, '\0');
  out.replace(0, 4, kPackSignature);
  StoreLE32(out.data() + 4, static_cast<uint32_t>(crc32(
                                crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()),
                                static_cast<uInt>(bytes.size()))));
  StoreLE32(out.data() + 8, static_cast<uint32_t>(bytes.size()));
  packer.Pack(bytes, out, Z_DEFAULT_COMPRESSION);
  return out;
}

// A stream shorter than four bytes gives a shorter piece, which never matches.
bool IsPacked(std::string_view stream) { return stream.substr(0, 4) == kPackSignature; }

void UnpackStream(IPacker& packer, std::string_view source, std::string& dest,
                  size_t max_unpacked) {
  if (source.size() < kPackHeaderSize)
    throw EServerAnswerError(
        Format(u8"Ошибка распаковки. Упакованный ответ короче заголовка (%d байт из %d)"_w,
               {static_cast<long long>(source.size()), static_cast<long long>(kPackHeaderSize)}));
  MX_ASSERT(IsPacked(source));
  const uint32_t crc = LoadLE32(source.data() + 4);
  const uint32_t size = LoadLE32(source.data() + 8);
  const size_t allowed = std::min<size_t>(max_unpacked, kMaxUnpackedSize);
  if (size > allowed)
    throw EMorvexError(
        Format(u8"Ошибка распаковки. Заявленный размер (%d байт) больше допустимого (%d байт)"_w,
               {size, static_cast<long long>(allowed)}));
  dest.clear();
  // Room for the announced length, but never more than the stream can give: deflate makes at
  // most 1032 bytes of one, so a small answer that announces a large length takes no more.
  constexpr size_t kDeflateMostRatio = 1032;
  // The extra byte matches the limit passed to Unpack, so its resizes up to that limit need no
  // reallocation.
  dest.reserve(
      std::min<size_t>(size_t{size}, (source.size() - kPackHeaderSize) * kDeflateMostRatio) + 1);
  // With one spare byte a stream of exactly the announced length can still reach its end, while a
  // longer one shows itself by filling that byte.
  packer.Unpack(source.substr(kPackHeaderSize), dest, int64_t{size} + 1);
  if (dest.size() > size) FailUnpackedSize(size, dest.size());
  BeginJobFmt(kPackedCrcJob, u8"Вычисление контрольной суммы (%d байт) . . ."_w,
              {static_cast<long long>(dest.size())});
  const uint32_t actual = Crc32WithProgress(dest);
  EndJob(kPackedCrcJob, kLogJobDone, u8"Вычисление контрольной суммы завершено"_w);
  if (actual != crc)
    throw EServerAnswerError(std::string(u8"Ошибка распаковки. Исходное CRC неравно эталонному"_w));
  // Only a shorter result gets here, as a longer one failed before the checksum.
  if (dest.size() != size) FailUnpackedSize(size, dest.size());
}

}  // namespace morvex
