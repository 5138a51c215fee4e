#include "record_data.h"

#include <array>
#include <charconv>
#include <limits>

namespace mxserve {

namespace {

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

void PutValue(std::string& out, const TCell& cell) {
  char digits[32];
  switch (cell.Kind) {
    case TCellKind::Null:
      Put32(out, kNull);
      return;
    case TCellKind::Integer:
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

bool NeedsQuotes(std::string_view name) {
  if (name.empty()) return true;
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 32 || c == ',' || c == '"') return true;
  return false;
}

// The tables of CRC-32 eight bytes at a step: kCrcTables[k][b] is the CRC of byte b followed
// by k zero bytes.
constexpr auto kCrcTables = [] {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t c = b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][b] = c;
  }
  for (size_t k = 1; k < 8; ++k)
    for (size_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  return t;
}();

uint32_t Checksum(std::string_view values) {
  const uint32_t crc = Crc32(values);
  return crc ? crc : 1;
}

}  // namespace

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size();
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo =
        (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) ^ crc;
    crc = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^
          kCrcTables[5][(lo >> 16) & 0xFF] ^ kCrcTables[4][lo >> 24] ^ kCrcTables[3][p[4]] ^
          kCrcTables[2][p[5]] ^ kCrcTables[1][p[6]] ^ kCrcTables[0][p[7]];
  }
  for (; n > 0; --n, ++p) crc = kCrcTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

uint32_t RecordCrc(const TRow& row, std::string& scratch) {
  scratch.clear();
  for (const TCell& cell : row) PutValue(scratch, cell);
  return Checksum(scratch);
}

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

uint32_t TRecordBlock::Append(std::string& out, const TRow& row) {
  const size_t start = out.size();
  for (const TCell& cell : row) PutValue(out, cell);
  const uint32_t crc = Checksum(std::string_view(out).substr(start));
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, crc);
  PutText(out, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  return crc;
}

void TIndexBytes::Add(int32_t key, uint32_t crc) {
  Put32(FBytes, static_cast<uint32_t>(key));
  Put32(FBytes, crc);
}

int32_t RecordKey(const TRow& row, int key_column) {
  const TCell& cell = row[key_column];
  if (cell.Kind != TCellKind::Integer || cell.Int < std::numeric_limits<int32_t>::min() ||
      cell.Int > std::numeric_limits<int32_t>::max())
    throw EDatabaseError("a record's key is not a 32-bit integer");
  return static_cast<int32_t>(cell.Int);
}

}  // namespace mxserve
