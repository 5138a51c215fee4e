// The reader of binary record data: a header with the field names, then the records, each a
// run of typed values (doc/remote_table.md).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "foundation/little_endian.h"
#include "limits/text_splitters.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "remote/remote_records.h"

MX_UNIT("URemoteTable");

namespace morvex {

namespace {

// Type codes of the values.
constexpr int32_t kNull = 1;
constexpr int32_t kSmallInt = 2;
constexpr int32_t kInteger = 3;
constexpr int32_t kSingle = 4;
constexpr int32_t kCurrency = 6;
constexpr int32_t kByte = 17;
constexpr int32_t kText = 256;

// Reads the block front to back; a read that would pass its end fails instead.
class TBlockReader {
 public:
  explicit TBlockReader(std::string_view block) : FBlock(block) {}

  size_t Offset() const { return FPos; }
  size_t Left() const { return FBlock.size() - FPos; }
  uint32_t U32() { return LoadLE32(Take(4).data()); }
  int64_t I64() {
    const char* p = Take(8).data();
    return static_cast<int64_t>(uint64_t{LoadLE32(p)} | uint64_t{LoadLE32(p + 4)} << 32);
  }
  std::string_view Take(size_t n) {
    if (n > Left())
      throw EMorvexError(RemoteTableMessage(
          ".ParseFetchBinData: ",
          Format(u8"данные обрываются на смещении %d: нужно %d байт, осталось %d"_w,
                 {static_cast<long long>(FPos), static_cast<long long>(n),
                  static_cast<long long>(Left())})));
    std::string_view bytes = FBlock.substr(FPos, n);
    FPos += n;
    return bytes;
  }

 private:
  std::string_view FBlock;
  size_t FPos = 0;
};

// The value at the reader turned into its stored text; gives the kind its type code tells
// (none for a null).
std::optional<TFieldKind> ReadValue(TBlockReader& reader, std::string& text) {
  const int32_t code = static_cast<int32_t>(reader.U32());
  switch (code) {
    case kNull:
      text.clear();
      return std::nullopt;
    case kSmallInt:
    case kInteger:
    case kByte:
      if (!SetOutValue(static_cast<int32_t>(reader.U32()), vtString, &text)) text.clear();
      return TFieldKind::Integer;
    case kSingle: {
      const uint32_t bits = reader.U32();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      if (!SetOutValue(value, vtString, &text)) text.clear();
      return TFieldKind::Text;
    }
    case kCurrency:
      if (!SetOutValue(TCurrency::FromRaw(reader.I64()), vtString, &text)) text.clear();
      return TFieldKind::Decimal;
    case kText:
      text.assign(reader.Take(reader.U32()));
      return TFieldKind::Text;
    default:
      MX_FAIL_ASSERT(std::string(u8"неизвестно как сохранить данные типа: "_w) +
                     std::to_string(code));
  }
}

// The checksum a "crc" text gives: the low 32 bits of a decimal 64-bit number, else 0.
int32_t ChecksumOf(std::string_view text) {
  int64_t v = 0;
  if (!TryStrToInt64(text, v)) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// The new keys of a whole-table block, put into the index as one run when the reading ends,
// whether it ends well or not.
class TPendingKeys {
 public:
  explicit TPendingKeys(TRecordIndex& index) : FIndex(index) {}
  ~TPendingKeys() { FIndex.PutAll(FKeys.begin(), FKeys.end()); }
  TPendingKeys(const TPendingKeys&) = delete;
  TPendingKeys& operator=(const TPendingKeys&) = delete;

  // The slot position of `key`: its index position, or the one this block gave it, or -1.
  int32_t PositionOf(int32_t key) const {
    int32_t pos;
    if (FIndex.Find(key, pos)) return pos;
    auto it = FPositions.find(key);
    return it == FPositions.end() ? -1 : it->second;
  }
  void Add(int32_t key, int32_t checksum, int32_t pos) {
    FKeys.push_back({key, checksum});
    FPositions.emplace(key, pos);
  }
  // Updates the checksum of a key met before.
  void SetChecksum(int32_t key, int32_t checksum) {
    int32_t pos;
    if (FIndex.Find(key, pos))
      FIndex.Put(key, checksum);
    else
      FKeys.push_back({key, checksum});
  }

 private:
  TRecordIndex& FIndex;
  std::vector<TKeyValue<int32_t, int32_t>> FKeys;
  std::unordered_map<int32_t, int32_t> FPositions;
};

}  // namespace

std::string TooManyFieldsMessage(std::string_view method, std::string_view request, size_t most) {
  return RemoteTableMessage(
      method, Format(u8": в ответе сервера на запрос %s больше %d полей; предел поднимает атрибут "
                     u8"max-fields элемента get-data"_w,
                     {request, static_cast<long long>(most)}));
}

void TRemoteRecords::ResetSlots() {
  LoadedBelow = 0;
  if (!Index) {
    Slots.reset();
    return;
  }
  Slots.emplace(static_cast<size_t>(Index->Count()), TRecordStore::kNone);
  RecordCount = OrderCount();
}

int32_t TRemoteRecords::OrderCount() const {
  if (Order) return static_cast<int32_t>(Order->size());
  return Index ? Index->Count() : 0;
}

void TRemoteRecords::SetOrder(std::span<const TKeyValue<int32_t, int32_t>> entries) {
  std::vector<int32_t> order, positions(static_cast<size_t>(Index->Count()), -1);
  order.reserve(entries.size());
  bool in_place = true;
  for (const auto& entry : entries) {
    int32_t place;
    MX_ASSERT(Index->Find(entry.Key, place));
    if (positions[place] >= 0) continue;
    positions[place] = static_cast<int32_t>(order.size());
    in_place = in_place && place == positions[place];
    order.push_back(place);
  }
  if (in_place && order.size() == positions.size()) {
    Order.reset();
    PositionOfPlace.clear();
    return;
  }
  Order = std::move(order);
  PositionOfPlace = std::move(positions);
}

bool TRemoteRecords::PositionOf(int32_t place, int32_t& position) const {
  if (Order) {
    if (place < 0 || static_cast<size_t>(place) >= PositionOfPlace.size() ||
        PositionOfPlace[place] < 0)
      return false;
    position = PositionOfPlace[place];
    return true;
  }
  if (place < 0 || place >= OrderCount()) return false;
  position = place;
  return true;
}

void TRemoteRecords::DropRecord(int32_t key, int32_t pos) {
  Cache.Erase(key);
  if (Slots && pos >= 0 && static_cast<size_t>(pos) < Slots->size()) {
    (*Slots)[pos] = TRecordStore::kNone;
    LoadedBelow = std::min(LoadedBelow, pos);
  }
  TakeBackSpace();
}

void TRemoteRecords::Place(int32_t pos, int32_t key, int32_t checksum,
                           std::span<const std::string> values, size_t key_pos) {
  MX_ASSERT(Slots && pos >= 0 && static_cast<size_t>(pos) < Slots->size());
  // The first record makes room for the index's records: reading them moves no handle. An
  // index only listed (its keys) takes no room.
  if (Cache.Size() == 0) Cache.Reserve(Slots->size());
  (*Slots)[pos] = Cache.Put(key, checksum, values, key_pos);
  TakeBackSpace();
}

std::optional<TRecordStore::TRecord> TRemoteRecords::SlotRecord(int32_t pos) const {
  if (!Slots || pos < 0 || static_cast<size_t>(pos) >= Slots->size() ||
      (*Slots)[pos] == TRecordStore::kNone)
    return std::nullopt;
  return Cache.At((*Slots)[pos]);
}

void TRemoteRecords::TakeBackSpace() {
  if (!Cache.Wasteful()) return;
  if (Slots)
    Cache.Compact(*Slots);
  else
    Cache.Compact({});
}

TAskedKeys::TAskedKeys(std::span<const int32_t> keys) {
  FTaken.reserve(keys.size());
  for (int32_t key : keys) FTaken.emplace(key, false);
}

TAskedKeys::TTake TAskedKeys::Take(int32_t key) {
  auto it = FTaken.find(key);
  if (it == FTaken.end()) return TTake::NotAsked;
  if (it->second) return TTake::Again;
  it->second = true;
  return TTake::First;
}

int32_t ParseFetchBinData(TRemoteRecords& records, std::string_view block, TBinDataMode mode,
                          TAskedKeys* asked) {
  const bool whole = mode == TBinDataMode::WholeTable;
  TBlockReader reader(block);
  const std::vector<std::string> names = SplitCommaText(reader.Take(reader.U32()));
  if (whole && names.size() > records.MaxFields)
    throw EMorvexError(TooManyFieldsMessage(".ParseFetchBinData", "GetAll", records.MaxFields));
  const int32_t field_count = static_cast<int32_t>(records.FieldNames.size());
  if (!whole && static_cast<int32_t>(names.size()) != field_count)
    MX_FAIL_ASSERT(RemoteTableMessage(
        ".ParseFetchBinData: ",
        Format(u8"Полученное количество полей \"%d\" не соответствует описанию полей \"%d\""_w,
               {names.size(), field_count})));

  int32_t key_pos = -1;
  int32_t crc_pos = -1;
  for (size_t i = 0; i < names.size(); ++i) {
    if (whole) {
      records.FieldNames.push_back(names[i]);
    } else if (!SameAsciiText(names[i], records.FieldNames[i])) {
      MX_FAIL_ASSERT(RemoteTableMessage(
          ".ParseFetchBinData: ",
          std::string(u8"Очередность полеченных полей, не соответствует описанию idx: "_w) +
              std::to_string(i) + "; FetchFieldName: \"" + names[i] + "\" DefFieldName: \"" +
              records.FieldNames[i] + "\""));
    }
    if (SameAsciiText(names[i], records.KeyFieldName)) key_pos = static_cast<int32_t>(i);
    if (SameAsciiText(names[i], "crc")) crc_pos = static_cast<int32_t>(i);
  }
  if (key_pos < 0)
    MX_FAIL_ASSERT(RemoteTableMessage(
        ".ParseFetchBinData: ", Format(u8"не найдено поле \"%s\""_w, {records.KeyFieldName})));
  records.Kinds.resize(records.FieldNames.size());

  MX_ASSERT(records.Index && records.Slots);
  TRecordIndex& index = *records.Index;
  std::optional<TPendingKeys> pending;
  if (whole) pending.emplace(index);

  // The texts of one record, their buffers kept from record to record.
  std::vector<std::string> values(names.size());
  int32_t count = 0;
  int32_t next = 0;
  while (reader.Left() >= 2) {
    int32_t key = 0;
    int32_t checksum = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string& text = values[i];
      const std::optional<TFieldKind> kind = ReadValue(reader, text);
      if (!records.Kinds[i]) records.Kinds[i] = kind;
      if (static_cast<int32_t>(i) == key_pos) key = StrToInt(text);
      if (static_cast<int32_t>(i) == crc_pos) checksum = ChecksumOf(text);
    }

    if (asked) {
      const TAskedKeys::TTake take = asked->Take(key);
      if (take != TAskedKeys::TTake::First) {
        int32_t at = -1;
        if (take == TAskedKeys::TTake::Again && index.Find(key, at)) records.DropRecord(key, at);
        asked->Refused = key;
        break;
      }
    }
    int32_t pos;
    if (!whole) {
      // Records mostly come in the index's order: the position after the last one is tried
      // before the search.
      pos = next;
      if (pos >= index.Count() || index[pos].Key != key) MX_ASSERT(index.Find(key, pos));
      next = pos + 1;
    } else if ((pos = pending->PositionOf(key)) >= 0) {
      // A key the block gave before: its record and checksum are replaced in place.
      pending->SetChecksum(key, checksum);
    } else {
      pos = static_cast<int32_t>(records.Slots->size());
      records.Slots->push_back(TRecordStore::kNone);
      pending->Add(key, checksum, pos);
    }
    records.Place(pos, key, checksum, values, static_cast<size_t>(key_pos));
    ++count;
  }
  if (whole) records.RecordCount = static_cast<int32_t>(records.Slots->size());
  return count;
}

}  // namespace morvex
