// The input is a block of binary record data as a server sends it. It is read into a table
// that knows the fields id, name, crc and five keys (by key), and into an empty table (whole
// table). Whatever the block holds, the reader must stay inside it, fail with its own messages
// (EServerAnswerError, EConvertError), never an assertion, and leave the slots, the index and
// the cache consistent: every record in a slot is the cache's record of that slot's key.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "remote/remote_records.h"

namespace morvex::fuzz {
namespace {

void CheckConsistent(const TRemoteRecords& records) {
  if (records.Slots->size() != static_cast<size_t>(records.Index->Count()))
    Finding("the slots and the record index differ in length");
  for (size_t pos = 0; pos < records.Slots->size(); ++pos) {
    const TRecordStore::THandle handle = (*records.Slots)[pos];
    if (handle == TRecordStore::kNone) continue;
    const int32_t key = (*records.Index)[static_cast<int32_t>(pos)].Key;
    if (records.Cache.Find(key) != handle)
      Finding("a slot holds a record the cache does not hold under its key");
    const TRecordStore::TRecord record = records.Cache.At(handle);
    if (record.Key() != key) Finding("a slot's record has another key");
    if (record.Count() != records.FieldNames.size())
      Finding("a record with another number of values than fields");
  }
}

// The records in the slots, position by position: key and values.
std::string SlotsText(const TRemoteRecords& records) {
  std::string text, buffer;
  for (size_t pos = 0; pos < records.Slots->size(); ++pos) {
    const TRecordStore::THandle handle = (*records.Slots)[pos];
    text += std::to_string(pos) + ":";
    if (handle == TRecordStore::kNone) continue;
    const TRecordStore::TRecord record = records.Cache.At(handle);
    for (size_t i = 0; i < record.Count(); ++i) text.append(record.Value(i, buffer)) += '|';
  }
  return text;
}

TRemoteRecords KnownFields() {
  TRemoteRecords known;
  known.FieldNames = {"id", "name", "crc"};
  known.KeyFieldPos = 0;
  known.Index.emplace();
  for (int32_t key : {1, 2, 3, -7, 1000}) known.Index->Put(key, 0);
  known.ResetSlots();
  return known;
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  const std::string_view block = AsText(data, size);

  TRemoteRecords known = KnownFields();
  RunInput([&] { ParseFetchBinData(known, block, TBinDataMode::ByKey); });
  CheckConsistent(known);

  // The same block in pieces of 1 to 64 bytes (their sizes from the block's own bytes), as an
  // answer comes off the wire: the reader must end as the whole block left it.
  TRemoteRecords pieces = KnownFields();
  RunInput([&] {
    TBinDataReader reader(pieces, TBinDataMode::ByKey);
    for (size_t at = 0, i = 0; at < block.size(); ++i) {
      const size_t n = 1 + static_cast<uint8_t>(block[i % block.size()]) % 64;
      reader.Feed(block.substr(at, n));
      at += n;
    }
    reader.Finish();
  });
  CheckConsistent(pieces);
  if (SlotsText(pieces) != SlotsText(known))
    Finding("a block read in pieces differs from the block read whole");

  TRemoteRecords empty;
  empty.Index.emplace();
  empty.Slots.emplace();
  RunInput([&] { ParseFetchBinData(empty, block, TBinDataMode::WholeTable); });
  // A whole-table read that failed half-way keeps what it placed, consistent too.
  CheckConsistent(empty);
  return 0;
}
