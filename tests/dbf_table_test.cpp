// TDBFTable: dBASE files as the table reads them, and records written back at a post.
#include "tables/dbf_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>

#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/capture_log.h"
#include "support/child_process.h"
#include "support/dbf_reader.h"
#include "support/dbf_streets.h"
#include "support/dbf_writer.h"
#include "support/failure.h"
#include "support/order_views.h"
#include "support/temp_folder.h"
#include "tables/file_map.h"

namespace morvex {
namespace {

using testing::FailureOf;

using testing::DbfDescriptor;
using testing::DbfHeader;
using testing::DbfImage;
using testing::DbfStreets;
using testing::DbfTableDefinition;
using testing::kStreetsHeaderLength;
using testing::kStreetsRecordLength;
using testing::OpenDbfTable;
using testing::ReadDbfFile;
using testing::ReadFileBytes;
using testing::RunInChild;
using testing::TDbfEncoding;
using testing::TDbfField;
using testing::TDbfLayout;
using testing::WriteFileBytes;

// The table's messages and texts are Windows-1251. Comparing them as UTF-8 changes no outcome but
// keeps the output of a failed check readable.
std::string Utf8(std::string_view win1251) { return Win1251ToUtf8(win1251); }

// Whether `f` failed with an assertion of this table's unit.
template <class F>
bool FailsAssertion(F&& f) {
  // The message has to name the unit, so an assertion raised elsewhere does not count; the line
  // number after it is left open. Exceptions of other classes pass through and fail the test.
  try {
    f();
  } catch (const EAssertionFailed& e) {
    return e.Message().find("(UDbfTable, line ") != std::string::npos;
  }
  return false;
}

// The count is stored in bytes 4 to 7, lowest byte first, so the loop starts at the highest: 05 00
// 00 00 gives 5. The cast to uint8_t keeps bytes of 0x80 and above from being sign-extended.
// `bytes` has to hold at least eight bytes.
uint32_t HeaderCount(const std::string& bytes) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(bytes[4 + i]);
  return v;
}

// Init and Refresh both check the size and differ in this message only by the method's name. 32 is
// the length of the fixed part that precedes the field descriptors.
std::string SmallHeader(std::string_view method, const std::string& file, int size) {
  return Format(
      u8"%s.%s: размер файла \"%s\" (%d) меньше размера ожидаемого малого dbf-заголовка (%d)"_w,
      {"TDBFTable", method, file, size, 32});
}

// Each test works in a temporary folder of its own, so the tests can use plain file names without
// meeting each other's files.
class DbfTest : public ::testing::Test {
 protected:
  // Returns the full path, which the table definitions and the system calls below need. Tests that
  // loop over cases write the same name again and count on the new bytes replacing the old.
  std::string Write(std::string_view name, std::string_view bytes) {
    return folder.Write(name, bytes).string();
  }
  std::string WriteSpec(std::string_view name, const TDbfLayout& layout) {
    return Write(name, DbfImage(layout));
  }
  static std::string Text(IMorvexTable* table, int32_t rec, int32_t fld) {
    std::string s = "<none>";
    EXPECT_TRUE(table->GetFieldValue(rec, fld, vtString, &s)) << rec << ":" << fld;
    return s;
  }
  // The list begins with "_", the deletion flag, which the table presents as field 0. The
  // descriptors of the file therefore start at index 1.
  static std::vector<std::string> Names(IMorvexTable* table) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < table->FieldCount(); ++i)
      names.push_back(WideToWin1251(table->FieldName(i)));
    return names;
  }

  testing::TTempFolder folder;
};

// --- Opening ----------------------------------------------------------------------------

TEST_F(DbfTest, FilesUnderThirtyTwoBytesFailWithTheSmallHeaderMessage) {
  for (int size = 0; size < 32; ++size) {
    SCOPED_TRACE(size);
    // The bytes are cut from a valid header, so the size is the only thing wrong with the file. 31
    // bytes still fail this way, while a file of 32 gets past this check and meets the one for the
    // full header length.
    std::string file = Write("small.dbf", DbfHeader(0, 33, 1).substr(0, size));
    EXPECT_EQ(FailureOf([&] { OpenDbfTable(file); }), SmallHeader("Init", file, size));
  }
}

TEST_F(DbfTest, HeaderLengthBeyondTheFileFailsQuotingIt) {
  // The first row is one byte short, the closest miss. 65535 is the largest length the 16-bit
  // field can hold and has to be quoted as such, not as a negative number.
  struct {
    uint16_t header_length;
    size_t size;
  } rows[] = {{33, 32}, {200, 100}, {65535, 64}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header_length);
    std::string bytes = DbfHeader(0, row.header_length, 1);
    // DbfHeader gives the 32 fixed bytes; the resize pads them with zeros to the size the row asks
    // for.
    bytes.resize(row.size, '\0');
    std::string file = Write("large.dbf", bytes);
    EXPECT_EQ(FailureOf([&] { OpenDbfTable(file); }),
              Format(u8"%s.%s: размер файла \"%s\" (%d) меньше размера ожидаемого большого "
                     u8"dbf-заголовка (%d)"_w,
                     {"TDBFTable", "Init", file, static_cast<int>(row.size), row.header_length}));
  }
}

TEST_F(DbfTest, HeaderLengthDecidesTheNumberOfDescriptors) {
  // The number of descriptors is (length - 33) / 32 rounded down, one byte being kept for the end
  // mark: 64 gives none, 65 and 96 give one, 97 gives two, 129 gives three. Lengths below 33 give
  // none. The names always begin with the flag field.
  struct {
    uint16_t header_length;
    std::vector<std::string> names;
  } rows[] = {{0, {"_"}},
              {32, {"_"}},
              {64, {"_"}},
              {65, {"_", "A"}},
              {96, {"_", "A"}},
              {97, {"_", "A", "B"}},
              {129, {"_", "A", "B", "C"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header_length);
    std::string bytes = DbfHeader(1, row.header_length, 13) + DbfDescriptor("A", 'C', 3) +
                        DbfDescriptor("B", 'C', 4) + DbfDescriptor("C", 'C', 5);
    // Cuts the header to the stated length or pads it, so that the record begins exactly where the
    // header says. A stated length below 32 still leaves the 32 fixed bytes in place.
    bytes.resize(std::max<size_t>(row.header_length, 32), '\r');
    bytes += " abcdefghijkl";
    TComPtr<TDBFTable> table = OpenDbfTable(Write("fields.dbf", bytes));
    EXPECT_EQ(Names(table.Get()), row.names);
    // Only with all three descriptors do the flag and the fields, 1 + 3 + 4 + 5, fill the 13 bytes
    // of the record. The shorter rows check just the names.
    if (row.names.size() == 4) {
      EXPECT_EQ(table->RecordCount(), 1);
      EXPECT_EQ(Text(table.Get(), 0, 1), "abc");
      EXPECT_EQ(Text(table.Get(), 0, 2), "defg");
      EXPECT_EQ(Text(table.Get(), 0, 3), "hijkl");
    }
  }
}

TEST_F(DbfTest, FieldLengthsMustNotSumPastTheRecordLength) {
  // The flag and the two fields take 1 + 3 + 4 = 8 bytes. A record length of 8 fits exactly, 12
  // leaves four spare bytes and is accepted, 7 is one byte short. The check refuses a sum that
  // exceeds the record length, not one that falls below it.
  struct {
    uint16_t record_length;
    bool opens;
  } rows[] = {{8, true}, {12, true}, {7, false}, {0, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.record_length);
    std::string bytes = DbfHeader(1, 97, row.record_length) + DbfDescriptor("A", 'C', 3) +
                        DbfDescriptor("B", 'C', 4) + "\r" + " abcdefgZZZZ";
    std::string file = Write("sums.dbf", bytes);
    if (!row.opens) {
      EXPECT_EQ(
          FailureOf([&] { OpenDbfTable(file); }),
          Format(u8"сумма размеров полей записи (%d) не совпадает с размером всей записи (%d)"_w,
                 {8, row.record_length}));
      continue;
    }
    TComPtr<TDBFTable> table = OpenDbfTable(file);
    // The 12 bytes behind the header hold one whole record for either accepted length.
    ASSERT_GE(table->RecordCount(), 1);
    EXPECT_EQ(Text(table.Get(), 0, 1), "abc");
    EXPECT_EQ(Text(table.Get(), 0, 2), "defg");  // the ZZZZ behind the last field is not read
  }
}

// The second A keeps the index of the first but brings its own position: 1 flag byte + 3 + 4 puts
// it at offset 8, where "ccccc" begins. Had the replaced descriptor dropped out of the sum, the
// fields behind it would be read three bytes too early.
TEST_F(DbfTest, RepeatedNamesReplaceTheFirstInPlace) {
  // Offsets keep counting the bytes of both descriptors of A.
  std::string bytes = DbfHeader(1, 129, 13) + DbfDescriptor("A", 'C', 3) +
                      DbfDescriptor("B", 'C', 4) + DbfDescriptor("A", 'C', 5) + "\r" +
                      " aaaBBBBccccc";
  TComPtr<TDBFTable> table = OpenDbfTable(Write("dup.dbf", bytes));
  EXPECT_EQ(Names(table.Get()), (std::vector<std::string>{"_", "A", "B"}));
  EXPECT_EQ(Text(table.Get(), 0, 1), "ccccc");
  EXPECT_EQ(Text(table.Get(), 0, 2), "BBBB");

  // A descriptor named "_" takes over the flag field.
  bytes = DbfHeader(1, 97, 6) + DbfDescriptor("_", 'C', 2) + DbfDescriptor("B", 'C', 3) + "\r" +
          "*xyabc";
  // The new "_" has width 2 and begins behind the flag byte, so field 0 now reads "xy" and the '*'
  // is out of reach. B follows at offset 3 and has index 1.
  table = OpenDbfTable(Write("flag.dbf", bytes));
  EXPECT_EQ(Names(table.Get()), (std::vector<std::string>{"_", "B"}));
  EXPECT_EQ(Text(table.Get(), 0, 0), "xy");
  EXPECT_EQ(Text(table.Get(), 0, 1), "abc");
}

TEST_F(DbfTest, NamesEndAtTheFirstNulAndAreTrimmed) {
  // The length 7 is given explicitly because the literal contains a NUL, at which a plain C string
  // would end. "ABCDEFGHIJK" fills all 11 bytes of a descriptor's name and so has no NUL to end
  // it.
  std::string bytes =
      DbfHeader(1, 129, 4) + DbfDescriptor(std::string_view("  NM\0xy", 7), 'C', 1) +
      DbfDescriptor("ABCDEFGHIJK", 'C', 1) + DbfDescriptor("x", 'C', 1) + "\r" + " 123";
  TComPtr<TDBFTable> table = OpenDbfTable(Write("names.dbf", bytes));
  EXPECT_EQ(Names(table.Get()), (std::vector<std::string>{"_", "NM", "ABCDEFGHIJK", "x"}));
  int32_t idx = -7;
  EXPECT_TRUE(table->GetFieldIdx(u"ABCDEFGHIJK", idx));
  EXPECT_EQ(idx, 2);
  EXPECT_TRUE(table->GetFieldIdx(u"_", idx));
  EXPECT_EQ(idx, 0);
  // A failed lookup must return false and leave the caller's index as it was, which the odd value
  // -7 makes visible.
  idx = -7;
  EXPECT_FALSE(table->GetFieldIdx(u"nm", idx));  // letter case counts
  EXPECT_FALSE(table->GetFieldIdx(u"X", idx));
  EXPECT_EQ(idx, -7);
}

TEST_F(DbfTest, RecordCountComesFromTheFileSize) {
  // The header count is wrong in several rows and never shows in the result. Bytes that do not
  // make up a whole record are ignored: "abc" behind 12 records, or 30 bytes where a record takes
  // 31.
  struct {
    uint32_t header_count;
    size_t records;
    std::string tail;
    int32_t expected;
  } rows[] = {{10, 12, "", 12},  {10, 12, "\x1A", 12}, {12, 12, "abc", 12},
              {0, 3, "\x1A", 3}, {99, 0, "", 0},       {0, 0, std::string(30, 'x'), 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.header_count);
    TDbfLayout layout = DbfStreets();
    // Cuts the four sample records or adds further ones, up to the number of the row.
    layout.Records.resize(row.records, {"x"});
    layout.HeaderRecordCount = row.header_count;
    // Without the terminator of the image itself, `tail` is all that follows the records.
    layout.Terminator = false;
    TComPtr<TDBFTable> table = OpenDbfTable(Write("count.dbf", DbfImage(layout) + row.tail));
    EXPECT_EQ(table->RecordCount(), row.expected);
  }
}

TEST_F(DbfTest, MissingFileAttributeAndNodeFail) {
  EXPECT_EQ(Utf8(FailureOf([&] { OpenDbfTable(folder.Path().string() + "/none.dbf"); })),
            Utf8(Format(u8"Не могу открыть файл \"%s\": %s"_w,
                        {folder.Path().string() + "/none.dbf", SysErrorMessage(ENOENT)})));
  // One table object goes through all the failures below and is then initialised properly, so a
  // failed Init must not leave it unusable.
  TComPtr<TDBFTable> table = MakeObj<TDBFTable>();
  TComPtr<IXmlNode> no_file =
      CreateDOMDocument(R"(<table class="MX.DBFTable"/>)")->DocumentElement();
  EXPECT_EQ(Utf8(FailureOf([&] { table->Init(no_file.Get()); })),
            Utf8(Format(u8"Не найден узел \"%s\" в определении %s"_w, {"@file", no_file->Xml()})));
  // Three misuses end in an assertion and not in a message for the user: no definition at all, an
  // object that is no XML node, and a refresh without a successful Init before it.
  EXPECT_TRUE(FailsAssertion([&] { table->Init(nullptr); }));
  EXPECT_TRUE(FailsAssertion([&] { table->Init(MakeObj<TDBFTable>().Get()); }));
  EXPECT_TRUE(FailsAssertion([&] { table->Refresh(); }));

  // A failed Init is followed by one that succeeds.
  table->Init(DbfTableDefinition(WriteSpec("ok.dbf", DbfStreets())).Get());
  EXPECT_EQ(table->RecordCount(), 4);
  // The table held four records until here. A failed Init does not fall back to them: the old file
  // is given up and both counts are 0.
  EXPECT_EQ(FailureOf([&] { table->Init(DbfTableDefinition(Write("bad.dbf", "xx")).Get()); }),
            SmallHeader("Init", (folder.Path() / "bad.dbf").string(), 2));
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_EQ(table->FieldCount(), 0);
}

TEST_F(DbfTest, FileIsFoundFromTheDefinitionsFolderThroughTheFactory) {
  WriteSpec("data/streets.dbf", DbfStreets());
  // The path uses a backslash and is relative. It is resolved from the folder of the definition,
  // views, so "..\data" leads to the data folder beside it. The definition has to be loaded from a
  // file for that, as text alone has no folder.
  std::string xml =
      Write("views/street.xml", R"(<table class="MX.DBFTable" file="..\data\streets.dbf"/>)");
  // The class name in the definition selects the table, so this goes through the factory where
  // most tests here build the table with OpenDbfTable. The object has to offer both the table
  // interface and the one for XML definitions.
  TComPtr<IInterface> obj =
      OskanFactory().CreateFromNode(LoadDOMDocument(xml)->DocumentElement().Get());
  TComPtr<IMorvexTable> table = Supports<IMorvexTable>(obj);
  ASSERT_TRUE(table);
  EXPECT_TRUE(Supports<IXMLDefinable>(obj));
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(Text(table.Get(), 1, 1), u8"Мира"_w);
}

// --- Reading ----------------------------------------------------------------------------

TEST_F(DbfTest, FieldTextIsCutTrimmedAndGivenAsStored) {
  // Blanks and control characters, the NUL among them, are trimmed at both ends, while blanks
  // inside the text stay. "abcdefgh" fills the whole width, where no padding marks the end.
  struct {
    std::string stored;
    std::string text;
  } rows[] = {{"  ab  ", "ab"},           {std::string("\0\0ab\x1F", 5), "ab"},
              {"a  b", "a  b"},           {"", ""},
              {std::string(8, '\0'), ""}, {"\t12.50\r\n", "12.50"},
              {"abcdefgh", "abcdefgh"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(Utf8(row.stored));
    TDbfLayout layout;
    // The neighbour G has to read "zz" in each case, which shows that F neither runs over its
    // width nor shifts what follows it.
    layout.Fields = {{"F", 'C', 8}, {"G", 'C', 2}};
    layout.Records = {{row.stored, "zz"}};
    TComPtr<TDBFTable> table = OpenDbfTable(WriteSpec("trim.dbf", layout));
    EXPECT_EQ(Text(table.Get(), 0, 1), row.text);
    EXPECT_EQ(Text(table.Get(), 0, 2), "zz");
  }
}

TEST_F(DbfTest, ValueTypesConvertTheText) {
  TComPtr<TDBFTable> table = OpenDbfTable(WriteSpec("streets.dbf", DbfStreets()));
  // The stored bytes are text, converted to what the caller asks for. The type constant and the
  // pointer have to agree: int32_t for vtInteger, std::string for vtString, std::u16string for
  // vtWideString, TVariant for vtVariant.
  int32_t house = 0;
  EXPECT_TRUE(table->GetFieldValue(0, 2, vtInteger, &house));
  EXPECT_EQ(house, 12);
  EXPECT_FALSE(table->GetFieldValue(2, 4, vtInteger, &house));  // a blank date is no number
  EXPECT_EQ(Text(table.Get(), 0, 3), "1500.50");
  EXPECT_EQ(Text(table.Get(), 0, 4), "20240115");
  EXPECT_EQ(Text(table.Get(), 2, 4), "");
  std::u16string wide;
  EXPECT_TRUE(table->GetFieldValue(3, 1, vtWideString, &wide));
  EXPECT_EQ(wide, u"Садовая");
  TVariant v;
  EXPECT_TRUE(table->GetFieldValue(1, 1, vtVariant, &v));
  EXPECT_EQ(VarToStr(v), u8"Мира"_w);
}

TEST_F(DbfTest, EncodingAttributeDecidesTheConversion) {
  const std::string oem_file = WriteSpec("oem.dbf", DbfStreets(TDbfEncoding::Oem866));
  const std::string ansi_file = WriteSpec("ansi.dbf", DbfStreets(TDbfEncoding::Win1251));
  const std::string lenina(u8"Ленина"_w);
  // Without an attribute the file is read as code page 866. Read with the wrong page a text is
  // garbled but does not fail: 866 bytes taken for Windows-1251 come through unchanged, which is
  // what AnsiToOem(lenina) spells out. The attribute's letter case does not matter.
  struct {
    const std::string* file;
    std::optional<std::string> encoding;
    std::string expected;
  } rows[] = {{&oem_file, std::nullopt, lenina},    {&oem_file, "Windows-1251", AnsiToOem(lenina)},
              {&oem_file, "cp866", lenina},         {&oem_file, "windows-1251", AnsiToOem(lenina)},
              {&ansi_file, "windows-1251", lenina}, {&ansi_file, std::nullopt, OemToAnsi(lenina)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.encoding.value_or("(none)"));
    TComPtr<TDBFTable> table = OpenDbfTable(*row.file, row.encoding);
    EXPECT_EQ(Text(table.Get(), 0, 1), row.expected);
  }
}

TEST_F(DbfTest, DeletedRecordsAreListedWithTheirMark) {
  TDbfLayout layout = DbfStreets();
  // Index 1 counts from 0, so the second record is marked. The table still counts and reads it;
  // telling deleted records apart is left to the caller, through field 0, which is "*" here and
  // empty for the others.
  layout.Deleted = {1};
  TComPtr<TDBFTable> table = OpenDbfTable(WriteSpec("deleted.dbf", layout));
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(Text(table.Get(), 0, 0), "");
  EXPECT_EQ(Text(table.Get(), 1, 0), "*");
  EXPECT_EQ(Text(table.Get(), 1, 1), u8"Мира"_w);
}

TEST_F(DbfTest, RuidIsTheRecordIndexInDecimal) {
  TComPtr<TDBFTable> table = OpenDbfTable(WriteSpec("ruid.dbf", DbfStreets()));
  // Any non-negative decimal number is accepted, even 7 in a table of four records. "-2" is the
  // index mxEditRecNew of a new record and is accepted too, while "-1" is refused.
  struct {
    std::u16string ruid;
    std::optional<int32_t> rec_idx;
  } rows[] = {{u"7", 7},
              {u"0", 0},
              {u"-2", -2},
              {u"x7", std::nullopt},
              {u"-1", std::nullopt},
              {u"", std::nullopt},
              {u"3.0", std::nullopt}};
  for (const auto& row : rows) {
    SCOPED_TRACE(WideToUtf8(row.ruid));
    // -100 is none of the expected indexes, so a call that returns true without setting `idx`
    // would show up.
    int32_t idx = -100;
    EXPECT_EQ(table->GetRecIdx(row.ruid, idx), row.rec_idx.has_value());
    if (row.rec_idx) {
      EXPECT_EQ(idx, *row.rec_idx);
    }
  }
}

TEST_F(DbfTest, PseudoFieldsAndIndexesOutsideTheTable) {
  TComPtr<TDBFTable> table = OpenDbfTable(WriteSpec("pseudo.dbf", DbfStreets()));
  int32_t v = 0;
  // mxfRecName is no column of the file: its value is the record's own index, the counterpart of
  // GetRecIdx.
  EXPECT_TRUE(table->GetFieldValue(2, mxfRecName, vtInteger, &v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(Text(table.Get(), 17, mxfRecName), "17");  // no range check for the ruid
  // A new record has no place in the file yet, so it has no name either.
  EXPECT_FALSE(table->GetFieldValue(mxEditRecNew, mxfRecName, vtInteger, &v));
  std::string s;
  // An unknown field gives false and raises nothing. An unknown record, below, is an assertion:
  // the table treats the two mistakes differently.
  EXPECT_FALSE(table->GetFieldValue(0, 999, vtString, &s));
  EXPECT_FALSE(table->GetFieldValue(0, mxfRecTime, vtString, &s));
  EXPECT_FALSE(table->GetFieldValue(0, -1, vtString, &s));
  EXPECT_TRUE(FailsAssertion([&] { table->GetFieldValue(4, 1, vtString, &s); }));
  EXPECT_TRUE(FailsAssertion([&] { table->GetFieldValue(-1, 1, vtString, &s); }));
  // mxEditRecNew can be read only while a new record is being edited, which is not the case here.
  EXPECT_TRUE(FailsAssertion([&] { table->GetFieldValue(mxEditRecNew, 1, vtString, &s); }));

  // The second number of the message is the field count: four columns and the flag make 5, so 4 is
  // the last valid index.
  EXPECT_EQ(FailureOf([&] { table->FieldName(5); }),
            Format(u8"Неправильный номер поля (%d из %d)"_w, {5, 5}));
  EXPECT_EQ(FailureOf([&] { table->FieldName(-1); }),
            Format(u8"Неправильный номер поля (%d из %d)"_w, {-1, 5}));
  TDbfLayout three;
  three.Fields = {{"A", 'C', 1}, {"B", 'C', 1}};
  table = OpenDbfTable(WriteSpec("three.dbf", three));
  EXPECT_EQ(FailureOf([&] { table->FieldName(3); }), u8"Неправильный номер поля (3 из 3)"_w);
}

TEST_F(DbfTest, RefreshFollowsTheFileAndNeverReadsPastTheMapping) {
  const std::string file = WriteSpec("refresh.dbf", DbfStreets());
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  TComPtr<TDBFTable> other = OpenDbfTable(file);
  // Appends a blank record through a second table. The first table keeps counting 4 until it is
  // refreshed.
  other->EditRec(mxEditRecNew);
  other->PostChanges();
  EXPECT_EQ(table->RecordCount(), 4);
  table->Refresh();
  EXPECT_EQ(table->RecordCount(), 5);

  // The file now states a shorter header: the count grows, but the records it adds lie behind
  // the mapping when read with the header length of Init.
  int fd = ::open(file.c_str(), O_WRONLY);
  // Changes the header length at offset 8, two bytes with the lower first, to 33, which is a
  // header without descriptors. Written directly, since the table has no way to do this.
  ASSERT_GE(fd, 0);
  const char header_length[2] = {33, 0};
  ASSERT_EQ(::pwrite(fd, header_length, 2, 8), 2);
  ::close(fd);
  table->Refresh();
  // The count Refresh arrives at: the bytes behind the new header length of 33, divided by the
  // record length and rounded down. The bytes freed from the longer header are counted as if they
  // were records.
  const int32_t count =
      (kStreetsHeaderLength + 5 * kStreetsRecordLength + 1 - 33) / kStreetsRecordLength;
  ASSERT_EQ(table->RecordCount(), count);
  std::string s;
  // The index is within RecordCount, so this is no assertion. The position, still reckoned with
  // the header length from Init, lies behind the end of the mapping, and the read returns false.
  // Record 4 on the next line is a real one and stays readable.
  EXPECT_FALSE(table->GetFieldValue(count - 1, 1, vtString, &s));
  EXPECT_EQ(Text(table.Get(), 4, 0), "");
  // Editing cannot quietly give nothing the way a read does, so it raises a message with the
  // record, the file and its size.
  EXPECT_EQ(FailureOf([&] { table->EditRec(count - 1); }),
            Format(u8"%s.%s: запись %d лежит за концом файла \"%s\" (%d)"_w,
                   {"TDBFTable", "EditRec", count - 1, file,
                    kStreetsHeaderLength + 5 * kStreetsRecordLength + 1}));

  // Cut below a header: nothing of the old mapping is read any more.
  ASSERT_EQ(::truncate(file.c_str(), 20), 0);
  EXPECT_EQ(FailureOf([&] { table->Refresh(); }), SmallHeader("Refresh", file, 20));
  // The failed refresh leaves an empty table. With the count at 0, record 0 is out of range, so
  // the read below ends in an assertion and does not return old data.
  EXPECT_EQ(table->RecordCount(), 0);
  EXPECT_TRUE(FailsAssertion([&] { table->GetFieldValue(0, 1, vtString, &s); }));
}

TEST_F(DbfTest, RefreshMapsAFileRenamedOverTheOldOneEvenAtTheSameSize) {
  // A refresh keeps the mapping of a file that is still the one mapped at the same size, which
  // shows what writers put into it; a file renamed over it is another file.
  const std::string file = WriteSpec("replaced.dbf", DbfStreets());
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  TDbfLayout changed = DbfStreets();
  changed.Records[0][0] = std::string(u8"Липовая"_w);
  const std::string next = WriteSpec("replaced.next", changed);
  // The case rests on equal sizes: had they differed, the size alone would give the replacement
  // away and the test would not show that the file's identity is checked.
  ASSERT_EQ(ReadFileBytes(next).size(), ReadFileBytes(file).size());
  ASSERT_EQ(::rename(next.c_str(), file.c_str()), 0);
  // The rename only changes which file the name leads to. The mapping still belongs to the old
  // one, so its text stays visible until Refresh.
  EXPECT_EQ(Text(table.Get(), 0, 1), u8"Ленина"_w);
  table->Refresh();
  EXPECT_EQ(Text(table.Get(), 0, 1), u8"Липовая"_w);
}

// --- Editing ----------------------------------------------------------------------------

TEST_F(DbfTest, ValuesAreTrimmedRightAlignedAndCut) {
  // An interface held in a variant has no text form. Such a value is stored as blanks, just like
  // Null, and raises nothing.
  TComPtr<IInterface> object = MakeObj<TDBFTable>();
  struct {
    const char* name;
    TVariant value;
    std::string stored;
    std::string read;
  } rows[] = {{"short", "abc", "  abc", "abc"},
              {"long", "abcdefgh", "abcde", "abcde"},
              {"blanks around", "  x  ", "    x", "x"},
              {"empty", "", "     ", ""},
              {"integer", TVariant(int32_t{42}), "   42", "42"},
              {"null", TVariant::Null(), "     ", ""},
              {"no text form", TVariant(object), "     ", ""}};
  TDbfLayout layout;
  layout.Fields = {{"F", 'C', 5}, {"G", 'C', 3}};
  layout.Records = {{"old", "g"}};
  layout.Encoding = TDbfEncoding::Win1251;
  const std::string file = WriteSpec("fit.dbf", layout);
  TComPtr<TDBFTable> table = OpenDbfTable(file, "windows-1251");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // All cases edit the same record, so each starts from what the one before it stored. Blanks
    // have to overwrite the older text completely.
    table->EditRec(0);
    table->SetFieldValue(1, row.value);
    EXPECT_EQ(Text(table.Get(), 0, 1), row.read);  // the client sees its change before a post
    // Returns the index of the posted record and ends the edit.
    EXPECT_EQ(table->PostChanges(), 0);
    EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNone);
    // The header is 32 + 2 * 32 + 1 bytes long. The nine bytes behind it are the whole record: the
    // flag, F with 5 and G with 3. Only F may have changed, and "g" keeps its blanks on the right
    // although new values are aligned to the right.
    EXPECT_EQ(ReadFileBytes(file).substr(32 + 2 * 32 + 1, 9), " " + row.stored + "g  ");
    EXPECT_EQ(Text(table.Get(), 0, 1), row.read);
  }
}

TEST_F(DbfTest, CyrillicIsStoredInTheOemPageAndReadBack) {
  const std::string file = WriteSpec("oem.dbf", DbfStreets());
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  table->EditRec(2);
  table->SetFieldValue(1, std::string(u8"Ёлочная"_w));
  EXPECT_EQ(table->PostChanges(), 2);
  // The + 1 steps over the flag byte to the street, 10 bytes wide. The seven letters stand at its
  // right end in code page 866, behind three blanks.
  EXPECT_EQ(ReadFileBytes(file).substr(kStreetsHeaderLength + 2 * kStreetsRecordLength + 1, 10),
            "   " + AnsiToOem(u8"Ёлочная"_w));
  // Read once through the table that wrote it and once through a newly opened one, so the result
  // does not come from an edit buffer.
  EXPECT_EQ(Text(table.Get(), 2, 1), u8"Ёлочная"_w);
  EXPECT_EQ(Text(OpenDbfTable(file).Get(), 2, 1), u8"Ёлочная"_w);
}

TEST_F(DbfTest, PostInPlaceKeepsTheCountAndShowsWithoutRefresh) {
  const std::string file = WriteSpec("inplace.dbf", DbfStreets());
  const std::string before = ReadFileBytes(file);
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  TComPtr<TDBFTable> reader = OpenDbfTable(file);
  table->EditRec(1);
  // Field 0 is the deletion flag and can be set like any other, which is how a record is marked as
  // deleted.
  table->SetFieldValue(0, "*");
  table->SetFieldValue(2, int32_t{5});
  EXPECT_EQ(table->PostChanges(), 1);
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(Text(reader.Get(), 1, 0), "*");  // another mapping of the file, never refreshed
  EXPECT_EQ(Text(reader.Get(), 1, 2), "5");
  EXPECT_EQ(Text(reader.Get(), 1, 1), u8"Мира"_w);
  const std::string after = ReadFileBytes(file);
  ASSERT_EQ(after.size(), before.size());
  // The start of record 1. The bytes before it, with the whole header, and those behind the record
  // must be identical to the old file: an edit in place writes one record and nothing else.
  const size_t at = kStreetsHeaderLength + kStreetsRecordLength;
  EXPECT_EQ(after.substr(0, at), before.substr(0, at));
  EXPECT_EQ(after.substr(at + kStreetsRecordLength), before.substr(at + kStreetsRecordLength));
}

TEST_F(DbfTest, EditStateRules) {
  TComPtr<TDBFTable> table = OpenDbfTable(WriteSpec("rules.dbf", DbfStreets()));
  // Setting a value or posting needs a record in edit, so both are assertions here. Cancelling
  // with nothing in edit is allowed and does nothing.
  EXPECT_TRUE(FailsAssertion([&] { table->SetFieldValue(1, "x"); }));
  EXPECT_TRUE(FailsAssertion([&] { table->PostChanges(); }));
  table->CancelChanges();
  EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNone);

  table->EditRec(0);
  table->SetFieldValue(1, "first");
  // Field indexes that do not exist are ignored without a message, unlike a record index that does
  // not exist.
  table->SetFieldValue(99, "ignored");
  table->SetFieldValue(-2, "ignored");
  table->EditRec(3);  // drops the change to record 0
  EXPECT_EQ(table->CurEditRecIdx(), 3);
  EXPECT_EQ(Text(table.Get(), 0, 1), u8"Ленина"_w);
  // The table has records 0 to 3. The failed call also ends the edit of record 3 that was open, so
  // after it nothing is in edit.
  EXPECT_TRUE(FailsAssertion([&] { table->EditRec(4); }));
  EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNone);
  EXPECT_TRUE(FailsAssertion([&] { table->EditRec(-1); }));

  table->EditRec(0);
  table->SetFieldValue(1, "changed");
  table->CancelChanges();
  EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNone);
  EXPECT_EQ(Text(table.Get(), 0, 1), u8"Ленина"_w);
}

TEST_F(DbfTest, AppendRaisesTheHeaderCountAndEndsWithTheTerminator) {
  const std::string file = WriteSpec("append.dbf", DbfStreets());
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  table->EditRec(mxEditRecNew);
  EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNew);
  // A new record starts out blank and can be read under the index mxEditRecNew before it is
  // posted.
  EXPECT_EQ(Text(table.Get(), mxEditRecNew, 1), "");
  table->SetFieldValue(1, std::string(u8"Новая"_w));
  EXPECT_EQ(Text(table.Get(), mxEditRecNew, 1), u8"Новая"_w);
  // The post returns the real index of the new record, the old count of 4. The count rises to 5
  // without a refresh.
  EXPECT_EQ(table->PostChanges(), 4);
  EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNone);
  EXPECT_EQ(table->RecordCount(), 5);

  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(HeaderCount(bytes), 5u);
  // Header, five records and a single terminator: the new record takes the place of the old
  // terminator, and a new one follows it.
  ASSERT_EQ(bytes.size(), size_t{kStreetsHeaderLength + 5 * kStreetsRecordLength + 1});
  EXPECT_EQ(bytes.back(), '\x1A');
  // Six blanks are the flag and the padding of the 10-byte street, then come its five letters and
  // 20 blanks for the fields that were not set, 31 bytes in all.
  EXPECT_EQ(bytes.substr(kStreetsHeaderLength + 4 * kStreetsRecordLength, kStreetsRecordLength),
            "      " + AnsiToOem(u8"Новая"_w) + std::string(20, ' '));
  EXPECT_EQ(Text(table.Get(), 4, 1), u8"Новая"_w);
  EXPECT_EQ(Text(table.Get(), 4, 2), "");
  EXPECT_EQ(Text(table.Get(), 3, 1), u8"Садовая"_w);
}

TEST_F(DbfTest, AppendGoesBehindRecordsAnotherWriterAdded) {
  const std::string file = WriteSpec("two.dbf", DbfStreets());
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  TComPtr<TDBFTable> other = OpenDbfTable(file);
  for (const char* name : {"B1", "B2"}) {
    other->EditRec(mxEditRecNew);
    other->SetFieldValue(1, name);
    other->PostChanges();
  }
  EXPECT_EQ(table->RecordCount(), 4);
  // This table still believes there are four records. The place of the new one is taken from the
  // header count in the file when it is posted, 6 by now, so B1 and B2 are not overwritten.
  table->EditRec(mxEditRecNew);
  table->SetFieldValue(1, "A");
  EXPECT_EQ(table->PostChanges(), 6);
  // The post also brings the table up to date: the two records of the other writer can be read
  // without a refresh.
  EXPECT_EQ(table->RecordCount(), 7);
  EXPECT_EQ(HeaderCount(ReadFileBytes(file)), 7u);
  EXPECT_EQ(Text(table.Get(), 4, 1), "B1");
  EXPECT_EQ(Text(table.Get(), 5, 1), "B2");
  EXPECT_EQ(Text(table.Get(), 6, 1), "A");
}

TEST_F(DbfTest, AppendFailsWhenTheHeaderCountsFewerRecords) {
  TDbfLayout layout = DbfStreets();
  // The header says 3 while the file holds four records. An append placed by the header would
  // overwrite the last of them, so the post refuses.
  layout.HeaderRecordCount = 3;
  const std::string file = WriteSpec("fewer.dbf", layout);
  const std::string before = ReadFileBytes(file);
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  ASSERT_EQ(table->RecordCount(), 4);
  table->EditRec(mxEditRecNew);
  table->SetFieldValue(1, "x");
  EXPECT_EQ(FailureOf([&] { table->PostChanges(); }),
            "TDBFTable.PostChanges: : dbf_header.RecordCount < FRecordCount");
  // After the failure the new record is still in edit with its value, and nothing has been written
  // to the file.
  EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNew);
  EXPECT_EQ(Text(table.Get(), mxEditRecNew, 1), "x");
  EXPECT_EQ(ReadFileBytes(file), before);
}

TEST_F(DbfTest, AppendToAHeaderCountBeyondTwoGigabytesFailsTheMove) {
  TDbfLayout layout = DbfStreets();
  // The place of the new record is 0x7FFFFFFF times 31 bytes behind the header, about 66.6
  // billion, so the position needs 64 bits. The cast in the expected text keeps the product from
  // overflowing here as well.
  layout.HeaderRecordCount = 0x7FFFFFFF;
  const std::string file = WriteSpec("huge.dbf", layout);
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  table->EditRec(mxEditRecNew);
  EXPECT_EQ(FailureOf([&] { table->PostChanges(); }),
            "TDBFTable.PostChanges: Windows.SetFilePointer(" +
                std::to_string(kStreetsHeaderLength + int64_t{0x7FFFFFFF} * kStreetsRecordLength) +
                ") failed: " + SysErrorMessage(EFBIG));
  // The move comes before any write of the append, so its failure leaves the count as it was and
  // the record in edit.
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(table->CurEditRecIdx(), mxEditRecNew);
}

TEST_F(DbfTest, AFileAnotherWriterHoldsFailsTheOpenUntilReleased) {
  const std::string file = WriteSpec("locked.dbf", DbfStreets());
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  // flock locks belong to an open file description, so this second open conflicts with the table's
  // own although both are in one process. LOCK_NB makes the test fail instead of hang if the lock
  // cannot be had.
  int fd = ::open(file.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  table->EditRec(0);
  table->SetFieldValue(1, "held");
  // The post does not wait for the holder: it fails at once, with the system's text for
  // EWOULDBLOCK as the reason.
  EXPECT_EQ(Utf8(FailureOf([&] { table->PostChanges(); })),
            Utf8(Format(u8"%s.%s: Не удалось открыть файл \"%s\": %s"_w,
                        {"TDBFTable", "PostChanges", file, SysErrorMessage(EWOULDBLOCK)})));
  EXPECT_EQ(table->CurEditRecIdx(), 0);
  // Readers are not locked out.
  EXPECT_EQ(Text(OpenDbfTable(file).Get(), 0, 1), u8"Ленина"_w);
  ::close(fd);
  // Closing the descriptor released the lock. The same post is simply repeated, since the edit
  // with its value outlived the failure.
  EXPECT_EQ(table->PostChanges(), 0);
  EXPECT_EQ(Text(table.Get(), 0, 1), "held");
}

TEST_F(DbfTest, AReadOnlyFileFailsThePostAndIsLeftAsItWas) {
  const std::string file = WriteSpec("readonly.dbf", DbfStreets());
  const std::string before = ReadFileBytes(file);
  // The child gives up its rights below and must still be able to pass through the folder, or the
  // failure would come from the path and not from the file's mode.
  ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  // Opened before the child is started, so opening and reading do not depend on the reduced
  // rights; only the post does.
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  // Root writes any file, so the post runs as an ordinary user in a child process.
  std::string result = RunInChild([&] {
    // The group has to go first: once the user is no longer root the process may not change its
    // group.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
      return std::string("cannot drop privileges");
    table->EditRec(mxEditRecNew);
    table->SetFieldValue(1, "x");
    std::string message = FailureOf([&] { table->PostChanges(); });
    // What the child does to its copy of the table never reaches the parent. The edit index
    // therefore travels in the returned text, where -2 is mxEditRecNew.
    return message + "|" + std::to_string(table->CurEditRecIdx());
  });
  EXPECT_EQ(Utf8(result),
            Utf8(Format(u8"%s.%s: Не удалось открыть файл \"%s\": %s|-2"_w,
                        {"TDBFTable", "PostChanges", file, SysErrorMessage(EACCES)})));
  EXPECT_EQ(ReadFileBytes(file), before);
}

// The record count a failed append leaves in the header, and what the next append does.
TEST_F(DbfTest, AFullDiskFailsTheAppendAndTheNextAppendWritesOverIt) {
  // The offset behind the fourth record, where the append begins. The first limit cuts the 31
  // bytes of the record after three; the second lets the whole record through and stops the
  // terminator.
  const int64_t end = kStreetsHeaderLength + 4 * kStreetsRecordLength;
  struct {
    int64_t limit;
    std::string message;
  } rows[] = {
      {end + 3, "TDBFTable.PostChanges: Windows.WriteFile(31) failed: " + SysErrorMessage(EFBIG)},
      {end + kStreetsRecordLength,
       "TDBFTable.PostChanges: Windows.WriteFile(DbfFileTerminator) failed: " +
           SysErrorMessage(EFBIG)}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.limit);
    const std::string file = WriteSpec("full.dbf", DbfStreets());
    TComPtr<TDBFTable> table = OpenDbfTable(file);
    std::string result = RunInChild([&] {
      ::signal(SIGXFSZ, SIG_IGN);
      // A write past the size limit raises SIGXFSZ, which by default ends the process. With the
      // signal ignored, as above, the write fails with EFBIG and the table can report it. The
      // limit is set in the child so that it does not bind the parent.
      rlimit limit;
      ::getrlimit(RLIMIT_FSIZE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(row.limit);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit failed");
      table->EditRec(mxEditRecNew);
      table->SetFieldValue(1, "lost");
      std::string message = FailureOf([&] { table->PostChanges(); });
      return message + "|" + std::to_string(table->CurEditRecIdx());
    });
    EXPECT_EQ(result, row.message + "|-2");
    const std::string bytes = ReadFileBytes(file);
    // The header is written after the record and its terminator, so a failure at either leaves the
    // old count. The bytes already written stay in the file, up to the limit, but no header counts
    // them.
    EXPECT_EQ(HeaderCount(bytes), 4u);
    EXPECT_EQ(static_cast<int64_t>(bytes.size()), row.limit);

    // The parent's table never saw the child's edit and starts its own. The header still counts 4,
    // so the record goes to the same offset and covers what was left there; the size checked below
    // shows that nothing remains behind the terminator.
    table->EditRec(mxEditRecNew);
    table->SetFieldValue(1, "kept");
    EXPECT_EQ(table->PostChanges(), 4);
    EXPECT_EQ(Text(table.Get(), 4, 1), "kept");
    EXPECT_EQ(ReadFileBytes(file).size(), size_t(end + kStreetsRecordLength + 1));
  }
}

// Passes every call through to the real file, but fails call number `fail_at` (counted from 1).
class TFaultyFile final : public IPostFile {
 public:
  // Takes over the real file. `fail_at` counts moves, reads and writes together, so a number
  // beyond the last call makes nothing fail.
  TFaultyFile(std::unique_ptr<IPostFile> file, int fail_at)
      : FFile(std::move(file)), FFailAt(fail_at) {}
  // Failures are returned as errno values. The failing call is not passed on, so the file stays
  // exactly as the previous step left it.
  int Seek(int64_t position) override { return Fails() ? EIO : FFile->Seek(position); }
  // Not counted: the steps are the moves, reads and writes.
  int Size(int64_t& size) override { return FFile->Size(size); }
  int Read(void* buffer, size_t len, size_t& done) override {
    return Fails() ? EIO : FFile->Read(buffer, len, done);
  }
  int Write(const void* buffer, size_t len) override {
    return Fails() ? EIO : FFile->Write(buffer, len);
  }

 private:
  // The comparison is for equality, so a single call fails and those after it go through again.
  // The counter belongs to one opened file and starts at 0 with each open.
  bool Fails() { return ++FCalls == FFailAt; }
  std::unique_ptr<IPostFile> FFile;
  int FFailAt;
  int FCalls = 0;
};

TPostFileOpener FailingAt(int fail_at) {
  // The opener is stored in the table and called long after FailingAt has returned, so the number
  // is captured by value.
  return [fail_at](const std::string& name, int& err) -> std::unique_ptr<IPostFile> {
    std::unique_ptr<IPostFile> file = OpenPostFile(name, err);
    // If the real file cannot be opened, OpenPostFile has its reason in `err`, and the null result
    // passes through as it is.
    if (!file) return nullptr;
    return std::make_unique<TFaultyFile>(std::move(file), fail_at);
  };
}

TEST_F(DbfTest, EveryStepOfAPostReportsItsFailureAndKeepsTheRecordInEdit) {
  const std::string io = " failed: " + SysErrorMessage(EIO);
  const std::string record_at = std::to_string(kStreetsHeaderLength + kStreetsRecordLength);
  const std::string append_at = std::to_string(kStreetsHeaderLength + 4 * kStreetsRecordLength);
  struct {
    // An edit in place takes two steps, a move and a write. An append takes six: read the header,
    // move, write the record, write the terminator, move back to the start, write the header. The
    // header comes last, so until the end a reader that trusts its count does not see an
    // unfinished record. `rec_idx` selects the kind of post, `fail_at` the step that fails.
    int32_t rec_idx;
    int fail_at;
    std::string call;
    bool record_written;  // an append's record is in the file, under the old header count
  } rows[] = {{1, 1, "Windows.SetFilePointer(" + record_at + ")", false},
              {1, 2, "Windows.WriteFile(31)", false},
              {mxEditRecNew, 1, "Windows.ReadFile(dbf_header)", false},
              {mxEditRecNew, 2, "Windows.SetFilePointer(" + append_at + ")", false},
              {mxEditRecNew, 3, "Windows.WriteFile(31)", false},
              {mxEditRecNew, 4, "Windows.WriteFile(DbfFileTerminator)", true},
              {mxEditRecNew, 5, "Windows.SetFilePointer(FILE_BEGIN)", true},
              {mxEditRecNew, 6, "Windows.WriteFile(dbf_header)", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    const std::string file = WriteSpec("fault.dbf", DbfStreets());
    const std::string before = ReadFileBytes(file);
    TComPtr<TDBFTable> table = OpenDbfTable(file);
    table->SetPostFileOpener(FailingAt(row.fail_at));
    table->EditRec(row.rec_idx);
    table->SetFieldValue(1, "posted");
    EXPECT_EQ(FailureOf([&] { table->PostChanges(); }), "TDBFTable.PostChanges: " + row.call + io);
    // No failure at any step ends the edit; that is what makes the second post further down
    // possible.
    EXPECT_EQ(table->CurEditRecIdx(), row.rec_idx);
    const std::string bytes = ReadFileBytes(file);
    // Even the rows whose record is already in the file leave the old count of 4.
    EXPECT_EQ(HeaderCount(bytes), 4u);
    // The record lies behind the four old ones; + 1 steps over its flag, and "posted" stands at
    // the right of the 10-byte street. For the other rows the whole file has to be byte for byte
    // the same.
    if (row.record_written)
      EXPECT_EQ(bytes.substr(kStreetsHeaderLength + 4 * kStreetsRecordLength + 1, 10),
                "    posted");
    else
      EXPECT_EQ(bytes, before);

    // With the ordinary opener back, the same post is repeated without editing again. An append
    // whose record was already written lands on the same place, index 4, and does not appear
    // twice.
    table->SetPostFileOpener(OpenPostFile);
    EXPECT_EQ(table->PostChanges(), row.rec_idx == mxEditRecNew ? 4 : row.rec_idx);
    EXPECT_EQ(HeaderCount(ReadFileBytes(file)), row.rec_idx == mxEditRecNew ? 5u : 4u);
  }
}

TEST_F(DbfTest, AnOpenerFailureGivesTheOpenMessage) {
  const std::string file = WriteSpec("rofs.dbf", DbfStreets());
  TComPtr<TDBFTable> table = OpenDbfTable(file);
  // Nothing is opened: a null file with an error code is all the table gets. The code in `err` has
  // to reach the message.
  table->SetPostFileOpener([](const std::string&, int& err) -> std::unique_ptr<IPostFile> {
    err = EROFS;
    return nullptr;
  });
  table->EditRec(0);
  EXPECT_EQ(Utf8(FailureOf([&] { table->PostChanges(); })),
            Utf8(Format(u8"%s.%s: Не удалось открыть файл \"%s\": %s"_w,
                        {"TDBFTable", "PostChanges", file, SysErrorMessage(EROFS)})));
  EXPECT_EQ(table->CurEditRecIdx(), 0);
}

// Two processes append at once: every append lands once, or fails with the open message and
// is tried again.
TEST_F(DbfTest, ConcurrentAppendersLoseNoRecord) {
  TDbfLayout layout;
  layout.Fields = {{"NAME", 'C', 8}};
  const std::string file = WriteSpec("shared.dbf", layout);
  constexpr int kAppends = 150;
  // Only the beginning of the message, up to the reason, which is left open. It tells the failure
  // to open the file, worth another try, from all others.
  const std::string open_failure =
      Format(u8"%s.%s: Не удалось открыть файл \"%s\": "_w, {"TDBFTable", "PostChanges", file});
  // The start signal for the children. Both block reading from this pipe, and they are released
  // together when the parent closes its writing end.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  std::vector<int> outputs;
  for (char who : {'a', 'b'}) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The child cannot report through the test framework, since its results would stay in its own
    // memory. It sends a text through `out` instead and leaves with _exit, so that none of the
    // parent's exit handlers run a second time.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(go[1]);
      ::close(out[0]);
      // Each child closes its own copy of go[1] above. While any process holds the writing end
      // open the read below would not see the end of the pipe, so a child keeping it would wait
      // for itself.
      std::string report = "ok";
      try {
        TComPtr<TDBFTable> table = OpenDbfTable(file);
        char byte;
        // Nothing is ever written to the pipe, so the read returns 0 once the parent has closed
        // its end. Any other result means the common start did not work.
        if (::read(go[0], &byte, 1) != 0) report = "no start";
        for (int i = 0; i < kAppends && report == "ok"; ++i) {
          table->EditRec(mxEditRecNew);
          // The letter and the number make each name unique across both children, from "a0" to
          // "b149", so a lost or overwritten record can be noticed by its name.
          table->SetFieldValue(1, who + std::to_string(i));
          // The record stays in edit after a failed post, so the loop repeats only PostChanges. It
          // ends when the post succeeds or fails for a reason other than opening the file, which
          // becomes the report.
          while (true) {
            std::string message = FailureOf([&] { table->PostChanges(); });
            if (message == "no failure") break;
            // rfind with position 0 looks only at the start of the message, so this tests whether
            // it begins with the open failure.
            if (message.rfind(open_failure, 0) != 0) {
              report = message;
              break;
            }
            ::usleep(50);
          }
        }
      } catch (const EMorvexError& e) {
        report = e.Message();
      }
      (void)!::write(out[1], report.data(), report.size());
      ::_exit(0);
    }
    ::close(out[1]);
    // The parent has just closed its writing end of this pipe, before the next fork. Otherwise the
    // second child would inherit it and the parent's read of the first report would not end until
    // both children are gone.
    children.push_back(pid);
    outputs.push_back(out[0]);
  }
  ::close(go[0]);
  ::close(go[1]);  // both start now
  for (size_t i = 0; i < children.size(); ++i) {
    std::string report;
    char buffer[512];
    // Reads until the child has closed the pipe by ending, and only then waits for it. The other
    // way round, a child with a report larger than the pipe's buffer would block while the parent
    // waits.
    for (ssize_t n; (n = ::read(outputs[i], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
    ::close(outputs[i]);
    ::waitpid(children[i], nullptr, 0);
    EXPECT_EQ(Utf8(report), "ok");
  }

  TComPtr<TDBFTable> table = OpenDbfTable(file);
  ASSERT_EQ(table->RecordCount(), 2 * kAppends);
  const std::string bytes = ReadFileBytes(file);
  EXPECT_EQ(HeaderCount(bytes), uint32_t{2 * kAppends});
  // The header has 32 + 32 + 1 bytes, each of the 300 records 1 + 8, and one terminator follows:
  // 2766 bytes. A terminator left between two appends or a record written in part would change the
  // sum.
  EXPECT_EQ(bytes.size(), size_t{32 + 32 + 1 + 2 * kAppends * 9 + 1});
  std::set<std::string> names;
  for (int32_t i = 0; i < table->RecordCount(); ++i) names.insert(Text(table.Get(), i, 1));
  // A set drops duplicates, so 300 different names in 300 records mean that no append was
  // overwritten and none was stored twice.
  EXPECT_EQ(names.size(), size_t{2 * kAppends});
  EXPECT_TRUE(names.count("a0") && names.count("b149"));
}

// --- Files that other programs read and write --------------------------------------------

// The failure's message and code of what `f` raises; code -1 when it raises nothing.
template <class F>
std::pair<std::string, int32_t> FailureAndCode(F&& f) {
  // Unlike testing::FailureOf this also hands back the error code, by which callers can tell a
  // value that is too wide from one of the wrong type.
  try {
    f();
  } catch (const EMorvexError& e) {
    return {e.Message(), e.Code()};
  }
  return {"no failure", -1};
}

// The expected messages name the field "V", the name every case below gives the field it writes
// to. The value is quoted as it was given, before rounding or padding.
std::string TooWide(std::string_view value, int length) {
  return Format(
      u8"TDBFTable.SetFieldValue: значение \"%s\" не помещается в поле \"%s\" шириной %d"_w,
      {value, "V", length});
}

std::string NotA(std::string_view value, std::string_view what) {
  return Format(u8"TDBFTable.SetFieldValue: значение \"%s\" поля \"%s\" не является %s"_w,
                {value, "V", what});
}

// The character is given by its code point, followed by the character itself where the message can
// hold it: the messages are Windows-1251 text, which has « but not ī.
std::string NotStored(std::string_view character, std::string_view page) {
  return Format(
      u8"TDBFTable.SetFieldValue: символ %s значения поля \"%s\" не записывается в "
      u8"кодовой странице %s"_w,
      {character, "V", page});
}

// Every value is written in its field's form, which another reader finds in the file, or is
// refused with a message, leaving the field as it was; a text cut to its field is logged.
TEST_F(DbfTest, AWriteStoresTheFormOfItsFieldsTypeOrIsRefused) {
  const std::string number(u8"числом"_w),
      logical(
          u8"логическим значением (T, F, Y, N, ?, "
          u8"true, false, 1, 0)"_w),
      date(u8"датой (yyyymmdd, dd.mm.yyyy, yyyy-mm-dd)"_w);
  // The members are name, type, width and decimal places; the places are left out where there are
  // none.
  const TDbfField n4{"V", 'N', 4}, n10_2{"V", 'N', 10, 2}, d8{"V", 'D', 8}, l1{"V", 'L', 1},
      c5{"V", 'C', 5}, c8{"V", 'C', 8};
  struct TCase {
    const char* name;
    TDbfField field;
    TVariant value;
    // An empty text means that the write is refused. A value stored as blank has to be spelled
    // with its blanks, such as four of them for N(4).
    std::string stored;        // the field's bytes (Windows-1251); empty: refused
    std::string message = {};  // the failure, or the line logged for a stored value
    int32_t code = 0;
    TDbfEncoding encoding = TDbfEncoding::Win1251;
  };
  // 10^30 is far beyond 64 bits. It has to be refused for its width of 31 digits, with all of them
  // quoted, and not fail as a number that overflows.
  const std::string thirty_digits = "1" + std::string(30, '0');
  // Rounding comes before the width check: "9.995" in N(4,2) becomes 10.00, five characters, and
  // is refused. The double 2.675 lies slightly below its decimal form, yet 2.68 is expected, so
  // rounding works on the decimal digits. -0.004 rounds to zero and loses its sign. The integer
  // 2^53 + 1 must not pass through a double, which would store ...992. 29 February is accepted for
  // 2024 and refused for 2023, which is no leap year.
  const TCase cases[] = {
      // Too wide for the field.
      {"N(4) 12345", n4, "12345", "", TooWide("12345", 4), kValueTooWide},
      {"N(4) integer 12345", n4, int32_t{12345}, "", TooWide("12345", 4), kValueTooWide},
      {"N(4) 10^30", n4, thirty_digits, "", TooWide(thirty_digits, 4), kValueTooWide},
      {"N(10,2) 123456789.5", n10_2, "123456789.5", "", TooWide("123456789.5", 10), kValueTooWide},
      {"N(4,2) rounds up past the width",
       {"V", 'N', 4, 2},
       "9.995",
       "",
       TooWide("9.995", 4),
       kValueTooWide},
      {"N(18) 64-bit integer", {"V", 'N', 18}, int64_t{9007199254740993}, "  9007199254740993"},
      // A value of the field's type.
      {"N abc", n4, "abc", "", NotA("abc", number), kValueOfWrongType},
      {"N exponent", n4, "1e3", "", NotA("1e3", number), kValueOfWrongType},
      {"N two marks", n10_2, "1.2.3", "", NotA("1.2.3", number), kValueOfWrongType},
      {"N boolean", n4, true, "", NotA("True", number), kValueOfWrongType},
      {"N regional comma", n10_2, "12,5", "     12.50"},
      {"N blanks", n4, "   ", "    "},
      {"N null", n4, TVariant::Null(), "    "},
      {"D notadate", d8, "notadate", "", NotA("notadate", date), kValueOfWrongType},
      {"D 20241399", d8, "20241399", "", NotA("20241399", date), kValueOfWrongType},
      {"D 20230229", d8, "20230229", "", NotA("20230229", date), kValueOfWrongType},
      {"D 20240229", d8, "20240229", "20240229"},
      {"D ISO", d8, "2024-03-05", "20240305"},
      {"D regional", d8, "05.03.2024", "20240305"},
      {"D regional, one digit", d8, "5.3.2024", "20240305"},
      {"D date value", d8, EncodeDate(2024, 3, 5), "20240305"},
      {"D empty", d8, "", "        "},
      {"L maybe", l1, "maybe", "", NotA("maybe", logical), kValueOfWrongType},
      {"L yes", l1, "yes", "", NotA("yes", logical), kValueOfWrongType},
      {"L integer 2", l1, int32_t{2}, "", NotA("2", logical), kValueOfWrongType},
      {"L t", l1, "t", "T"},
      {"L Y", l1, "Y", "T"},
      {"L n", l1, "n", "F"},
      {"L ?", l1, "?", "?"},
      {"L TRUE", l1, "TRUE", "T"},
      {"L false", l1, "false", "F"},
      {"L 1", l1, "1", "T"},
      {"L 0", l1, "0", "F"},
      {"L boolean", l1, false, "F"},
      {"L empty", l1, "", " "},
      // Numbers in the field's form: rounded half away from zero, exactly the field's places.
      {"N(10,2) 12.345", n10_2, "12.345", "     12.35"},
      {"N(10,2) -12.345", n10_2, "-12.345", "    -12.35"},
      {"N(10,2) 12", n10_2, "12", "     12.00"},
      {"N(10,2) .5", n10_2, ".5", "      0.50"},
      {"N(10,2) -0.004", n10_2, "-0.004", "      0.00"},
      {"N(10,2) +007.10", n10_2, "+007.10", "      7.10"},
      {"N(10,2) double 2.675", n10_2, 2.675, "      2.68"},
      {"N(10,2) currency", n10_2, TCurrency::FromRaw(15000), "      1.50"},
      {"N(4) 99.5", n4, "99.5", " 100"},
      {"N(4) -2.5", n4, "-2.5", "  -3"},
      {"F(8,3) 1.0005", {"V", 'F', 8, 3}, "1.0005", "   1.001"},
      // Texts: right-aligned, cut to the field and the cut logged.
      {"C ab", c5, "ab", "   ab"},
      {"C abcdefgh", c5, "abcdefgh", "abcde",
       Format(u8"TDBFTable.SetFieldValue: текст длиной %d обрезан до ширины поля \"%s\" (%d)"_w,
              {8, "V", 5})},
      // Characters the file's code page holds, and those it lacks.
      {"C cp866 «Мира»", c8, std::string(u8"«Мира»"_w), "", NotStored(u8"U+00AB («)"_w, "cp866"),
       kCharNotInCodePage, TDbfEncoding::Oem866},
      {"C cp866 Rīga", c8, std::u16string(u"Rīga"), "", NotStored("U+012B", "cp866"),
       kCharNotInCodePage, TDbfEncoding::Oem866},
      {"C windows-1251 Rīga", c8, std::u16string(u"Rīga"), "", NotStored("U+012B", "windows-1251"),
       kCharNotInCodePage},
      {"C windows-1251 «Мира»", c8, std::string(u8"«Мира»"_w), std::string(u8"  «Мира»"_w)},
      {"C cp866 Ёлка", c8, std::string(u8"Ёлка"_w), std::string(u8"    Ёлка"_w), "", 0,
       TDbfEncoding::Oem866},
      {"C cp866 wide Ёлка", c8, std::u16string(u"Ёлка"), std::string(u8"    Ёлка"_w), "", 0,
       TDbfEncoding::Oem866},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDbfLayout layout;
    layout.Fields = {c.field, {"W", 'C', 3}};
    // The old value has to suit the field's type, so that the record is valid before the write and
    // a refused value leaves something recognisable behind.
    const char type = c.field.Type;
    const std::string old = type == 'N' || type == 'F' ? "7"
                            : type == 'D'              ? "20240101"
                            : type == 'L'              ? "T"
                                                       : "old";
    layout.Records = {{old, "w"}};
    layout.Encoding = c.encoding;
    const std::string file = WriteSpec("write.dbf", layout);
    const std::string before = ReadFileBytes(file);
    // Without an attribute the table reads code page 866, so only the Windows-1251 cases name
    // their encoding.
    TComPtr<TDBFTable> table =
        OpenDbfTable(file, c.encoding == TDbfEncoding::Win1251 ? std::optional<std::string>("1251")
                                                               : std::nullopt);
    // The capture starts after the file is opened, so it holds the lines of the write alone.
    testing::TCaptureLog log;
    table->EditRec(0);
    // A refused value raises here but does not end the edit. The post on the next line still
    // succeeds and writes the record with the old value of the field.
    const auto [message, code] = FailureAndCode([&] { table->SetFieldValue(1, c.value); });
    table->PostChanges();
    if (c.stored.empty()) {
      EXPECT_EQ(Utf8(message), Utf8(c.message));
      EXPECT_EQ(code, c.code);
      EXPECT_EQ(ReadFileBytes(file), before);  // the post wrote the field as it was
      continue;
    }
    EXPECT_EQ(Utf8(message), "no failure");
    // The file is read back by the tests' own reader, so a mistake the table makes both in writing
    // and in reading cannot hide itself.
    const testing::TDbfFile written = ReadDbfFile(ReadFileBytes(file));
    const bool oem = c.encoding == TDbfEncoding::Oem866;
    // The expected text is kept in Windows-1251, as in the table of cases, and converted for files
    // written in code page 866.
    EXPECT_EQ(written.Value(0, "V"), oem ? AnsiToOem(c.stored) : c.stored);
    EXPECT_EQ(written.Value(0, "W"), "w  ");
    EXPECT_EQ(Utf8(Text(table.Get(), 0, 1)), Utf8(std::string(TrimView(c.stored))));
    // For a stored value `message` is the line expected in the log, and an empty one means the log
    // has to stay empty. Only the text that was cut has one.
    EXPECT_EQ(log.Messages(kLogFailure),
              c.message.empty() ? std::vector<std::string>{} : std::vector{c.message});
  }

  // With the point as the regional mark, a comma is no decimal mark.
  TRegionalSettings point = RegionalSettings();
  point.DecimalSeparator = '.';
  // The settings hold as long as this object lives, here to the end of the test, so the table has
  // to be opened and written within that time.
  TRegionalSettingsScope scope(point);
  TDbfLayout layout;
  layout.Fields = {n10_2};
  layout.Records = {{"1"}};
  TComPtr<TDBFTable> table = OpenDbfTable(WriteSpec("point.dbf", layout));
  table->EditRec(0);
  EXPECT_EQ(FailureOf([&] { table->SetFieldValue(1, "12,5"); }), NotA("12,5", number));
  // The point is accepted under either setting: the cases above used it while the comma was the
  // regional mark.
  table->SetFieldValue(1, "12.5");
  EXPECT_EQ(Text(table.Get(), 0, 1), "12.50");
}

// The code page: "@encoding" by any of its names, else a .cpg file beside the file, else the
// language driver byte, else code page 866. Names are converted like values, and writes use
// the page the file is read with, leaving the header as it was.
TEST_F(DbfTest, TheCodePageComesFromTheDefinitionOrTheFile) {
  using enum TDbfEncoding;
  struct TCase {
    std::optional<std::string> encoding;
    std::optional<std::string> cpg;
    uint8_t driver;
    // The page serves twice, to write the file and to judge the reading, so a correct choice of
    // page gives back the original name and street.
    TDbfEncoding page;          // the page the file is written in and is to be read in
    std::string conflict = {};  // the log line's sources: "<chosen> / <other>", or none
    std::string failure = {};   // the message of a definition refused
  };
  const std::string attribute(u8"атрибут encoding"_w);
  // The .cpg file has the name of the table with another extension, which is how the table finds
  // it.
  const std::string cpg_file = (folder.Path() / "pages.cpg").string();
  const std::string cpg_source = Format(u8"файл \"%s\""_w, {cpg_file});
  auto driver_source = [](const char* hex) {
    return Format(u8"байт драйвера языка 0x%s"_w, {hex});
  };
  const std::string names(
      u8"допустимы windows-1251, cp1251, 1251 (Windows-1251) и cp866, ibm866, 866, dos, oem "
      u8"(cp866)"_w);
  // The order of precedence can be read off the rows: "866" in the .cpg file wins over the driver
  // byte 0xC9, and the attribute "oem" wins over "1251" in the .cpg file. A conflict is logged
  // only if the sources lead to different pages. An unknown name in the deciding source is refused
  // instead of passing to the next, but "UTF-8" in the .cpg file does not matter, and is not
  // logged, when the attribute decides.
  const TCase cases[] = {
      {std::nullopt, std::nullopt, 0, Oem866},
      {std::nullopt, std::nullopt, 0x57, Oem866},
      {std::nullopt, std::nullopt, 0xC9, Win1251},
      {std::nullopt, std::nullopt, 0x65, Oem866},
      {std::nullopt, std::nullopt, 0x26, Oem866},
      {std::nullopt, "CP1251\r\n", 0, Win1251},
      {std::nullopt, " 866 ", 0xC9, Oem866, cpg_source + " / " + driver_source("C9")},
      {"WINDOWS-1251", std::nullopt, 0, Win1251},
      {"cp1251", std::nullopt, 0, Win1251},
      {"1251", std::nullopt, 0, Win1251},
      {"IBM866", std::nullopt, 0xC9, Oem866, attribute + " / " + driver_source("C9")},
      {"866", std::nullopt, 0, Oem866},
      {"Dos", std::nullopt, 0, Oem866},
      {"oem", "1251", 0, Oem866, attribute + " / " + cpg_source},
      {"windows-1251", std::nullopt, 0x65, Win1251, attribute + " / " + driver_source("65")},
      {"cp866", "UTF-8", 0, Oem866},
      {"koi8-r", std::nullopt, 0, Oem866, "",
       Format(u8"TDBFTable.Init: кодировка \"koi8-r\" не известна; %s"_w, {names})},
      {std::nullopt, "UTF-8\n", 0x65, Oem866, "",
       Format(u8"TDBFTable.Init: кодировка \"UTF-8\" файла \"%s\" не известна; %s"_w,
              {cpg_file, names})},
  };
  const std::string street(u8"Ленина"_w), name(u8"УЛИЦА"_w);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.encoding.value_or("(none)") + ", .cpg " + c.cpg.value_or("(none)") +
                 ", driver " + std::to_string(c.driver));
    TDbfLayout layout;
    layout.Fields = {{name, 'C', 10}};
    layout.Records = {{street}};
    layout.Encoding = c.page;
    layout.LanguageDriver = c.driver;
    const std::string file = WriteSpec("pages.dbf", layout);
    // The cases share one folder and one name, so a .cpg file left by the case before would decide
    // the page of this one. Removing a file that does not exist is no error.
    std::filesystem::remove(cpg_file);
    if (c.cpg) Write("pages.cpg", *c.cpg);
    // The capture has to begin before the table is opened, since a conflict is logged by Init.
    testing::TCaptureLog log;
    if (!c.failure.empty()) {
      EXPECT_EQ(Utf8(FailureOf([&] { OpenDbfTable(file, c.encoding); })), Utf8(c.failure));
      continue;
    }
    TComPtr<TDBFTable> table = OpenDbfTable(file, c.encoding);
    EXPECT_EQ(Utf8(WideToWin1251(table->FieldName(1))), Utf8(name));
    EXPECT_EQ(Utf8(Text(table.Get(), 0, 1)), Utf8(street));
    std::vector<std::string> lines;
    if (!c.conflict.empty()) {
      // Splits the pair into the source that was followed and the one that disagrees; + 3 steps
      // over the separator " / ". There are just two pages, so the disagreeing source stands for
      // the one not chosen.
      const size_t slash = c.conflict.find(" / ");
      const bool win = c.page == Win1251;
      lines.push_back(Format(
          u8"TDBFTable.Init: файл \"%s\" читается в кодировке %s (%s), хотя %s указывает %s"_w,
          {file, win ? "windows-1251" : "cp866", c.conflict.substr(0, slash),
           c.conflict.substr(slash + 3), win ? "cp866" : "windows-1251"}));
    }
    // The lists are compared as a whole, so a case without a conflict also checks that nothing was
    // logged.
    EXPECT_EQ(log.Messages(kLogFailure), lines);

    const std::string before = ReadFileBytes(file);
    table->EditRec(0);
    table->SetFieldValue(1, std::string(u8"Мира"_w));
    table->PostChanges();
    const testing::TDbfFile written = ReadDbfFile(ReadFileBytes(file));
    const std::string stored(u8"      Мира"_w);
    // The reader of the tests does not convert, so the name of the field has to be given in the
    // bytes of the file, as the stored value is.
    EXPECT_EQ(written.Value(0, c.page == Oem866 ? AnsiToOem(name) : name),
              c.page == Oem866 ? AnsiToOem(stored) : stored);
    constexpr size_t kHeaderLength = 32 + 32 + 1;
    // Fixed part, one descriptor and the end mark. They hold the driver byte and the field's name
    // in the file's page, and a write must leave both alone.
    EXPECT_EQ(ReadFileBytes(file).substr(0, kHeaderLength), before.substr(0, kHeaderLength));
  }
}

// Other writers' conventions: '*' across a numeric field and '0' across a date field stand
// for no value, for the table and every reader of the view; a FoxPro header's field list ends
// at its mark, before the backlink.
TEST_F(DbfTest, OtherWritersEmptyValuesAndHeadersAreRead) {
  TDbfLayout layout;
  layout.Fields = {{"N", 'N', 8}, {"D", 'D', 8}, {"C", 'C', 8}};
  // Record 0 has the marks across the full width, record 2 only at the right behind blanks; both
  // mean no value. Record 1 holds a real number and date.
  layout.Records = {{"********", "00000000", "********"},
                    {"12", "20240110", "00000000"},
                    {"  ***", "   00000", ""}};
  layout.Encoding = TDbfEncoding::Win1251;
  const std::string file = WriteSpec("empty.dbf", layout);
  TComPtr<TDBFTable> table = OpenDbfTable(file, "windows-1251");
  for (int32_t rec : {0, 2}) {
    SCOPED_TRACE(rec);
    EXPECT_EQ(Text(table.Get(), rec, 1), "");
    EXPECT_EQ(Text(table.Get(), rec, 2), "");
    // The variable starts with an arbitrary value; what counts is that the read returns false, as
    // it does for a blank field, and does not give 0.
    int32_t number = 5;
    EXPECT_FALSE(table->GetFieldValue(rec, 1, vtInteger, &number));
    EXPECT_FALSE(table->GetFieldValue(rec, 2, vtInteger, &number));
  }
  EXPECT_EQ(Text(table.Get(), 0, 3), "********");  // a text field holds any text
  EXPECT_EQ(Text(table.Get(), 1, 3), "00000000");

  // The readers of many records take the bytes where they lie: they read as the table does.
  const std::string view_source =
      "encoding windows-1251\nfield N N 8\nfield D D 8\nrecord ******** | 00000000\n"
      "record 12 | 20240110\nrecord -3 | 00000000\nrecord ** | 20240101\n";
  testing::TDbfViewFile views(view_source);
  // Number N is empty in records 0 and 3, date D in 0 and 2. Limits therefore pass 1 and 2 for N
  // and 1 and 3 for D. Sorted by N the two nulls come first in file order, then -3 and 12; sorted
  // by D descending the empty dates come last, again in file order.
  const struct {
    const char* inner;
    std::vector<int32_t> ordinals;
  } passes[] = {
      {R"(<lim><limit class="MX.HasValueLimit" field="n" non-empty-value="1"/></lim>)", {1, 2}},
      {R"(<lim><limit class="MX.StrLimit" field="d" eq="0"/></lim>)", {1, 3}},
      {R"(<lim><limit class="MX.IntLimit" field="n" max="100" not-null-meets="1"/></lim>)", {1, 2}},
      {R"(<sort><cmp class="MX.IntCmp" field="n" nil-to-null="0"/></sort>)", {0, 3, 2, 1}},
      {R"(<sort><cmp class="MX.StrCmp" field="d" order="desc"/></sort>)", {1, 3, 0, 2}},
  };
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.inner);
    TComPtr<IMorvex> view = views.Open(pass.inner);
    EXPECT_EQ(testing::Ordinals(view.Get()), pass.ordinals);
  }
  TComPtr<IMorvex> indexed =
      views.Open(R"(<indexes><index class="MX.StrIndex" on-field="d"/></indexes>)");
  // The index holds the dates as the table reads them, so zeros are not found as a key: -2 is the
  // answer for a key that is missing.
  EXPECT_EQ(indexed->RecIdByKey(indexed->FieldIdByName(u"d"), TVariant("00000000")), -2);

  // FoxPro: version 0x30 and 263 bytes of backlink behind the mark, a path in them or none.
  for (const std::string& backlink :
       {std::string(263, '\0'), (std::string("C:\\DATA\\STREETS.DBC") + std::string(244, '\0'))}) {
    SCOPED_TRACE(backlink.substr(0, 3));
    // Judged by the header length alone, the 263 bytes would make room for eight more descriptors.
    // The list has to stop at its end mark, or bytes of the path would turn into fields.
    TDbfLayout fox;
    fox.Version = 0x30;
    fox.AfterFields = backlink;
    fox.Fields = {{"NAME", 'C', 6}, {"FLAT", 'N', 4}};
    fox.Records = {{"Main", "12"}};
    TComPtr<TDBFTable> foxpro = OpenDbfTable(WriteSpec("fox.dbf", fox));
    EXPECT_EQ(Names(foxpro.Get()), (std::vector<std::string>{"_", "NAME", "FLAT"}));
    EXPECT_EQ(Text(foxpro.Get(), 0, 1), "Main");
    EXPECT_EQ(Text(foxpro.Get(), 0, 2), "12");
  }
}

// Integers past 32 bits, as GDAL writes its Integer64 into N(18,0): the integer comparators,
// limits and indexes take them as 64-bit integers, and one beyond 64 bits fails.
TEST_F(DbfTest, SixtyFourBitIntegersAreComparedAsSuch) {
  // Records 0, 2 and 4 do not fit into 32 bits, nor does 5 on the negative side. Records 2 and 5
  // are the two ends of the 64-bit range, and record 3 is blank.
  testing::TDbfViewFile file(
      "field ID N 20\nrecord 3000000000\nrecord -5\nrecord 9223372036854775807\nrecord\n"
      "record 2147483648\nrecord -9223372036854775808\n");
  // Cut to 32 bits, 3000000000 would become -1294967296 and sort before -5. The descending sort
  // has no nil-to-null, so the blank record counts as 0 and stands between 2147483648 and -5. A
  // bound may be written with an exponent: -2.5e9 leaves only record 5. Comparing the field with
  // itself passes all records but the blank one.
  const struct {
    const char* inner;
    std::vector<int32_t> ordinals;
  } passes[] = {
      {R"(<sort><cmp class="MX.IntCmp" field="id" nil-to-null="0"/></sort>)", {3, 5, 1, 4, 0, 2}},
      {R"(<sort><cmp class="MX.IntCmp" field="id" order="desc"/></sort>)", {2, 0, 4, 3, 1, 5}},
      {R"(<lim><limit class="MX.IntLimit" field="id" min="2147483648" not-null-meets="1"/></lim>)",
       {0, 2, 4}},
      {R"(<lim><limit class="MX.IntLimit" field="id" eq="9223372036854775807" not-null-meets="1"/></lim>)",
       {2}},
      {R"(<lim><limit class="MX.IntLimit" field="id" max="-2.5e9" not-null-meets="1"/></lim>)",
       {5}},
      {R"(<lim><limit class="MX.IntSetLimit" field="id" values="3000000000,-5" not-null-meets="1"/></lim>)",
       {0, 1}},
      {R"(<lim><limit class="MX.IntCompareLimit" field="id" field2="id" op="eq" not-null-meets="1"/></lim>)",
       {0, 1, 2, 4, 5}},
  };
  for (const auto& pass : passes) {
    SCOPED_TRACE(pass.inner);
    EXPECT_EQ(testing::Ordinals(file.Open(pass.inner).Get()), pass.ordinals);
  }
  // Both index classes have to give the same answers, so they share one set of checks.
  for (const char* cls : {"MX.IntIndex", "MX.TreeIntIndex"}) {
    SCOPED_TRACE(cls);
    // The limit keeps the blank record out, so the index is built from real numbers only.
    TComPtr<IMorvex> view = file.Open(
        std::string(
            R"(<lim><limit class="MX.HasValueLimit" field="id" non-empty-value="1"/></lim><indexes><index class=")") +
        cls + R"(" on-field="id"/></indexes>)");
    const TFieldId id = view->FieldIdByName(u"id");
    // A key is found whether it is given as text or as a 64-bit integer. The lookup gives a
    // compound id, from which the ordinal in the file is taken. 3000000001 is one above a stored
    // value and must not be found.
    EXPECT_EQ(ExtractCompoundIdOrd(view->RecIdByKey(id, TVariant("3000000000"))), 0);
    EXPECT_EQ(ExtractCompoundIdOrd(view->RecIdByKey(id, TVariant(int64_t{2147483648}))), 4);
    EXPECT_EQ(view->RecIdByKey(id, TVariant("3000000001")), -2);
  }

  const std::string beyond =
      Format(u8"Число \"%s\" не помещается в 64-битное целое"_w, {"99999999999999999999"});
  // Twenty nines exceed 9223372036854775807, the largest 64-bit integer. The record with 1 comes
  // first, so the failure has to come from reading on to the second.
  testing::TDbfViewFile wide("field ID N 21\nrecord 1\nrecord 99999999999999999999\n");
  // Each definition makes Open itself fail, since the values are read while the view is built. In
  // the fourth the bound of the limit is too large as well, and the message is the same.
  for (const char* inner :
       {R"(<sort><cmp class="MX.IntCmp" field="id"/></sort>)",
        R"(<lim><limit class="MX.IntLimit" field="id" min="0"/></lim>)",
        R"(<lim><limit class="MX.IntSetLimit" field="id" values="1"/></lim>)",
        R"(<lim><limit class="MX.IntLimit" field="id" min="99999999999999999999"/></lim>)",
        R"(<indexes><index class="MX.TreeIntIndex" on-field="id"/></indexes>)"}) {
    SCOPED_TRACE(inner);
    EXPECT_EQ(Utf8(FailureOf([&] { wide.Open(inner); })), Utf8(beyond));
  }
}

}  // namespace
}  // namespace morvex
