// What a remote table has read from its server: the field list, the record index, the slot
// list and the record cache, and the reader of binary record data that fills them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/containers.h"
#include "morvex/interfaces.h"
#include "remote/record_store.h"

namespace morvex {

inline constexpr std::string_view kRemoteTableClass = "TRemoteTable";

// A message of the table's: the class name, the method (".PostChanges") and what follows.
inline std::string RemoteTableMessage(std::string_view method, std::string_view what = {}) {
  std::string text(kRemoteTableClass);
  text.append(method).append(what);
  return text;
}

// Record key -> checksum: a record's place here is its rec_idx, the ordinal that views make its
// record identifier of. Keys come in the server's order, and the places are the positions of
// the table's order, unless records came to the table by key before it knew its order (Order).
using TRecordIndex = TIntIntHashList;

// The most fields a table takes by default (as many as a SQLite table may have).
inline constexpr int64_t kMaxFields = 32767;

// The failure of a field list longer than `most` fields, in the answer to `request`.
std::string TooManyFieldsMessage(std::string_view method, std::string_view request, size_t most);

struct TRemoteRecords {
  // Field names in the server's order; at most MaxFields of them.
  std::vector<std::string> FieldNames;
  size_t MaxFields = kMaxFields;
  // The definition's "key-field" and its position in FieldNames (-1 while unknown).
  std::string KeyFieldName = "id";
  int32_t KeyFieldPos = -1;
  // None until an index was fetched.
  std::optional<TRecordIndex> Index;
  // Whether the table knows its records as RecordCount counts them: its own index (and the
  // records posted since), or a view's index that replaced it. False while Index holds only the
  // keys that views' selections and look-ups brought, each at the place it came to, which it
  // keeps when the own index joins them.
  bool IndexComplete = false;
  // The table's order where it is not that of the places: the place of the record at each
  // position of the own index, and the position of each place (-1: a record the own index
  // lacks). None while the positions are the places.
  std::optional<std::vector<int32_t>> Order;
  std::vector<int32_t> PositionOfPlace;
  // The record at each position of the index, or TRecordStore::kNone; none until an index was
  // fetched. Every record in a slot is the cache's record of that position's key.
  std::optional<std::vector<TRecordStore::THandle>> Slots;
  // Every record read so far, by key; it outlives index re-fetches.
  TRecordStore Cache;
  // The kind of each field, by position, as the field list told it (an attribute "kind"), else
  // as the type code of the first value read that had one told it (integer codes Integer,
  // currency Decimal, single and text Text); none while only nulls, or nothing, were read.
  std::vector<std::optional<TFieldKind>> Kinds;
  // -1 while unknown.
  int32_t RecordCount = -1;
  // Every slot below this position holds a record. Whatever empties a slot lowers it, so that
  // the search for a page, going back from the record read, stops here rather than at 0.
  int32_t LoadedBelow = 0;

  // Empty slots, one per index place (none without an index), and the count of the table's
  // order to match.
  void ResetSlots();
  // The number of positions of the table's order (the places without an Order).
  int32_t OrderCount() const;
  // The order of `entries`, an own index whose keys Index holds: none when its positions are
  // the places, otherwise Order and PositionOfPlace; a key given twice counts once.
  void SetOrder(std::span<const TKeyValue<int32_t, int32_t>> entries);
  // The position of the record at `place` in the table's order; false for a place the order
  // lacks.
  bool PositionOf(int32_t place, int32_t& position) const;
  // Forgets the cached record of `key` and empties the slot at `pos` (when it exists).
  void DropRecord(int32_t key, int32_t pos);
  // Caches the record of `key` (replacing the one cached before) and puts it into the slot at
  // `pos` (a slot position). `values` hold a text per field, the key's at `key_pos`.
  void Place(int32_t pos, int32_t key, int32_t checksum, std::span<const std::string> values,
             size_t key_pos);
  // The record in the slot at `pos` (a slot position), or none.
  std::optional<TRecordStore::TRecord> SlotRecord(int32_t pos) const;

 private:
  // Gives the cache's released space back when it outweighs the records.
  void TakeBackSpace();
};

// The keys a data request asked for, each once: the reader takes a record only for a key asked
// and not yet answered, so that a corrupted key cannot put a record's values under another
// record's key.
class TAskedKeys {
 public:
  enum class TTake { First, NotAsked, Again };

  explicit TAskedKeys(std::span<const int32_t> keys);
  TTake Take(int32_t key);
  // The key of the record that was refused, once one was.
  std::optional<int32_t> Refused;

 private:
  std::unordered_map<int32_t, bool> FTaken;
};

enum class TBinDataMode {
  // The answer of the whole-table request: it defines the field list, the record index and
  // the slots, which must be empty before.
  WholeTable,
  // Records for keys of the existing index, whose names must repeat the field list.
  ByKey,
  // Records whose places come later (their index follows them): each is cached under its
  // key, the slot that held the key's record before emptied, and its key listed (HeldKeys).
  // The names must repeat the field list.
  Held,
};

// Reads the block of binary record data (doc/record_data.md) into `records` and gives the
// number of records read. Failures, which keep the records read before them in place, are
// EServerAnswerError but where said otherwise:
// - by-key mode: a name count other than the field count, or a name other than the field's
//   at its position (Latin letter case ignored): "TRemoteTable.ParseFetchBinData:
//   Полученное количество полей ..." and "... Очередность полеченных полей, не
//   соответствует описанию idx: ..."; a key not in the index: "... получена запись с
//   ключом <key>, которого нет в индексе таблицы";
// - no name equal to the key field: "TRemoteTable.ParseFetchBinData: не найдено поле
//   \"<key field>\"";
// - an unknown type code: "неизвестно как сохранить данные типа: <code>";
// - a key value that is no integer: EConvertError;
// - a length, name text or value running past the end of the block: the message names the
//   offset; nothing is read past the end;
// - whole-table mode: more names than records.MaxFields: EMorvexError saying so.
// With `asked` (by-key mode), a record whose key was not asked for, or was answered already,
// ends the reading before it is placed: its key goes into asked->Refused. A key answered twice
// also drops the record placed for it first, as either of the two may be the one whose key
// was changed.
int32_t ParseFetchBinData(TRemoteRecords& records, std::string_view block, TBinDataMode mode,
                          TAskedKeys* asked = nullptr);

// The entries of index bytes (morvex/record_data.h), key and checksum, in the server's
// order: keys with checksums, or keys alone with every checksum 0. Trailing bytes that do not
// fill an entry are ignored; no bytes at all are no entries.
std::vector<TKeyValue<int32_t, int32_t>> ReadIndexBytes(std::string_view bytes);

// ParseFetchBinData of a block whose bytes come in pieces: each piece reads the records it
// completes, so that an answer is read as it arrives. Failures are those of
// ParseFetchBinData, at the piece that brings them (offsets counted from the block's start);
// a record refused by `asked` ends the reading, the later pieces ignored.
class TBinDataReader {
 public:
  TBinDataReader(TRemoteRecords& records, TBinDataMode mode, TAskedKeys* asked = nullptr);
  ~TBinDataReader();
  TBinDataReader(const TBinDataReader&) = delete;
  TBinDataReader& operator=(const TBinDataReader&) = delete;

  void Feed(std::string_view bytes);
  // The block's end: a record or the names cut short fail (a single byte left is ignored).
  // Gives the number of records read; a whole table gets its record count.
  int32_t Finish();
  // Held mode: the keys of the records read, in order.
  std::vector<int32_t> HeldKeys;

 private:
  struct TState;
  // Reads the names and the complete records at the start of `bytes` (at the end, `last`: all
  // of them, failing on a cut one); gives the bytes read.
  size_t Read(std::string_view bytes, bool last);
  void ReadNames(std::string_view text);
  // The record of `bytes`, which begin at `offset` of the block.
  void ReadRecord(std::string_view bytes, size_t offset);

  TRemoteRecords& FRecords;
  const TBinDataMode FMode;
  TAskedKeys* FAsked;
  std::unique_ptr<TState> FState;
  std::string FHeld;   // bytes of a record not yet whole
  size_t FOffset = 0;  // of FHeld's first byte in the block
  bool FHeader = false;
  bool FStopped = false;
  int32_t FCount = 0;
  int32_t FNext = 0;
};

}  // namespace morvex
