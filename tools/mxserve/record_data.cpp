/*
 * Turns database rows into the little-endian bytes the client reads. RecordCrc and
 * TRecordBlock::Encode both run PutValue over the cells in order, so a record has the same
 * checksum in an index and in a data block. A block begins with its field names, written by the
 * constructor, and the records follow.
 */
#include "record_data.h"

#include <zlib.h>

#include <charconv>
#include <limits>

namespace mxserve {

namespace {

// Shifts fix the byte order whatever the host: 0x01020304 goes out as 04 03 02 01.
void Put32(std::string& out, uint32_t v) {
  char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
               static_cast<char>(v >> 24)};
  out.append(b, 4);
}

void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

constexpr uint32_t kNull = 1, kInteger = 3, kCurrency = 6, kText = 256;

void PutText(std::string& out, std::string_view text) {
  Put32(out, kText);
  Put32(out, static_cast<uint32_t>(text.size()));
  out += text;
}

// The checksum covers these bytes, so a change to any form here also changes the crc of records
// holding such values.
void PutValue(std::string& out, const TCell& cell) {
  char digits[32];
  switch (cell.Kind) {
    case TCellKind::Null:
      Put32(out, kNull);
      return;
    case TCellKind::Integer:
      // 2147483647 still goes as type 3; 2147483648 goes as a text of ten digits.
      if (cell.Int >= std::numeric_limits<int32_t>::min() &&
          cell.Int <= std::numeric_limits<int32_t>::max()) {
        Put32(out, kInteger);
        Put32(out, static_cast<uint32_t>(cell.Int));
      } else {
        auto r = std::to_chars(digits, digits + sizeof digits, cell.Int);
        PutText(out, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
      }
      return;
    case TCellKind::Currency:
      Put32(out, kCurrency);
      Put64(out, static_cast<uint64_t>(cell.Int));
      return;
    // A single-precision value is narrowed first, so 0.1 prints as "0.1" and not as
    // 0.10000000149011612.
    case TCellKind::Real: {
      // The shortest text that reads back to the same number, with a point.
      auto r = cell.Single
                   ? std::to_chars(digits, digits + sizeof digits, static_cast<float>(cell.Real))
                   : std::to_chars(digits, digits + sizeof digits, cell.Real);
      PutText(out, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
      return;
    }
    case TCellKind::Text:
      PutText(out, cell.Text);
      return;
  }
}

// The cast to unsigned keeps Windows-1251 letters, negative where char is signed, from counting as
// blanks.
bool NeedsQuotes(std::string_view name) {
  if (name.empty()) return true;
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') return true;
  return false;
}

uint32_t CrcOf(std::string_view values) {
  uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(values.data()), static_cast<uInt>(values.size())));
  return crc ? crc : 1;
}

}  // namespace

uint32_t RecordCrc(const TRow& row) {
  std::string values;
  for (const TCell& cell : row) PutValue(values, cell);
  return CrcOf(values);
}

// Names "a b" and "id" give the 12 bytes "a b",id,crc after the length, counting the quotes.
TRecordBlock::TRecordBlock(const std::vector<std::string>& names) {
  std::string text;
  std::vector<std::string_view> all(names.begin(), names.end());
  all.push_back(kCrcField);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i) text += ',';
    if (!NeedsQuotes(all[i])) {
      text += all[i];
      continue;
    }
    text += '"';
    for (char c : all[i]) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  Put32(FBytes, static_cast<uint32_t>(text.size()));
  FBytes += text;
}

std::string TRecordBlock::Encode(const TRow& row, uint32_t* crc_out) {
  std::string out;
  for (const TCell& cell : row) PutValue(out, cell);
  // Taken before the crc field is appended, so the checksum covers the table's own values only. It
  // travels as decimal text, which also holds values above the signed 32-bit range.
  const uint32_t crc = CrcOf(out);
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, crc);
  PutText(out, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  if (crc_out) *crc_out = crc;
  return out;
}

uint32_t TRecordBlock::Add(const TRow& row) {
  uint32_t crc;
  FBytes += Encode(row, &crc);
  return crc;
}

void TIndexBytes::Add(int32_t key, uint32_t crc) {
  Put32(FBytes, static_cast<uint32_t>(key));
  Put32(FBytes, crc);
}

// `key_column` must be a valid index into the row, as it is not checked here. A key held as text
// is refused too, even if it reads as a number.
int32_t RecordKey(const TRow& row, int key_column) {
  const TCell& cell = row[key_column];
  if (cell.Kind != TCellKind::Integer || cell.Int < std::numeric_limits<int32_t>::min() ||
      cell.Int > std::numeric_limits<int32_t>::max())
    throw EDatabaseError("a record's key is not a 32-bit integer");
  return static_cast<int32_t>(cell.Int);
}

}  // namespace mxserve
