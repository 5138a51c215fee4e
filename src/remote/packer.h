// Reading packed answers: the signature test and the unpacking with its two checks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "morvex/packer.h"

namespace morvex {

inline constexpr std::string_view kPackSignature = "PACK";
inline constexpr size_t kPackHeaderSize = 12;
// The largest unpacked length a header may announce.
inline constexpr uint32_t kMaxUnpackedSize = 1u << 30;

// Whether `stream` begins with the four bytes "PACK" exactly.
bool IsPacked(std::string_view stream);

// Unpacks the packed answer `source` (morvex/packer.h) through `packer` into `dest` (emptied
// first), then checks it against the header:
// - a source shorter than the header fails with EServerAnswerError ("Ошибка распаковки.
//   Упакованный ответ короче заголовка ..."); one without the signature is an assertion
//   failure (the caller checks IsPacked first);
// - a header announcing more than `max_unpacked` bytes (at most 1 GiB) fails with EMorvexError
//   before anything is unpacked; the unpacked bytes get their room at once, so that they take
//   their own size in memory, never more;
// - job kPackedCrcJob (252) "Вычисление контрольной суммы (<n> байт) . . ." computes the CRC-32 of
// the bytes;
// - a CRC-32 other than the header's fails with EServerAnswerError "Ошибка распаковки. Исходное
//   CRC неравно эталонному", a length other than the header's with "Ошибка распаковки.
//   Исходный размер файла (<header>) неравно эталонному (<unpacked>)". The packer stops one
//   byte past the announced length, so that a stream unpacking to more gives the length
//   failure (before the checksum, which could only fail too).
// Failures of the packer pass through unchanged.
void UnpackStream(IPacker& packer, std::string_view source, std::string& dest,
                  size_t max_unpacked = kMaxUnpackedSize);

}  // namespace morvex
