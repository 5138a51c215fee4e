// The input is a block of binary record data as a server sends it. It is read into a table
// that knows the fields id, name, crc and five keys (by key), and into an empty table (whole
// table). Whatever the block holds, the reader must stay inside it and leave the slots, the
// index and the cache consistent: every record in a slot is the cache's record of that slot's
// key.
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "morvex/text.h"
#include "remote/remote_records.h"

namespace morvex::fuzz {
namespace {

// The assertion failures the reader documents for blocks that do not fit the table.
bool IsDocumentedReaderAssertion(const EAssertionFailed& e) {
  const std::string& m = e.Message();
  return m.starts_with("TRemoteTable.ParseFetchBinData: ") ||
         m.starts_with(u8"неизвестно как сохранить данные типа: "_w) ||
         m.starts_with("Assertion failure (URemoteTable, line ");
}

void CheckConsistent(const TRemoteRecords& records) {
  if (records.Slots->size() != static_cast<size_t>(records.Index->Count()))
    Finding("the slots and the record index differ in length");
  for (size_t pos = 0; pos < records.Slots->size(); ++pos) {
    const TRecordRef& record = (*records.Slots)[pos];
    if (!record) continue;
    const int32_t key = (*records.Index)[static_cast<int32_t>(pos)].Key;
    auto it = records.Cache.find(key);
    if (it == records.Cache.end() || it->second != record)
      Finding("a slot holds a record the cache does not hold under its key");
    if (record->Values.size() != records.FieldNames.size())
      Finding("a record with another number of values than fields");
  }
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  const std::string_view block = AsText(data, size);

  TRemoteRecords known;
  known.FieldNames = {"id", "name", "crc"};
  known.KeyFieldPos = 0;
  known.Index.emplace();
  for (int32_t key : {1, 2, 3, -7, 1000}) known.Index->Put(key, 0);
  known.ResetSlots();
  RunInput([&] { ParseFetchBinData(known, block, TBinDataMode::ByKey); },
           &IsDocumentedReaderAssertion);
  CheckConsistent(known);

  TRemoteRecords empty;
  empty.Index.emplace();
  empty.Slots.emplace();
  RunInput([&] { ParseFetchBinData(empty, block, TBinDataMode::WholeTable); },
           &IsDocumentedReaderAssertion);
  // A whole-table read that failed half-way keeps what it placed, consistent too.
  CheckConsistent(empty);
  return 0;
}
