// The input is a dBASE file. The table opens it and reads every field of every record, with the
// text passed as it is and, through a view, in the code page the file names (its language
// driver byte, else code page 866); then a record is written in place and one appended, and
// neither may change a byte of the file outside the record it writes (and, for an append, the
// header's record count). A value that a field refuses must leave the record as it was.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "morvex/factory.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "tables/dbf_table.h"

namespace morvex::fuzz {
namespace {

constexpr int64_t kRecordCountAt = 4;

uint32_t Load(const std::string& bytes, size_t at, int width) {
  uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

TComPtr<IXmlNode> TableElement(const std::string& file, const char* encoding) {
  TComPtr<IXmlNode> node = CreateDOMDocument(R"(<table class="MX.DBFTable"/>)")->DocumentElement();
  node->SetAttribute("file", file);
  if (encoding) node->SetAttribute("encoding", encoding);
  return node;
}

TComPtr<TDBFTable> OpenTable(const std::string& file, const char* encoding) {
  TComPtr<TDBFTable> table = MakeObj<TDBFTable>();
  table->Init(TableElement(file, encoding).Get());
  return table;
}

// The texts of every field of record `rec` (the record in edit, read from its copy).
std::vector<std::string> RecordTexts(TDBFTable& table, int32_t rec) {
  std::vector<std::string> texts(table.FieldCount());
  for (int32_t fld = 0; fld < table.FieldCount(); ++fld)
    if (!table.GetFieldValue(rec, fld, vtString, &texts[fld])) texts[fld] = "(none)";
  return texts;
}

// Every field of the record in edit is given a value: a text longer than most fields, a
// Cyrillic text that the code page conversion changes, an integer, a decimal number, a date
// and a logical. What a field refuses leaves the record as it was.
void FillRecord(TDBFTable& table) {
  const TVariant values[] = {TVariant(std::string("0123456789abcdefghij")),
                             TVariant(std::string(u8"Жёлтая"_w)),
                             TVariant(int32_t{-42}),
                             TVariant(std::string("-12,345")),
                             TVariant(std::string("2024-02-29")),
                             TVariant(std::string("t"))};
  const int32_t rec = table.CurEditRecIdx();
  for (int32_t fld = 0; fld < table.FieldCount(); ++fld) {
    const std::vector<std::string> before = RecordTexts(table, rec);
    try {
      table.SetFieldValue(fld, values[fld % std::size(values)]);
    } catch (const EAssertionFailed&) {
      throw;
    } catch (const EMorvexError&) {
      if (RecordTexts(table, rec) != before) Finding("a refused value changed the record");
    }
  }
}

// `after` equals `before` outside [from, to), and is `size` bytes long.
void ExpectUnchangedOutside(const std::string& before, const std::string& after, int64_t from,
                            int64_t to, size_t size, const char* what) {
  if (after.size() != size) Finding(std::string(what) + ": the file changed its size");
  for (size_t i = 0; i < before.size() && i < after.size(); ++i)
    if ((static_cast<int64_t>(i) < from || static_cast<int64_t>(i) >= to) && before[i] != after[i])
      Finding(std::string(what) + ": byte " + std::to_string(i) + " outside the record changed");
}

void PostInPlace(const std::string& file) {
  TComPtr<TDBFTable> table = OpenTable(file, "windows-1251");
  if (table->RecordCount() == 0) return;
  const std::string before = testing::ReadFileBytes(file);
  const int32_t rec = table->RecordCount() - 1;
  const int64_t header_length = Load(before, 8, 2);
  const int64_t record_length = Load(before, 10, 2);
  const int64_t at = header_length + rec * record_length;
  table->EditRec(rec);
  FillRecord(*table);
  if (table->PostChanges() != rec) Finding("an in-place post returned another index");
  ExpectUnchangedOutside(before, testing::ReadFileBytes(file), at, at + record_length,
                         before.size(), "in-place post");
}

void PostAppend(const std::string& file) {
  TComPtr<TDBFTable> table = OpenTable(file, nullptr);
  const std::string before = testing::ReadFileBytes(file);
  const uint32_t header_count = Load(before, kRecordCountAt, 4);
  const int64_t header_length = Load(before, 8, 2);
  const int64_t record_length = Load(before, 10, 2);
  const int64_t at = header_length + int64_t{header_count} * record_length;
  // A count far behind the end would make the post write a sparse file of up to 2 GiB.
  if (table->RecordCount() > int64_t{header_count} || at > static_cast<int64_t>(before.size()))
    return;
  table->EditRec(mxEditRecNew);
  FillRecord(*table);
  if (table->PostChanges() != static_cast<int32_t>(header_count))
    Finding("an append returned another index than the header's count");
  std::string after = testing::ReadFileBytes(file);
  if (after.size() < 8 || Load(after, kRecordCountAt, 4) != header_count + 1)
    Finding("an append did not raise the header's count by one");
  // The count is checked; compare the rest.
  std::memcpy(after.data() + kRecordCountAt, before.data() + kRecordCountAt, 4);
  const int64_t end = at + record_length + 1;  // the record and the end-of-file mark
  if (static_cast<int64_t>(after.size()) < end || after[end - 1] != '\x1A')
    Finding("an append left no end-of-file mark behind the record");
  ExpectUnchangedOutside(before, after, at, end,
                         std::max<size_t>(before.size(), static_cast<size_t>(end)), "append");
  if (table->RecordCount() < static_cast<int32_t>(header_count) + 1)
    Finding("the appended record is not counted");
  ReadAll(*table);
}

}  // namespace
}  // namespace morvex::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex;
  using namespace morvex::fuzz;
  const std::string file = WriteWorkFile("fuzzed.dbf", AsText(data, size));
  RunInput([&] { ReadAll(*OpenTable(file, "windows-1251")); });
  RunInput([&] {
    TComPtr<IXmlNode> view =
        CreateDOMDocument(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable"/></morvex>)")
            ->DocumentElement();
    NodeOrDie(view.Get(), "table")->SetAttribute("file", file);
    TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(view.Get()));
    if (!mx) Finding("the view's class gives no view");
    ReadAll(*mx);
  });
  RunInput([&] { PostInPlace(file); });
  WriteWorkFile("fuzzed.dbf", AsText(data, size));
  RunInput([&] { PostAppend(file); });
  return 0;
}
