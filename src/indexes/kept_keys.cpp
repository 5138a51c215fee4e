// The kept file of an integer index: reading and checking it, building it from the records,
// and the changes of posts. Every length and offset read from the file is checked against the
// mapping, in 64-bit arithmetic, before it is used; the layout is doc/key_index_format.md.
#include "indexes/kept_keys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <numeric>
#include <set>
#include <thread>

#include "foundation/file_open.h"
#include "foundation/file_replace.h"
#include "foundation/little_endian.h"
#include "foundation/plain_numbers.h"
#include "foundation/stable_sort.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"

namespace morvex {

namespace {

constexpr char kMagic[8] = {'M', 'X', 'K', 'E', 'Y', 'I', 'D', 'X'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kIntegerKeys = 1;
// The fixed part of the header and where its fields lie.
constexpr int64_t kFixedSize = 96;
constexpr int kVersionAt = 8, kKindAt = 12, kSizeAt = 16, kSecondsAt = 24, kNanosAt = 32,
              kChangeNanosAt = 36, kChangeSecondsAt = 40, kReadSecondsAt = 48, kReadNanosAt = 56,
              kCountAt = 60, kRecordLengthAt = 64, kFieldOffsetAt = 68, kFieldWidthAt = 72,
              kHeaderLengthAt = 76, kEntriesAt = 80, kChangesAt = 84, kFlagsAt = 88, kCrcAt = 92;
constexpr int64_t kKeySize = 8, kOrdSize = 4, kChangeSize = 16;
// The dBASE header proper, in front of the field descriptors: its record count and date change
// with the data, the descriptors only with the layout.
constexpr size_t kDbfHeaderSize = 32;
constexpr uint32_t kAdded = 1, kRemoved = 2;
constexpr int32_t kNanosPerSecond = 1'000'000'000;
// A file holding more changes than this (or a sixteenth of its entries) is written anew.
constexpr int64_t kMaxChanges = 4096;
// How long the building waits for the clock to pass the data file's modification time.
constexpr auto kSettleWait = std::chrono::milliseconds(20);

int64_t Load64(const char* p) { return static_cast<int64_t>(LoadLE64(p)); }
int32_t Load32(const char* p) { return static_cast<int32_t>(LoadLE32(p)); }

// The offset of the keys: the header and the data file's header, rounded up to 8 bytes.
int64_t KeysOffset(int64_t header_length) { return (kFixedSize + header_length + 7) / 8 * 8; }

struct TTime {
  int64_t Seconds = 0;
  int32_t Nanoseconds = 0;
  friend auto operator<=>(const TTime&, const TTime&) = default;
};

// The clock that file times are taken from: the coarse real-time clock, which a change made
// after reading it never dates earlier than what it read.
TTime CoarseNow() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return {ts.tv_sec, static_cast<int32_t>(ts.tv_nsec)};
}

TTime ModificationTime(const TKeptKeys::TStamp& s) { return {s.Seconds, s.Nanoseconds}; }
TTime ReadTime(const TKeptKeys::TStamp& s) { return {s.ReadSeconds, s.ReadNanoseconds}; }
void SetReadTime(TKeptKeys::TStamp& s, TTime t) {
  s.ReadSeconds = t.Seconds;
  s.ReadNanoseconds = t.Nanoseconds;
}

// Waits, briefly, until the clock has passed the data file's modification time, and gives the
// clock then: keys read afterwards are those of the file for as long as its time stays the same.
TTime SettledNow(const TKeptKeys::TStamp& s) {
  const auto give_up = std::chrono::steady_clock::now() + kSettleWait;
  TTime now = CoarseNow();
  while (!(ModificationTime(s) < now) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    now = CoarseNow();
  }
  return now;
}

// The data file's stamp as it is now, with the records' count and header of the mapping;
// false when the file cannot be examined.
bool StampNow(const TKeptSource& source, TKeptKeys::TStamp& stamp) {
  struct stat st;
  if (::stat(Win1251ToUtf8(source.DataFile).c_str(), &st) != 0) return false;
  const TDbfRecords& r = *source.Records;
  stamp.Size = st.st_size;
  stamp.Seconds = st.st_mtim.tv_sec;
  stamp.Nanoseconds = static_cast<int32_t>(st.st_mtim.tv_nsec);
  stamp.ChangeSeconds = st.st_ctim.tv_sec;
  stamp.ChangeNanoseconds = static_cast<int32_t>(st.st_ctim.tv_nsec);
  stamp.Count = r.Count;
  stamp.RecordLength = r.Length;
  stamp.FieldOffset = source.Place.Offset;
  stamp.FieldWidth = source.Place.Length;
  stamp.Header.assign(r.Header);
  return true;
}

// Whether two stamps name the same data (the times of reading aside).
bool SameData(const TKeptKeys::TStamp& a, const TKeptKeys::TStamp& b) {
  return a.Size == b.Size && a.Seconds == b.Seconds && a.Nanoseconds == b.Nanoseconds &&
         a.ChangeSeconds == b.ChangeSeconds && a.ChangeNanoseconds == b.ChangeNanoseconds &&
         a.Count == b.Count && a.RecordLength == b.RecordLength && a.FieldOffset == b.FieldOffset &&
         a.FieldWidth == b.FieldWidth && a.Header == b.Header;
}

// The exclusive lock of the data file that posts take, tried without waiting: while it is held
// no post of this library writes the file.
class TDataFileLock {
 public:
  explicit TDataFileLock(const std::string& data_file)
      : FFd(::open(Win1251ToUtf8(data_file).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
    FHeld = FFd.Get() >= 0 && ::flock(FFd.Get(), LOCK_EX | LOCK_NB) == 0;
  }
  bool Held() const { return FHeld; }

 private:
  TFileDescriptor FFd;  // closing it drops the lock
  bool FHeld = false;
};

// A record's key where it lies; false for a field that holds no plain integer.
bool RecordKey(const TKeptSource& source, int32_t ord, int64_t& key) {
  const TDbfRecords& r = *source.Records;
  const char* field = r.First + int64_t{ord} * r.Length + source.Place.Offset;
  return TryReadPlainInt64(std::string_view(field, static_cast<size_t>(source.Place.Length)), key);
}

// Logged when a record's key keeps the index out of its file.
void LogKeyNotPlain(const TKeptSource& source, int32_t ord, const std::string& file) {
  LogMsgFmt(kLogFailure,
            u8"Ключ поля \"%s\" записи %d не является целым числом: индекс не хранится в "
            u8"файле \"%s\""_w,
            {source.FieldName, ord, file});
}

// The field descriptors of a data file's header.
std::string_view Descriptors(std::string_view header) {
  return header.substr(std::min(header.size(), kDbfHeaderSize));
}

// A pair's share of the sum that compares the keys held with the records' (Verify).
uint64_t PairHash(int64_t key, int32_t ord) {
  uint64_t x = static_cast<uint64_t>(key) +
               0x9E3779B97F4A7C15ull * (uint64_t{static_cast<uint32_t>(ord)} + 1);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint32_t Crc(uint32_t crc, const char* bytes, size_t n) {
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes), static_cast<uInt>(n)));
}

void PutChange(char* p, const TKeptKeys::TPair& pair, uint32_t kind) {
  StoreLE64(p, static_cast<uint64_t>(pair.Key));
  StoreLE32(p + 8, static_cast<uint32_t>(pair.Ord));
  StoreLE32(p + 12, kind);
}

}  // namespace

TKeptKeys::TKeptKeys(std::string file_name) : FFileName(std::move(file_name)) {}

TKeptKeys::~TKeptKeys() = default;

void TKeptKeys::Clear() {
  FHolds = false;
  FStampValid = false;
  FSettled = false;
  FCurrentBeforePost = false;
  FMap.reset();
  FImage = {};
  FKeys = FOrds = nullptr;
  FCount = 0;
  FAdded = {};
  FRemoved = {};
  FChangeCount = 0;
  FChangesCrc = 0;
  FFileSize = 0;
}

// --- The pairs held -------------------------------------------------------------------------

int64_t TKeptKeys::BaseKey(int32_t i) const { return Load64(FKeys + kKeySize * i); }
int32_t TKeptKeys::BaseOrd(int32_t i) const { return Load32(FOrds + kOrdSize * i); }

std::pair<int32_t, int32_t> TKeptKeys::BaseRange(int64_t key) const {
  int32_t lo = 0, hi = FCount;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (BaseKey(mid) < key)
      lo = mid + 1;
    else
      hi = mid;
  }
  int32_t end = lo;
  while (end < FCount && BaseKey(end) == key) ++end;
  return {lo, end};
}

bool TKeptKeys::Holds(const std::vector<TPair>& pairs, const TPair& pair) const {
  return std::binary_search(pairs.begin(), pairs.end(), pair);
}

bool TKeptKeys::BaseHolds(const TPair& pair) const {
  const auto [first, end] = BaseRange(pair.Key);
  for (int32_t i = first; i < end; ++i)
    if (BaseOrd(i) == pair.Ord) return !Holds(FRemoved, pair);
  return false;
}

bool TKeptKeys::AddPair(const TPair& pair) {
  if (auto it = std::lower_bound(FRemoved.begin(), FRemoved.end(), pair);
      it != FRemoved.end() && *it == pair) {
    FRemoved.erase(it);
    return true;
  }
  auto it = std::lower_bound(FAdded.begin(), FAdded.end(), pair);
  if ((it != FAdded.end() && *it == pair) || BaseHolds(pair)) return false;
  FAdded.insert(it, pair);
  return true;
}

bool TKeptKeys::RemovePair(const TPair& pair) {
  if (auto it = std::lower_bound(FAdded.begin(), FAdded.end(), pair);
      it != FAdded.end() && *it == pair) {
    FAdded.erase(it);
    return true;
  }
  if (!BaseHolds(pair)) return false;
  FRemoved.insert(std::lower_bound(FRemoved.begin(), FRemoved.end(), pair), pair);
  return true;
}

std::vector<int32_t> TKeptKeys::RecordsOf(int64_t key) const {
  std::vector<int32_t> ords;
  if (!FHolds) return ords;
  // An ordinal that no record of the table has is passed over: the entries are not all read
  // when the file is opened.
  const int32_t limit = std::min(FSource.Records ? FSource.Records->Count : 0, kMaxOrdinal + 1);
  const auto [first, end] = BaseRange(key);
  for (int32_t i = first; i < end; ++i) {
    const int32_t ord = BaseOrd(i);
    if (ord >= 0 && ord < limit && !Holds(FRemoved, {key, ord})) ords.push_back(ord);
  }
  for (auto it = std::lower_bound(FAdded.begin(), FAdded.end(), TPair{key, INT32_MIN});
       it != FAdded.end() && it->Key == key; ++it)
    if (it->Ord >= 0 && it->Ord < limit) ords.push_back(it->Ord);
  return ords;
}

TRecId TKeptKeys::RecordOf(int32_t ord) const { return MakeCompoundId(FSource.Level, ord); }

// --- Keeping the keys -----------------------------------------------------------------------

bool TKeptKeys::Keep(const TKeptSource& source) {
  FSource = source;
  TStamp now;
  if (!StampNow(source, now)) {
    Clear();
    return Build(source, false);
  }
  if (FHolds && FStampValid && SameData(FStamp, now) && (FSettled || Verify(source))) return true;

  Clear();
  std::string why;
  switch (OpenFile(source, now, why)) {
    case TFileState::Used:
      if (FSettled || Verify(source)) {
        if (DebugTrace())
          LogMsgFmt(kLogInfo, u8"Индекс поля \"%s\" прочитан из файла \"%s\""_w,
                    {source.FieldName, FFileName});
        return true;
      }
      Clear();
      return Build(source, true);
    case TFileState::Missing:
    case TFileState::Stale:
      return Build(source, true);
    case TFileState::Broken:
      LogMsgFmt(kLogFailure, u8"Файл индекса \"%s\" не годится (%s): индекс строится заново"_w,
                {FFileName, why});
      return Build(source, true);
    case TFileState::NotOurs:
      LogMsgFmt(kLogFailure,
                u8"Файл \"%s\" не является файлом индекса (%s): индекс хранится только в "
                u8"памяти"_w,
                {FFileName, why});
      return Build(source, false);
  }
  return false;
}

TKeptKeys::TFileState TKeptKeys::OpenFile(const TKeptSource& source, const TStamp& now,
                                          std::string& why) {
  struct stat st, data;
  const std::string path = Win1251ToUtf8(FFileName);
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return TFileState::Missing;
    why = SysErrorMessage(errno);
    return TFileState::NotOurs;
  }
  if (::stat(Win1251ToUtf8(source.DataFile).c_str(), &data) == 0 && st.st_dev == data.st_dev &&
      st.st_ino == data.st_ino) {
    why = u8"это файл данных"_w;
    return TFileState::NotOurs;
  }
  std::unique_ptr<TFileMapView> map;
  try {
    map = std::make_unique<TFileMapView>(FFileName);
  } catch (const EMorvexError& e) {
    why = e.Message();
    return TFileState::NotOurs;
  }
  const int64_t size = map->Size();
  if (size == 0) {
    why = u8"файл пуст"_w;
    return TFileState::Broken;
  }
  if (!map->CanAccess(0, sizeof kMagic) ||
      std::memcmp(map->Access(0, sizeof kMagic), kMagic, sizeof kMagic) != 0) {
    why = u8"нет подписи файла индекса"_w;
    return TFileState::NotOurs;
  }
  auto broken = [&](std::string_view text) {
    why = text;
    return TFileState::Broken;
  };
  if (!map->CanAccess(0, kFixedSize)) return broken(u8"заголовок обрезан"_w);
  const char* h = map->Access(0, kFixedSize);
  if (LoadLE32(h + kVersionAt) != kVersion)
    return broken(Format(u8"версия %d"_w, {static_cast<long long>(LoadLE32(h + kVersionAt))}));
  if (LoadLE32(h + kKindAt) != kIntegerKeys)
    return broken(Format(u8"вид ключей %d"_w, {static_cast<long long>(LoadLE32(h + kKindAt))}));
  TStamp stamp;
  stamp.Size = Load64(h + kSizeAt);
  stamp.Seconds = Load64(h + kSecondsAt);
  stamp.Nanoseconds = Load32(h + kNanosAt);
  stamp.ChangeSeconds = Load64(h + kChangeSecondsAt);
  stamp.ChangeNanoseconds = Load32(h + kChangeNanosAt);
  stamp.ReadSeconds = Load64(h + kReadSecondsAt);
  stamp.ReadNanoseconds = Load32(h + kReadNanosAt);
  stamp.Count = Load32(h + kCountAt);
  stamp.RecordLength = Load32(h + kRecordLengthAt);
  stamp.FieldOffset = Load32(h + kFieldOffsetAt);
  stamp.FieldWidth = Load32(h + kFieldWidthAt);
  const int64_t header_length = LoadLE32(h + kHeaderLengthAt);
  const int64_t entries = LoadLE32(h + kEntriesAt);
  const int64_t changes = LoadLE32(h + kChangesAt);
  if (LoadLE32(h + kFlagsAt) != 0) return broken(u8"неизвестные флаги"_w);
  auto nanoseconds = [](int32_t n) { return n >= 0 && n < kNanosPerSecond; };
  if (!nanoseconds(stamp.Nanoseconds) || !nanoseconds(stamp.ChangeNanoseconds) ||
      !nanoseconds(stamp.ReadNanoseconds) || stamp.Count < 0 ||
      header_length > std::numeric_limits<uint16_t>::max() ||
      entries > std::numeric_limits<int32_t>::max() ||
      changes > std::numeric_limits<int32_t>::max())
    return broken(u8"неверные поля заголовка"_w);
  const int64_t keys_at = KeysOffset(header_length);
  const int64_t changes_at = keys_at + (kKeySize + kOrdSize) * entries;
  if (size != changes_at + kChangeSize * changes)
    return broken(Format(u8"размер %d байт вместо %d"_w,
                         {size, static_cast<long long>(changes_at + kChangeSize * changes)}));
  stamp.Header.assign(map->Access(kFixedSize, header_length), static_cast<size_t>(header_length));
  uint32_t crc = Crc(Crc(0, nullptr, 0), h, kCrcAt);
  crc = Crc(crc, stamp.Header.data(), stamp.Header.size());
  const char* change = map->Access(changes_at, kChangeSize * changes);
  const uint32_t changes_crc = Crc(Crc(0, nullptr, 0), change, kChangeSize * changes);
  if (static_cast<uint32_t>(crc32_combine(crc, changes_crc, kChangeSize * changes)) !=
      LoadLE32(h + kCrcAt))
    return broken(u8"контрольная сумма не сходится"_w);

  // Another record layout, key field or set of fields: the file of other data. The same layout
  // with another size, time or count: the data changed since.
  if (stamp.RecordLength != now.RecordLength || stamp.FieldOffset != now.FieldOffset ||
      stamp.FieldWidth != now.FieldWidth || Descriptors(stamp.Header) != Descriptors(now.Header))
    return broken(u8"он составлен для других данных"_w);
  if (!SameData(stamp, now) || changes > std::max(kMaxChanges, entries / 16))
    return TFileState::Stale;

  FStamp = std::move(stamp);
  FCount = static_cast<int32_t>(entries);
  FKeys = map->Access(keys_at, kKeySize * entries);
  FOrds = map->Access(keys_at + kKeySize * entries, kOrdSize * entries);
  // The changes in the order made, each of which must change what the pairs before it hold.
  std::set<TPair> added, removed;
  for (int64_t k = 0; k < changes; ++k, change += kChangeSize) {
    const TPair pair{Load64(change), Load32(change + 8)};
    const uint32_t kind = LoadLE32(change + 12);
    if (pair.Ord < 0 || pair.Ord >= FStamp.Count || (kind != kAdded && kind != kRemoved))
      return broken(Format(u8"изменение %d"_w, {static_cast<long long>(k)}));
    bool changed;
    if (kind == kAdded) {
      changed = removed.erase(pair) > 0 ||
                (!added.contains(pair) && !BaseHolds(pair) && added.insert(pair).second);
    } else {
      changed = added.erase(pair) > 0 ||
                (!removed.contains(pair) && BaseHolds(pair) && removed.insert(pair).second);
    }
    if (!changed) return broken(Format(u8"изменение %d"_w, {static_cast<long long>(k)}));
  }
  if (entries + static_cast<int64_t>(added.size()) - static_cast<int64_t>(removed.size()) !=
      FStamp.Count)
    return broken(u8"число ключей не равно числу записей"_w);
  FAdded.assign(added.begin(), added.end());
  FRemoved.assign(removed.begin(), removed.end());
  FChangeCount = changes;
  FChangesCrc = changes_crc;
  FFileSize = size;
  FMap = std::move(map);
  FHolds = FStampValid = true;
  FSettled = ModificationTime(FStamp) < ReadTime(FStamp);
  return TFileState::Used;
}

bool TKeptKeys::Build(const TKeptSource& source, bool write) {
  Clear();
  const TDbfRecords& r = *source.Records;
  if (r.Count > r.Mapped) return false;  // a mapping that lacks records the table counts
  // Under the lock from the stamp to the rename, so that no post of this library comes
  // between the keys read and the file written.
  TDataFileLock lock(source.DataFile);
  TStamp stamp;
  const bool stamped = StampNow(source, stamp);
  const TTime read_at = stamped ? SettledNow(stamp) : CoarseNow();
  SetReadTime(stamp, read_at);

  const int32_t count = r.Count;
  std::vector<int64_t> keys(static_cast<size_t>(count));
  bool sorted = true;
  for (int32_t ord = 0; ord < count; ++ord) {
    if (!RecordKey(source, ord, keys[ord])) {
      LogKeyNotPlain(source, ord, FFileName);
      return false;
    }
    sorted = sorted && (ord == 0 || keys[ord - 1] <= keys[ord]);
  }
  // The records in key order, equal keys in record order.
  std::vector<uint32_t> order;
  if (!sorted) {
    order.resize(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0u);
    SortStably(
        order, [&](uint32_t i) { return static_cast<uint64_t>(keys[i]) ^ (uint64_t{1} << 63); },
        [] {});
  }
  FStamp = std::move(stamp);
  FCount = count;
  const int64_t keys_at = KeysOffset(static_cast<int64_t>(FStamp.Header.size()));
  FImage.assign(static_cast<size_t>(keys_at + (kKeySize + kOrdSize) * int64_t{count}), '\0');
  char* key_out = FImage.data() + keys_at;
  char* ord_out = key_out + kKeySize * int64_t{count};
  for (int32_t k = 0; k < count; ++k) {
    const int32_t ord = sorted ? k : static_cast<int32_t>(order[k]);
    StoreLE64(key_out + kKeySize * k, static_cast<uint64_t>(keys[ord]));
    StoreLE32(ord_out + kOrdSize * k, static_cast<uint32_t>(ord));
  }
  keys = {};
  order = {};
  FKeys = key_out;
  FOrds = ord_out;
  FHolds = true;
  FStampValid = stamped;
  FSettled = stamped && ModificationTime(FStamp) < read_at;
  const std::string header = HeaderImage();
  std::memcpy(FImage.data(), header.data(), header.size());

  // A data file that changed since the table mapped it (another size) is not written for.
  if (!write || !stamped || FStamp.Size != r.FileSize) return true;
  if (!lock.Held()) {
    LogMsgFmt(kLogFailure,
              u8"Файл данных \"%s\" занят другим процессом: индекс не записан в файл \"%s\""_w,
              {source.DataFile, FFileName});
    return true;
  }
  if (const int err = ReplaceFile(Win1251ToUtf8(FFileName), FImage, false)) {
    LogMsgFmt(kLogFailure,
              u8"Не могу записать файл индекса \"%s\": %s; индекс хранится только в памяти"_w,
              {FFileName, SysErrorMessage(err)});
    return true;
  }
  FFileSize = static_cast<int64_t>(FImage.size());
  if (DebugTrace())
    LogMsgFmt(kLogInfo, u8"Индекс поля \"%s\" записан в файл \"%s\""_w,
              {source.FieldName, FFileName});
  // The entries are read from the file from now on, and the memory goes.
  try {
    auto map = std::make_unique<TFileMapView>(FFileName);
    if (map->Size() == FFileSize) {
      FKeys = map->Access(keys_at, kKeySize * int64_t{count});
      FOrds = map->Access(keys_at + kKeySize * int64_t{count}, kOrdSize * int64_t{count});
      FMap = std::move(map);
      FImage = {};
    }
  } catch (const EMorvexError&) {
    // The memory serves.
  }
  return true;
}

bool TKeptKeys::Verify(const TKeptSource& source) {
  const TDbfRecords& r = *source.Records;
  if (r.Count != FStamp.Count || r.Count > r.Mapped) return false;
  TStamp now;
  if (!StampNow(source, now) || !SameData(now, FStamp)) return false;
  const TTime read_at = SettledNow(now);
  uint64_t records = 0, held = 0;
  for (int32_t ord = 0; ord < r.Count; ++ord) {
    int64_t key;
    if (!RecordKey(source, ord, key)) return false;
    records += PairHash(key, ord);
  }
  for (int32_t i = 0; i < FCount; ++i) {
    const TPair pair{BaseKey(i), BaseOrd(i)};
    if (!Holds(FRemoved, pair)) held += PairHash(pair.Key, pair.Ord);
  }
  for (const TPair& pair : FAdded) held += PairHash(pair.Key, pair.Ord);
  if (records != held) return false;
  const std::string before = HeaderImage();
  SetReadTime(FStamp, read_at);
  FSettled = ModificationTime(FStamp) < read_at;
  if (FSettled) WriteInPlace(before, {}, {});
  return true;
}

// --- Posts ----------------------------------------------------------------------------------

void TKeptKeys::BeforePost() {
  FCurrentBeforePost = false;
  if (!FHolds || !FStampValid) return;
  TStamp now;
  FCurrentBeforePost = StampNow(FSource, now) && SameData(now, FStamp);
}

void TKeptKeys::Change(std::optional<int64_t> old_key, int64_t new_key, TRecId rec_id) {
  if (!FHolds) return;
  const int32_t ord = ExtractCompoundIdOrd(rec_id);
  std::vector<TPair> added, removed;
  if (old_key && RemovePair({*old_key, ord})) removed.push_back({*old_key, ord});
  if (AddPair({new_key, ord})) added.push_back({new_key, ord});
  const bool current = std::exchange(FCurrentBeforePost, false);
  if (!current || !FStampValid) {
    FStampValid = false;  // the pairs are no stamp's any more: the next Keep reads them anew
    return;
  }
  // The post's own change: the data file's new stamp. The records written after the clock
  // was read, it is not settled: the next Keep compares the pairs with the records first.
  const TTime read_at = CoarseNow();
  TStamp now;
  if (!StampNow(FSource, now)) {
    FStampValid = false;
    return;
  }
  const std::string before = HeaderImage();
  FStamp = std::move(now);
  SetReadTime(FStamp, read_at);
  FSettled = false;
  WriteInPlace(before, added, removed);
}

void TKeptKeys::WriteInPlace(const std::string& before, const std::vector<TPair>& added,
                             const std::vector<TPair>& removed) {
  if (FFileSize == 0) return;  // no file holds these pairs
  TDataFileLock lock(FSource.DataFile);
  struct stat st;
  int err = 0;
  TFileDescriptor fd;
  // Only the file that holds the pairs as they were takes the change: the one of that size
  // whose header is `before`. Any other (one that another process wrote since, say) is left.
  std::string header(before.size(), '\0');
  if (lock.Held()) fd = TFileDescriptor(OpenRegularFile(Win1251ToUtf8(FFileName), O_RDWR, st, err));
  if (!lock.Held() || fd.Get() < 0 || st.st_size != FFileSize ||
      ::pread(fd.Get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()) ||
      header != before) {
    FFileSize = 0;
    return;
  }
  auto fail = [&](int e) {
    FFileSize = 0;
    LogMsgFmt(kLogFailure, u8"Не могу записать файл индекса \"%s\": %s"_w,
              {FFileName, FileErrorText(e)});
  };
  std::string changes;
  auto put = [&](const TPair& pair, uint32_t kind) {
    changes.resize(changes.size() + kChangeSize);
    PutChange(changes.data() + changes.size() - kChangeSize, pair, kind);
  };
  for (const TPair& pair : removed) put(pair, kRemoved);
  for (const TPair& pair : added) put(pair, kAdded);
  if (!changes.empty()) {
    if (::pwrite(fd.Get(), changes.data(), changes.size(), FFileSize) !=
        static_cast<ssize_t>(changes.size()))
      return fail(errno ? errno : ENOSPC);
    const uint32_t crc = Crc(Crc(0, nullptr, 0), changes.data(), changes.size());
    FChangesCrc = static_cast<uint32_t>(
        crc32_combine(FChangesCrc, crc, static_cast<z_off_t>(changes.size())));
    FChangeCount += static_cast<int64_t>(changes.size()) / kChangeSize;
    FFileSize += static_cast<int64_t>(changes.size());
  }
  // The header last: a file whose header was not written names the data as they were before.
  header = HeaderImage();
  if (::pwrite(fd.Get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size()))
    return fail(errno ? errno : ENOSPC);
  if (!fd.Close()) fail(errno);
}

std::string TKeptKeys::HeaderImage() const {
  std::string h(static_cast<size_t>(kFixedSize), '\0');
  std::memcpy(h.data(), kMagic, sizeof kMagic);
  char* p = h.data();
  StoreLE32(p + kVersionAt, kVersion);
  StoreLE32(p + kKindAt, kIntegerKeys);
  StoreLE64(p + kSizeAt, static_cast<uint64_t>(FStamp.Size));
  StoreLE64(p + kSecondsAt, static_cast<uint64_t>(FStamp.Seconds));
  StoreLE32(p + kNanosAt, static_cast<uint32_t>(FStamp.Nanoseconds));
  StoreLE64(p + kChangeSecondsAt, static_cast<uint64_t>(FStamp.ChangeSeconds));
  StoreLE32(p + kChangeNanosAt, static_cast<uint32_t>(FStamp.ChangeNanoseconds));
  StoreLE64(p + kReadSecondsAt, static_cast<uint64_t>(FStamp.ReadSeconds));
  StoreLE32(p + kReadNanosAt, static_cast<uint32_t>(FStamp.ReadNanoseconds));
  StoreLE32(p + kCountAt, static_cast<uint32_t>(FStamp.Count));
  StoreLE32(p + kRecordLengthAt, static_cast<uint32_t>(FStamp.RecordLength));
  StoreLE32(p + kFieldOffsetAt, static_cast<uint32_t>(FStamp.FieldOffset));
  StoreLE32(p + kFieldWidthAt, static_cast<uint32_t>(FStamp.FieldWidth));
  StoreLE32(p + kHeaderLengthAt, static_cast<uint32_t>(FStamp.Header.size()));
  StoreLE32(p + kEntriesAt, static_cast<uint32_t>(FCount));
  StoreLE32(p + kChangesAt, static_cast<uint32_t>(FChangeCount));
  uint32_t crc = Crc(Crc(0, nullptr, 0), h.data(), kCrcAt);
  crc = Crc(crc, FStamp.Header.data(), FStamp.Header.size());
  crc = static_cast<uint32_t>(
      crc32_combine(crc, FChangesCrc, static_cast<z_off_t>(kChangeSize * FChangeCount)));
  StoreLE32(h.data() + kCrcAt, crc);
  h += FStamp.Header;
  h.resize(static_cast<size_t>(KeysOffset(static_cast<int64_t>(FStamp.Header.size()))), '\0');
  return h;
}

}  // namespace morvex
