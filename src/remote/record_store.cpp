#include "remote/record_store.h"

#include <algorithm>
#include <charconv>

#include "foundation/little_endian.h"
#include "morvex/errors.h"
#include "morvex/text.h"

MX_UNIT("URemoteTable");

namespace morvex {

// A record's bytes, at a 4-byte boundary of a block:
//   0  key, 32-bit little-endian
//   4  checksum, 32-bit (a released record holds 0 there; Compact writes the new handle)
//   8  flags: bits 0-1 the width of an end offset (0: 1 byte, 1: 2 bytes, 2: 4 bytes), bit 2
//      set when the key's text is kept
//   9  the end offsets of the values' texts, one per value, counted from the first text
//      then the texts, one after the other
// The key's text takes no bytes when it is the key in decimal digits.

namespace {

constexpr size_t kHeader = 9;
constexpr uint8_t kKeyTextKept = 4;
// Blocks grow from 4 KiB to 1 MiB; a record larger than that has a block of its own.
constexpr size_t kFirstBlock = size_t{1} << 12;
constexpr size_t kMaxBlock = size_t{1} << 20;
// A handle is the block's number above the block offset in 4-byte units, plus one.
constexpr int kOffsetBits = 18;
constexpr size_t kMaxBlocks = size_t{1} << (32 - kOffsetBits);

size_t Align(size_t size) { return (size + 3) & ~size_t{3}; }

uint32_t LoadEnd(const char* ends, size_t width, size_t i) {
  const char* p = ends + i * width;
  switch (width) {
    case 1:
      return static_cast<unsigned char>(*p);
    case 2:
      return static_cast<unsigned char>(p[0]) |
             static_cast<unsigned>(static_cast<unsigned char>(p[1])) << 8;
    default:
      return LoadLE32(p);
  }
}

void StoreEnd(char* ends, size_t width, size_t i, uint32_t end) {
  char* p = ends + i * width;
  switch (width) {
    case 1:
      *p = static_cast<char>(end);
      return;
    case 2:
      p[0] = static_cast<char>(end);
      p[1] = static_cast<char>(end >> 8);
      return;
    default:
      StoreLE32(p, end);
  }
}

size_t WidthOf(const char* bytes) { return size_t{1} << (static_cast<uint8_t>(bytes[8]) & 3); }

// The key's text as Value gives it when it is not stored.
std::string_view KeyDigits(int32_t key, std::string& buffer) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, key).ptr;
  buffer.assign(digits, end);
  return buffer;
}

// The key's first slot: Fibonacci hashing, so that runs of keys spread over the table.
size_t Home(int32_t key, size_t mask) {
  return static_cast<size_t>(uint64_t{static_cast<uint32_t>(key)} * 0x9E3779B97F4A7C15u >> 32) &
         mask;
}

}  // namespace

int32_t TRecordStore::TRecord::Key() const { return static_cast<int32_t>(LoadLE32(FBytes)); }

int32_t TRecordStore::TRecord::Checksum() const {
  return static_cast<int32_t>(LoadLE32(FBytes + 4));
}

std::string_view TRecordStore::TRecord::Value(size_t i, std::string& buffer) const {
  MX_ASSERT(i < FCount);
  if (i == FKeyPos && !(FBytes[8] & kKeyTextKept)) return KeyDigits(Key(), buffer);
  const size_t width = WidthOf(FBytes);
  const char* ends = FBytes + kHeader;
  const char* texts = ends + FCount * width;
  const uint32_t begin = i == 0 ? 0 : LoadEnd(ends, width, i - 1);
  return std::string_view(texts + begin, LoadEnd(ends, width, i) - begin);
}

const char* TRecordStore::Bytes(THandle handle) const {
  MX_ASSERT(handle != kNone);
  const size_t block = (handle - 1) >> kOffsetBits;
  const size_t offset = size_t{(handle - 1) & ((1u << kOffsetBits) - 1)} << 2;
  MX_ASSERT(block < FBlocks.size() && offset < FBlocks[block].Used);
  return FBlocks[block].Bytes.get() + offset;
}

TRecordStore::TRecord TRecordStore::At(THandle handle) const {
  return TRecord(Bytes(handle), FCount, FKeyPos);
}

size_t TRecordStore::RecordSize(const char* bytes) const {
  const size_t width = WidthOf(bytes);
  const size_t ends = FCount * width;
  return Align(kHeader + ends + (FCount ? LoadEnd(bytes + kHeader, width, FCount - 1) : 0));
}

TRecordStore::THandle TRecordStore::Allocate(size_t size, char*& at) {
  if (FBlocks.empty() || FBlocks.back().Size - FBlocks.back().Used < size) {
    if (FBlocks.size() == kMaxBlocks)
      throw EMorvexError(std::string(u8"Кэш записей удаленной таблицы переполнен"_w));
    size_t block_size = FBlocks.empty()
                            ? kFirstBlock
                            : std::min<size_t>(FBlocks.back().Size * size_t{2}, kMaxBlock);
    block_size = std::max(block_size, size);
    FBlocks.push_back(
        {std::make_unique_for_overwrite<char[]>(block_size), static_cast<uint32_t>(block_size), 0});
  }
  TBlock& block = FBlocks.back();
  at = block.Bytes.get() + block.Used;
  const THandle handle =
      static_cast<THandle>(((FBlocks.size() - 1) << kOffsetBits | block.Used >> 2) + 1);
  block.Used += static_cast<uint32_t>(size);
  return handle;
}

size_t TRecordStore::SlotOf(int32_t key) const {
  const size_t mask = FTable.size() - 1;
  size_t slot = Home(key, mask);
  while (FTable[slot] != kNone && TRecord(Bytes(FTable[slot]), FCount, FKeyPos).Key() != key)
    slot = (slot + 1) & mask;
  return slot;
}

TRecordStore::THandle TRecordStore::Find(int32_t key) const {
  return FTable.empty() ? kNone : FTable[SlotOf(key)];
}

void TRecordStore::Rehash(size_t slots) {
  std::vector<THandle> old = std::move(FTable);
  FTable.assign(slots, kNone);
  for (THandle handle : old)
    if (handle != kNone) FTable[SlotOf(TRecord(Bytes(handle), FCount, FKeyPos).Key())] = handle;
}

void TRecordStore::Reserve(size_t count) {
  size_t slots = std::max<size_t>(FTable.size(), 16);
  while (count * 4 > slots * 3) slots *= 2;
  if (slots != FTable.size()) Rehash(slots);
}

void TRecordStore::Release(THandle handle) {
  char* bytes = const_cast<char*>(Bytes(handle));
  const size_t size = RecordSize(bytes);
  FLiveBytes -= size;
  FDeadBytes += size;
  StoreLE32(bytes + 4, kNone);
}

TRecordStore::THandle TRecordStore::Put(int32_t key, int32_t checksum,
                                        std::span<const std::string> values, size_t key_pos) {
  if (FSize == 0) {
    FCount = values.size();
    FKeyPos = key_pos;
  }
  MX_ASSERT(values.size() == FCount);
  std::string digits;
  const bool key_text_kept = key_pos != FKeyPos || values[key_pos] != KeyDigits(key, digits);
  size_t text = 0;
  for (size_t i = 0; i < FCount; ++i)
    if (i != FKeyPos || key_text_kept) text += values[i].size();
  if (text > UINT32_MAX - kHeader - 4 * FCount)
    throw EMorvexError(std::string(u8"Запись удаленной таблицы слишком велика"_w));
  const uint8_t width_code = text <= 0xFF ? 0 : text <= 0xFFFF ? 1 : 2;
  const size_t width = size_t{1} << width_code;
  const size_t size = Align(kHeader + FCount * width + text);

  char* at;
  const THandle handle = Allocate(size, at);
  StoreLE32(at, static_cast<uint32_t>(key));
  StoreLE32(at + 4, static_cast<uint32_t>(checksum));
  at[8] = static_cast<char>(width_code | (key_text_kept ? kKeyTextKept : 0));
  char* ends = at + kHeader;
  char* texts = ends + FCount * width;
  uint32_t end = 0;
  for (size_t i = 0; i < FCount; ++i) {
    if (i != FKeyPos || key_text_kept) {
      std::copy(values[i].begin(), values[i].end(), texts + end);
      end += static_cast<uint32_t>(values[i].size());
    }
    StoreEnd(ends, width, i, end);
  }
  FLiveBytes += size;

  if ((FSize + 1) * 4 > FTable.size() * 3) Rehash(std::max<size_t>(16, FTable.size() * 2));
  THandle& slot = FTable[SlotOf(key)];
  if (slot != kNone) {
    Release(slot);
  } else {
    ++FSize;
  }
  slot = handle;
  return handle;
}

void TRecordStore::Erase(int32_t key) {
  if (FTable.empty()) return;
  size_t hole = SlotOf(key);
  if (FTable[hole] == kNone) return;
  Release(FTable[hole]);
  FTable[hole] = kNone;
  --FSize;
  // The records after the hole that would not be found past it move into it.
  const size_t mask = FTable.size() - 1;
  for (size_t next = (hole + 1) & mask; FTable[next] != kNone; next = (next + 1) & mask) {
    const size_t home = Home(TRecord(Bytes(FTable[next]), FCount, FKeyPos).Key(), mask);
    const bool stays = hole <= next ? hole < home && home <= next : hole < home || home <= next;
    if (stays) continue;
    FTable[hole] = FTable[next];
    FTable[next] = kNone;
    hole = next;
  }
}

bool TRecordStore::Wasteful() const { return FDeadBytes >= kMaxBlock && FDeadBytes > FLiveBytes; }

void TRecordStore::Compact(std::span<THandle> referrers) {
  std::vector<TBlock> old_blocks = std::move(FBlocks);
  FBlocks.clear();
  auto old_bytes = [&](THandle handle) {
    const size_t block = (handle - 1) >> kOffsetBits;
    const size_t offset = size_t{(handle - 1) & ((1u << kOffsetBits) - 1)} << 2;
    MX_ASSERT(block < old_blocks.size() && offset < old_blocks[block].Used);
    return old_blocks[block].Bytes.get() + offset;
  };
  for (THandle& handle : FTable) {
    if (handle == kNone) continue;
    char* from = old_bytes(handle);
    const size_t size = RecordSize(from);
    char* to;
    handle = Allocate(size, to);
    std::copy(from, from + size, to);
    // The old place tells where the record went.
    StoreLE32(from + 4, handle);
  }
  for (THandle& handle : referrers)
    if (handle != kNone) handle = LoadLE32(old_bytes(handle) + 4);
  FDeadBytes = 0;
}

}  // namespace morvex
