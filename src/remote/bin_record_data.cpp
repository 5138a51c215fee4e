// The readers of binary record data (a header with the field names, then the records, each a
// run of typed values) and of index bytes (morvex/record_data.h, doc/record_data.md).
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "foundation/little_endian.h"
#include "foundation/text_splitters.h"
#include "morvex/numbers.h"
#include "morvex/record_data.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "remote/remote_records.h"

MX_UNIT("URemoteTable");

namespace morvex {

namespace {

using record_data::kLengthSize;
using record_data::TValueCode;

// Reads the block front to back; a read that would pass its end fails instead.
class TBlockReader {
 public:
  // `base`: the offset of the bytes in the block, for the messages.
  explicit TBlockReader(std::string_view block, size_t base = 0) : FBlock(block), FBase(base) {}

  size_t Offset() const { return FPos; }
  size_t Left() const { return FBlock.size() - FPos; }
  uint32_t U32() { return LoadLE32(Take(4).data()); }
  int64_t I64() {
    const char* p = Take(8).data();
    return static_cast<int64_t>(uint64_t{LoadLE32(p)} | uint64_t{LoadLE32(p + 4)} << 32);
  }
  std::string_view Take(size_t n) {
    if (n > Left())
      throw EServerAnswerError(RemoteTableMessage(
          ".ParseFetchBinData: ",
          Format(u8"данные обрываются на смещении %d: нужно %d байт, осталось %d"_w,
                 {static_cast<long long>(FBase + FPos), static_cast<long long>(n),
                  static_cast<long long>(Left())})));
    std::string_view bytes = FBlock.substr(FPos, n);
    FPos += n;
    return bytes;
  }

 private:
  std::string_view FBlock;
  size_t FBase;
  size_t FPos = 0;
};

// The size of the record at the start of `bytes` with `values` values, or 0 while its bytes
// have not all come. A value of an unknown type code ends the walk: reading it fails.
size_t RecordSize(std::string_view bytes, size_t values) {
  size_t at = 0;
  for (size_t i = 0; i < values; ++i) {
    if (bytes.size() - at < kLengthSize) return 0;
    const uint32_t code = LoadLE32(bytes.data() + at);
    at += kLengthSize;
    size_t payload;
    if (code == static_cast<uint32_t>(TValueCode::Text)) {
      if (bytes.size() - at < kLengthSize) return 0;
      payload = kLengthSize + size_t{LoadLE32(bytes.data() + at)};
    } else if (!record_data::FixedPayloadSize(code, payload)) {
      return at;
    }
    if (bytes.size() - at < payload) return 0;
    at += payload;
  }
  return at;
}

// The value at the reader turned into its stored text; gives the kind its type code tells
// (none for a null).
std::optional<TFieldKind> ReadValue(TBlockReader& reader, std::string& text) {
  const uint32_t code = reader.U32();
  switch (static_cast<TValueCode>(code)) {
    case TValueCode::Null:
      text.clear();
      return std::nullopt;
    case TValueCode::SmallInt:
    case TValueCode::Integer:
    case TValueCode::Byte:
      if (!SetOutValue(static_cast<int32_t>(reader.U32()), vtString, &text)) text.clear();
      return TFieldKind::Integer;
    case TValueCode::Single: {
      const uint32_t bits = reader.U32();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      if (!SetOutValue(value, vtString, &text)) text.clear();
      return TFieldKind::Text;
    }
    case TValueCode::Currency:
      if (!SetOutValue(TCurrency::FromRaw(reader.I64()), vtString, &text)) text.clear();
      return TFieldKind::Decimal;
    case TValueCode::Text:
      text.assign(reader.Take(reader.U32()));
      return TFieldKind::Text;
  }
  throw EServerAnswerError(std::string(u8"неизвестно как сохранить данные типа: "_w) +
                           std::to_string(static_cast<int32_t>(code)));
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

// The state of one block as its bytes come: the names once read, the new keys of a whole table.
struct TBinDataReader::TState {
  std::vector<std::string> Names;
  int32_t KeyPos = -1;
  int32_t CrcPos = -1;
  std::optional<TPendingKeys> Pending;
  // The texts of one record, their buffers kept from record to record.
  std::vector<std::string> Values;
};

TBinDataReader::TBinDataReader(TRemoteRecords& records, TBinDataMode mode, TAskedKeys* asked)
    : FRecords(records), FMode(mode), FAsked(asked), FState(std::make_unique<TState>()) {
  MX_ASSERT(mode == TBinDataMode::Held || (records.Index && records.Slots));
  if (mode == TBinDataMode::WholeTable) FState->Pending.emplace(*records.Index);
}

TBinDataReader::~TBinDataReader() = default;

void TBinDataReader::Feed(std::string_view bytes) {
  if (FStopped) return;
  if (FHeld.empty()) {
    const size_t used = Read(bytes, false);
    FHeld.assign(bytes.substr(used));
    FOffset += used;
    return;
  }
  FHeld.append(bytes);
  const size_t used = Read(FHeld, false);
  FHeld.erase(0, used);
  FOffset += used;
}

int32_t TBinDataReader::Finish() {
  if (!FStopped) Read(FHeld, true);
  FHeld.clear();
  if (FMode == TBinDataMode::WholeTable) {
    FState->Pending.reset();
    FRecords.RecordCount = static_cast<int32_t>(FRecords.Slots->size());
  }
  return FCount;
}

size_t TBinDataReader::Read(std::string_view bytes, bool last) {
  size_t at = 0;
  if (!FHeader) {
    // Until the names have come whole; at the end, the reader names what is missing.
    if (!last &&
        (bytes.size() < kLengthSize || bytes.size() - kLengthSize < LoadLE32(bytes.data())))
      return 0;
    TBlockReader reader(bytes, FOffset);
    ReadNames(reader.Take(reader.U32()));
    at = reader.Offset();
    FHeader = true;
  }
  const size_t values = FState->Names.size();
  while (!FStopped && bytes.size() - at >= 2) {
    size_t size = RecordSize(bytes.substr(at), values);
    if (size == 0) {
      if (!last) break;
      size = bytes.size() - at;  // the reader fails where the bytes end
    }
    ReadRecord(bytes.substr(at, size), FOffset + at);
    at += size;
  }
  return at;
}

void TBinDataReader::ReadNames(std::string_view text) {
  TRemoteRecords& records = FRecords;
  const bool whole = FMode == TBinDataMode::WholeTable;
  std::vector<std::string>& names = FState->Names;
  names = SplitCommaText(text);
  if (whole && names.size() > records.MaxFields)
    throw EMorvexError(TooManyFieldsMessage(".ParseFetchBinData", "GetAll", records.MaxFields));
  const int32_t field_count = static_cast<int32_t>(records.FieldNames.size());
  if (!whole && static_cast<int32_t>(names.size()) != field_count)
    throw EServerAnswerError(RemoteTableMessage(
        ".ParseFetchBinData: ",
        Format(u8"Полученное количество полей \"%d\" не соответствует описанию полей \"%d\""_w,
               {names.size(), field_count})));
  for (size_t i = 0; i < names.size(); ++i) {
    if (whole) {
      records.FieldNames.push_back(names[i]);
    } else if (!SameAsciiText(names[i], records.FieldNames[i])) {
      throw EServerAnswerError(RemoteTableMessage(
          ".ParseFetchBinData: ",
          std::string(u8"Очередность полеченных полей, не соответствует описанию idx: "_w) +
              std::to_string(i) + "; FetchFieldName: \"" + names[i] + "\" DefFieldName: \"" +
              records.FieldNames[i] + "\""));
    }
    if (SameAsciiText(names[i], records.KeyFieldName)) FState->KeyPos = static_cast<int32_t>(i);
    if (SameAsciiText(names[i], record_data::kChecksumField))
      FState->CrcPos = static_cast<int32_t>(i);
  }
  if (FState->KeyPos < 0)
    throw EServerAnswerError(RemoteTableMessage(
        ".ParseFetchBinData: ", Format(u8"не найдено поле \"%s\""_w, {records.KeyFieldName})));
  records.Kinds.resize(records.FieldNames.size());
  FState->Values.resize(names.size());
}

void TBinDataReader::ReadRecord(std::string_view bytes, size_t offset) {
  TBlockReader reader(bytes, offset);
  TRemoteRecords& records = FRecords;
  TState& state = *FState;
  int32_t key = 0;
  int32_t checksum = 0;
  for (size_t i = 0; i < state.Names.size(); ++i) {
    std::string& text = state.Values[i];
    const std::optional<TFieldKind> kind = ReadValue(reader, text);
    if (!records.Kinds[i]) records.Kinds[i] = kind;
    if (static_cast<int32_t>(i) == state.KeyPos) key = StrToInt(text);
    if (static_cast<int32_t>(i) == state.CrcPos) checksum = ChecksumOf(text);
  }
  const size_t key_pos = static_cast<size_t>(state.KeyPos);
  if (FAsked) {
    const TAskedKeys::TTake take = FAsked->Take(key);
    if (take != TAskedKeys::TTake::First) {
      int32_t at = -1;
      if (take == TAskedKeys::TTake::Again && records.Index && records.Index->Find(key, at))
        records.DropRecord(key, at);
      else if (take == TAskedKeys::TTake::Again)
        records.Cache.Erase(key);
      FAsked->Refused = key;
      FStopped = true;
      return;
    }
  }
  int32_t pos;
  if (FMode == TBinDataMode::Held) {
    // Cached under its key; the slot that held the record of the key before is emptied, as
    // that record goes.
    if (records.Index && records.Slots && records.Index->Find(key, pos) &&
        static_cast<size_t>(pos) < records.Slots->size())
      records.DropRecord(key, pos);
    records.Cache.Put(key, checksum, state.Values, key_pos);
    HeldKeys.push_back(key);
    ++FCount;
    return;
  }
  TRecordIndex& index = *records.Index;
  if (FMode == TBinDataMode::ByKey) {
    // Records mostly come in the index's order: the position after the last one is tried
    // before the search.
    pos = FNext;
    if ((pos >= index.Count() || index[pos].Key != key) && !index.Find(key, pos))
      throw EServerAnswerError(RemoteTableMessage(
          ".ParseFetchBinData: ",
          Format(u8"получена запись с ключом %d, которого нет в индексе таблицы"_w, {key})));
    FNext = pos + 1;
  } else if ((pos = state.Pending->PositionOf(key)) >= 0) {
    // A key the block gave before: its record and checksum are replaced in place.
    state.Pending->SetChecksum(key, checksum);
  } else {
    pos = static_cast<int32_t>(records.Slots->size());
    records.Slots->push_back(TRecordStore::kNone);
    state.Pending->Add(key, checksum, pos);
  }
  records.Place(pos, key, checksum, state.Values, key_pos);
  ++FCount;
}

std::vector<TKeyValue<int32_t, int32_t>> ReadIndexBytes(std::string_view bytes) {
  using namespace record_data;
  std::vector<TKeyValue<int32_t, int32_t>> entries;
  if (bytes.empty()) return entries;
  const bool with_checksums = static_cast<uint8_t>(bytes[0]) != kIndexKeysOnly;
  const size_t width = kIndexKeySize + (with_checksums ? kIndexChecksumSize : 0);
  const size_t count = (bytes.size() - 1) / width;
  entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const char* p = bytes.data() + 1 + i * width;
    entries.push_back({static_cast<int32_t>(LoadLE32(p)),
                       with_checksums ? static_cast<int32_t>(LoadLE32(p + kIndexKeySize)) : 0});
  }
  return entries;
}

int32_t ParseFetchBinData(TRemoteRecords& records, std::string_view block, TBinDataMode mode,
                          TAskedKeys* asked) {
  TBinDataReader reader(records, mode, asked);
  reader.Feed(block);
  return reader.Finish();
}

}  // namespace morvex
