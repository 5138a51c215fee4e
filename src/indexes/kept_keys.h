// The keys of an integer index kept in a file beside the data ("@index-file" of an index
// element), so that a view opened again finds a record by key without reading every record.
// The layout, and when a file is trusted, are drawn in doc/key_index_format.md.
//
// The file holds the key of every record of a dBASE table, sorted, and a stamp of the data file
// as the keys are its: size, modification and status change times to the nanosecond, record
// count, header bytes, the key field's place. A file is used only while the data file still carries
// that stamp and the stamp was taken after the clock had passed the file's modification time, so
// that any later change of the data gives a later time. Otherwise the keys are read from the
// records and the file written anew (under the data file's lock, to a temporary name that is then
// renamed).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvex/com.h"
#include "morvex/types.h"
#include "tables/dbf_records.h"
#include "tables/file_map.h"

namespace morvex {

// Where the keys of a kept index come from: the dBASE table whose own records a view lists,
// and the key field's place in its records.
struct TKeptSource {
  std::string DataFile;                  // as the table opened it (Windows-1251)
  const TDbfRecords* Records = nullptr;  // kept current by the table, which outlives the use
  TDbfFieldDef Place;
  uint8_t Level = 1;  // the view's level: record ordinal k is the record MakeCompoundId(Level, k)
  std::string FieldName;  // for messages
};

// Internal to the library; not part of the type library. Answered by the integer indexes.
class IKeptKeys : public virtual IInterface {
 public:
  static constexpr TGUID IID = GuidFromString("{9B4E2D71-5C0A-4F83-A6E9-1D7F3B2C8E45}");

  // The kept file's name (Windows-1251, resolved against the definition's folder); empty for an
  // index that keeps none.
  virtual std::string KeptFileName() = 0;
  // Makes the index hold the keys of every record of `source` and answer from them: true. They
  // come from the file when it is that of the data as they are; otherwise they are read from
  // the records and the file is written anew (a file that cannot be written is logged, the keys
  // stay in memory). False, the index then empty, when a record's key is no plain integer: the
  // view then fills the index as one without a file. Never fails for the file's sake.
  virtual bool KeepKeys(const TKeptSource& source) = 0;
  // Called before the view posts a record into the table, so that the post's changes reach the
  // file only when the keys held are still the data file's.
  virtual void BeforePost() = 0;
};

// An index's keys over one data file: its records' (key, ordinal) pairs, from the kept file's
// mapping or from memory, with the changes of posts beside them.
class TKeptKeys {
 public:
  explicit TKeptKeys(std::string file_name);
  ~TKeptKeys();
  TKeptKeys(const TKeptKeys&) = delete;
  TKeptKeys& operator=(const TKeptKeys&) = delete;

  const std::string& FileName() const { return FFileName; }
  // Whether keys are held: Keep answered true and no Clear came since.
  bool Holds() const { return FHolds; }
  // IKeptKeys::KeepKeys.
  bool Keep(const TKeptSource& source);
  // Holds nothing.
  void Clear();

  // Of the records holding `key`, the one for which `position(rec_id, pos)` gives the greatest
  // position; records it answers false for are passed over. False when there is none.
  template <class Position>
  bool Find(int64_t key, Position position, TRecId& rec_id) const {
    bool found = false;
    int32_t best = -1;
    for (const int32_t ord : RecordsOf(key)) {
      const TRecId rec = RecordOf(ord);
      int32_t pos;
      if (position(rec, pos) && pos > best) {
        best = pos;
        rec_id = rec;
        found = true;
      }
    }
    return found;
  }

  // IKeptKeys::BeforePost.
  void BeforePost();
  // A post gave record `rec_id` the key `new_key`; `old_key` is its key before, none for a new
  // record. The pairs held change at once; the file takes the change when the keys were the
  // data file's before the post (BeforePost), and is otherwise left to be written anew.
  void Change(std::optional<int64_t> old_key, int64_t new_key, TRecId rec_id);

  // The data file as the keys are its: what a kept file must match.
  struct TStamp {
    int64_t Size = 0;
    int64_t Seconds = 0;  // the modification time
    int32_t Nanoseconds = 0;
    int64_t ChangeSeconds = 0;  // the status change time, which no program sets at will
    int32_t ChangeNanoseconds = 0;
    int64_t ReadSeconds = 0;  // the clock when the keys were known to be the file's
    int32_t ReadNanoseconds = 0;
    int32_t Count = 0;
    int32_t RecordLength = 0;
    int32_t FieldOffset = 0;
    int32_t FieldWidth = 0;
    std::string Header;
  };
  struct TPair {
    int64_t Key;
    int32_t Ord;
    friend auto operator<=>(const TPair&, const TPair&) = default;
  };

 private:
  enum class TFileState { Used, Missing, Stale, Broken, NotOurs };

  // The ordinals of the records holding `key`.
  std::vector<int32_t> RecordsOf(int64_t key) const;
  TRecId RecordOf(int32_t ord) const;
  int64_t BaseKey(int32_t i) const;
  int32_t BaseOrd(int32_t i) const;
  // The range of the base entries of `key`.
  std::pair<int32_t, int32_t> BaseRange(int64_t key) const;
  bool BaseHolds(const TPair& pair) const;
  bool Holds(const std::vector<TPair>& pairs, const TPair& pair) const;
  // Adds or removes one pair; false when that changes nothing.
  bool AddPair(const TPair& pair);
  bool RemovePair(const TPair& pair);

  // Opens the kept file for `now` (the data file's stamp); `why` tells what is wrong with it.
  TFileState OpenFile(const TKeptSource& source, const TStamp& now, std::string& why);
  // Reads the keys from the records and writes the file when `write`.
  bool Build(const TKeptSource& source, bool write);
  // Whether the pairs held are those of the records now; settles the stamp when they are.
  bool Verify(const TKeptSource& source);
  // Writes `removed` and `added` as change records behind the file's entries, then the header,
  // into the kept file in place: the file written or read here, when its header is still
  // `before`. Any other file is left, and then none holds the pairs.
  void WriteInPlace(const std::string& before, const std::vector<TPair>& added,
                    const std::vector<TPair>& removed);
  // The header as the stamp and the counts are now.
  std::string HeaderImage() const;

  std::string FFileName;
  bool FHolds = false;
  // The stamp is the data file's as the pairs held are its; settled: taken when the clock had
  // passed the data file's modification time.
  TStamp FStamp;
  bool FStampValid = false;
  bool FSettled = false;
  bool FCurrentBeforePost = false;
  // The records the pairs are of (Keep).
  TKeptSource FSource;
  // The base entries, in the kept file's mapping or in FImage; their count.
  std::unique_ptr<TFileMapView> FMap;
  std::string FImage;
  const char* FKeys = nullptr;
  const char* FOrds = nullptr;
  int32_t FCount = 0;
  // The changes since: pairs added and base pairs removed, sorted; the file's change records.
  std::vector<TPair> FAdded;
  std::vector<TPair> FRemoved;
  int64_t FChangeCount = 0;
  uint32_t FChangesCrc = 0;
  // The size of the kept file that holds the pairs (read or written here); 0 for none.
  int64_t FFileSize = 0;
};

}  // namespace morvex
