// The record cache of a remote table: every record read, by key, each kept as one run of bytes
// in large blocks of memory and reached through a 32-bit handle. A record costs its texts and
// about a fifth of their size besides, where one string per value would cost several times
// the texts: a million records of a table are read and kept whole.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvex {

class TRecordStore {
 public:
  // 0 is no record.
  using THandle = uint32_t;
  static constexpr THandle kNone = 0;

  // A stored record, read in place; valid until the store changes.
  class TRecord {
   public:
    int32_t Key() const;
    int32_t Checksum() const;
    // The number of values: the store's field count.
    size_t Count() const { return FCount; }
    // The text of value `i` (below Count): a view of the stored bytes, or of `buffer` when
    // the text is made (the key's digits, which are not stored).
    std::string_view Value(size_t i, std::string& buffer) const;

   private:
    friend class TRecordStore;
    TRecord(const char* bytes, size_t count, size_t key_pos)
        : FBytes(bytes), FCount(count), FKeyPos(key_pos) {}
    const char* FBytes;
    size_t FCount;
    size_t FKeyPos;
  };

  TRecordStore() = default;
  TRecordStore(const TRecordStore&) = delete;
  TRecordStore& operator=(const TRecordStore&) = delete;
  TRecordStore(TRecordStore&&) noexcept = default;
  TRecordStore& operator=(TRecordStore&&) noexcept = default;

  // The number of records held.
  size_t Size() const { return FSize; }
  // The handle of the record of `key`, or kNone.
  THandle Find(int32_t key) const;
  // The record of a handle that Find or Put gave and that is still held.
  TRecord At(THandle handle) const;

  // Stores the record of `key` with its texts, the key's at `key_pos`, replacing (and
  // releasing) the record held under that key; gives its handle. Every record of a store has
  // as many values: the first record stored sets the number and the key's position, and a
  // record with another number of values is an assertion failure. The key's own text is not
  // kept when it is the key in decimal digits, as it nearly always is.
  THandle Put(int32_t key, int32_t checksum, std::span<const std::string> values, size_t key_pos);
  // Releases the record of `key`, if any.
  void Erase(int32_t key);
  // Makes room in the table for `count` records, so that storing that many moves no handle.
  void Reserve(size_t count);

  // Space of released records is not used again until the records are moved together. True
  // when that space outweighs the records held (and is at least one block).
  bool Wasteful() const;
  // Moves the records together into fresh blocks. Their handles change: every handle in
  // `referrers` (kNone or a handle of a held record) is replaced by its record's new handle.
  void Compact(std::span<THandle> referrers);

 private:
  struct TBlock {
    std::unique_ptr<char[]> Bytes;
    uint32_t Size = 0;
    uint32_t Used = 0;
  };

  const char* Bytes(THandle handle) const;
  // Room for `size` bytes at a 4-byte boundary; the handle of that room.
  THandle Allocate(size_t size, char*& at);
  size_t RecordSize(const char* bytes) const;
  // The slot of the table that holds `key`, or the empty slot where it would go.
  size_t SlotOf(int32_t key) const;
  // Rebuilds the table with `slots` slots (a power of 2 that holds every record).
  void Rehash(size_t slots);
  void Release(THandle handle);

  std::vector<TBlock> FBlocks;
  // Open addressing by the key's hash, linear probing; kNone marks an empty slot. The key is
  // read from the record itself.
  std::vector<THandle> FTable;
  size_t FSize = 0;
  size_t FLiveBytes = 0;
  size_t FDeadBytes = 0;
  // The shape the first record set; 0 values while none was stored.
  size_t FCount = 0;
  size_t FKeyPos = 0;
};

}  // namespace morvex
