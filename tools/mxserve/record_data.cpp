/*
 * Turns database rows into the bytes a client receives and sums them. One routine, AppendValues,
 * lays out a row's values both for RecordCrc and for AppendRecord, so a row gives the same
 * checksum whether it is only summed or also sent. A block is the text from BlockHead followed by
 * records that AppendRecord adds to the same string. The functions keep no state between calls;
 * only TIndexBytes holds a growing string of its own.
 */
#include "record_data.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>

namespace mxserve {

namespace {

using morvex::record_data::TValueCode;

// Low byte first, whatever the byte order of the machine. The position after the value is returned
// so that calls can nest, the innermost stored first.
char* Store32(char* at, uint32_t v) {
  at[0] = static_cast<char>(v);
  at[1] = static_cast<char>(v >> 8);
  at[2] = static_cast<char>(v >> 16);
  at[3] = static_cast<char>(v >> 24);
  return at + 4;
}

char* StoreCode(char* at, TValueCode code) { return Store32(at, static_cast<uint32_t>(code)); }

char* StoreText(char* at, std::string_view text) {
  at = StoreCode(at, TValueCode::Text);
  at = Store32(at, static_cast<uint32_t>(text.size()));
  std::memcpy(at, text.data(), text.size());
  return at + text.size();
}

bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

// The most bytes a value takes: its type code and its payload (numbers as text at their
// longest).
size_t MaxValueSize(const TCell& cell) {
  // Must never give less than StoreValue writes for the same cell, as that writes without a bounds
  // check. A number's 40 bytes are its code, its length and the whole digits buffer.
  switch (cell.Kind) {
    case TCellKind::Null:
      return 4;
    case TCellKind::Integer:
    case TCellKind::Real:
      return 8 + 32;
    case TCellKind::Currency:
      return 12;
    case TCellKind::Text:
      return 8 + cell.Text.size();
  }
  return 0;
}

char* StoreValue(char* at, const TCell& cell) {
  char digits[32];
  switch (cell.Kind) {
    case TCellKind::Null:
      return StoreCode(at, TValueCode::Null);
    case TCellKind::Integer: {
      // 2147483647 goes out as a code and four bytes, 8 in all; 2147483648 goes out as text, 4 + 4
      // + 10 = 18 bytes.
      if (FitsInt32(cell.Int))
        return Store32(StoreCode(at, TValueCode::Integer), static_cast<uint32_t>(cell.Int));
      auto r = std::to_chars(digits, digits + sizeof digits, cell.Int);
      return StoreText(at, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
    }
    case TCellKind::Currency: {
      // Unsigned, so that the shift brings in no sign bits; the low half goes first, and -1
      // becomes two words of 0xFFFFFFFF.
      const auto raw = static_cast<uint64_t>(cell.Int);
      return Store32(Store32(StoreCode(at, TValueCode::Currency), static_cast<uint32_t>(raw)),
                     static_cast<uint32_t>(raw >> 32));
    }
    // A single-precision number is narrowed first, or the digits of its widened form would show:
    // 0.1 would go out as 0.10000000149011612.
    case TCellKind::Real: {
      // The shortest text that reads back to the same number, with a point.
      auto r = cell.Single
                   ? std::to_chars(digits, digits + sizeof digits, static_cast<float>(cell.Real))
                   : std::to_chars(digits, digits + sizeof digits, cell.Real);
      return StoreText(at, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
    }
    case TCellKind::Text:
      return StoreText(at, cell.Text);
  }
  return at;
}

// Appends the values of a record as the block carries them: room for the longest form taken
// once, each value stored in place, the rest given back.
void AppendValues(std::string& out, const TRow& row) {
  size_t most = 0;
  for (const TCell& cell : row) most += MaxValueSize(cell);
  const size_t start = out.size();
  out.resize(start + most);
  // Taken only after the resize, which may move the buffer.
  char* at = out.data() + start;
  for (const TCell& cell : row) at = StoreValue(at, cell);
  out.resize(static_cast<size_t>(at - out.data()));
}

void Put32(std::string& out, uint32_t v) {
  char b[4];
  Store32(b, v);
  out.append(b, 4);
}

// The cast matters where char is signed: letters above 127 would be negative there and count as
// control characters.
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
  // Each table carries the one before it through one more zero byte, so they must be filled in
  // rising order of k.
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
  // The first of the eight bytes has seven after it and goes through table 7, the last through
  // table 0. The running CRC overlaps only the first four bytes, so it is mixed into `lo` alone.
  for (; n >= 8; n -= 8, p += 8) {
    const uint32_t lo =
        (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24) ^ crc;
    crc = kCrcTables[7][lo & 0xFF] ^ kCrcTables[6][(lo >> 8) & 0xFF] ^
          kCrcTables[5][(lo >> 16) & 0xFF] ^ kCrcTables[4][lo >> 24] ^ kCrcTables[3][p[4]] ^
          kCrcTables[2][p[5]] ^ kCrcTables[1][p[6]] ^ kCrcTables[0][p[7]];
  }
  // The zero to seven bytes left over: 21 bytes take two steps above and five here. Empty input
  // skips both loops and gives 0.
  for (; n > 0; --n, ++p) crc = kCrcTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

uint32_t RecordCrc(const TRow& row, std::string& scratch) {
  scratch.clear();
  AppendValues(scratch, row);
  return Checksum(scratch);
}

std::string BlockHead(const std::vector<std::string>& names) {
  std::string text;
  std::vector<std::string_view> all(names.begin(), names.end());
  all.push_back(kChecksumField);
  for (size_t i = 0; i < all.size(); ++i) {
    if (i) text += ',';
    if (!NeedsQuotes(all[i])) {
      text += all[i];
      continue;
    }
    text += '"';
    for (char c : all[i]) {
      // A quote inside a name is doubled, so a"b is written as "a""b"; the length stored below
      // counts these added characters too.
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
  }
  std::string head;
  Put32(head, static_cast<uint32_t>(text.size()));
  head += text;
  return head;
}

uint32_t AppendRecord(std::string& out, const TRow& row) {
  const size_t start = out.size();
  AppendValues(out, row);
  // Summed from `start`, so records already in `out` do not count, and before the checksum's own
  // field is appended, so it does not cover itself.
  const uint32_t crc = Checksum(std::string_view(out).substr(start));
  char digits[16];
  auto r = std::to_chars(digits, digits + sizeof digits, crc);
  const size_t end = out.size();
  // The 8 bytes are the text's code and length; a 32-bit checksum has at most 10 digits.
  out.resize(end + 8 + static_cast<size_t>(r.ptr - digits));
  StoreText(out.data() + end, std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  return crc;
}

void TIndexBytes::Add(int32_t key, uint32_t crc) {
  const size_t at = FBytes.size();
  // After the version byte, each entry takes 8 bytes, so entry n (from 0) begins at 1 + 8n.
  FBytes.resize(at + 8);
  Store32(Store32(FBytes.data() + at, static_cast<uint32_t>(key)), crc);
}

int32_t RecordKey(const TRow& row, int key_column) {
  // Without the range check the cast below would cut a large key down to another record's:
  // 4294967297 would become 1.
  const TCell& cell = row[key_column];
  if (cell.Kind != TCellKind::Integer || cell.Int < std::numeric_limits<int32_t>::min() ||
      cell.Int > std::numeric_limits<int32_t>::max())
    throw EDatabaseError("a record's key is not a 32-bit integer");
  return static_cast<int32_t>(cell.Int);
}

}  // namespace mxserve
