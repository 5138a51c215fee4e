// Binary record data: the block a server sends with record values, read into the record index,
// the slots and the cache of a remote table, in whole-table and by-key mode.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "remote/remote_records.h"
#include "support/failure.h"
#include "support/remote_protocol.h"

namespace morvex {
namespace {

using testing::BinData;
using testing::FailureOf;
using testing::FailureWithClassOf;
using testing::TBinRecord;
using testing::TBinValue;

// A table that knows the fields id, name, crc and the keys 10, 20, 30 (nothing loaded).
TRemoteRecords KnownTable() {
  TRemoteRecords records;
  records.FieldNames = {"id", "name", "crc"};
  // The key stands at position 0, the "id" of FieldNames. The crc has no such setting here.
  records.KeyFieldPos = 0;
  records.Index.emplace();
  // The order of these calls gives the positions the tests below use: key 10 is at 0, key 20 at 1
  // and key 30 at 2. The checksum 0 stands for each until a block brings another.
  for (int32_t key : {10, 20, 30}) records.Index->Put(key, 0);
  // The slots come after the keys, so that every position in the index has an empty slot. By-key
  // reads then fill slots, and a slot no record came for still reads as none.
  records.ResetSlots();
  return records;
}

// A table before a whole-table read.
TRemoteRecords EmptyTable() {
  TRemoteRecords records;
  // FieldNames and KeyFieldPos stay unset, since a whole-table block brings its own names. The
  // index and the slots must be present, though empty, for the read to fill them.
  records.Index.emplace();
  records.Slots.emplace();
  return records;
}

// The values follow the order of kNames. A crc left out is a null, which reads as the empty text
// and as checksum 0.
TBinRecord Row(int32_t key, std::string name, TBinValue crc = TBinValue::Null()) {
  return {TBinValue::Integer(key), TBinValue::String(std::move(name)), crc};
}

// The same names in the same order as in KnownTable: a by-key block with another count or order of
// names is refused, as BadBlocksFailWithTheirMessages shows.
const std::vector<std::string> kNames = {"id", "name", "crc"};

// The texts of the record in the slot at `pos`; none for an empty slot.
std::optional<std::vector<std::string>> SlotTexts(const TRemoteRecords& records, int32_t pos) {
  const std::optional<TRecordStore::TRecord> record = records.SlotRecord(pos);
  if (!record) return std::nullopt;
  std::vector<std::string> texts;
  // One buffer serves all the fields, so each text is copied into the vector before the next call
  // can write over it.
  std::string buffer;
  for (size_t i = 0; i < record->Count(); ++i) texts.emplace_back(record->Value(i, buffer));
  return texts;
}

// Looks in the cache by key, not through a slot. A missing key is reported by the expectation and
// then gives 0, so that At is not called with kNone; 0 alone does not tell a missing record, as it
// is also the checksum of a null crc.
int32_t CachedChecksum(const TRemoteRecords& records, int32_t key) {
  const TRecordStore::THandle handle = records.Cache.Find(key);
  EXPECT_NE(handle, TRecordStore::kNone) << key;
  return handle == TRecordStore::kNone ? 0 : records.Cache.At(handle).Checksum();
}

TEST(BinDataTest, WholeTableDefinesFieldsIndexAndSlots) {
  TRemoteRecords records = EmptyTable();
  const std::string block =
      BinData(kNames, {Row(30, std::string(u8"Мира"_w), TBinValue::Integer(7)),
                       Row(10, std::string(u8"Ленина"_w)), Row(20, std::string(u8"Жукова"_w))});
  EXPECT_EQ(ParseFetchBinData(records, block, TBinDataMode::WholeTable), 3);
  EXPECT_EQ(records.FieldNames, kNames);
  EXPECT_EQ(records.RecordCount, 3);
  ASSERT_EQ(records.Index->Count(), 3);
  // The keys are out of order on purpose: a whole-table read keeps the order of the block and does
  // not sort by key. Each slot must hold the same handle that the cache finds for the key.
  const int32_t keys[] = {30, 10, 20};
  for (int32_t pos = 0; pos < 3; ++pos) {
    EXPECT_EQ((*records.Index)[pos].Key, keys[pos]);
    EXPECT_EQ((*records.Slots)[pos], records.Cache.Find(keys[pos]));
  }
  // The crc of the first record, the integer 7, ends up as the value of its index entry. The
  // records without a crc show an empty third text instead.
  EXPECT_EQ((*records.Index)[0].Value, 7);
  EXPECT_EQ(SlotTexts(records, 1), (std::vector<std::string>{"10", std::string(u8"Ленина"_w), ""}));
}

TEST(BinDataTest, NamesWithoutRecordsGiveNoRecords) {
  TRemoteRecords records = EmptyTable();
  // A count of 0 is a valid result here, not a failure: the names alone already define the fields.
  EXPECT_EQ(ParseFetchBinData(records, BinData(kNames, {}), TBinDataMode::WholeTable), 0);
  EXPECT_EQ(records.FieldNames, kNames);
  EXPECT_EQ(records.RecordCount, 0);
}

TEST(BinDataTest, ValuesBecomeTheirTexts) {
  // The decimal separator comes from the regional settings, and the scope must live to the end of
  // the test for "12,5" to be written with a comma. Hence the named variable.
  TRegionalSettingsScope comma(TRegionalSettings{});
  struct TCase {
    const char* Name;
    TBinValue Value;
    std::string Text;
    // The kind the value's type code tells its field; none for a null.
    std::optional<TFieldKind> Kind;
  } cases[] = {
      {"null", TBinValue::Null(), "", std::nullopt},
      {"empty text", TBinValue::String(""), "", TFieldKind::Text},
      {"text", TBinValue::String(std::string(u8"дом \"1\""_w)), std::string(u8"дом \"1\""_w),
       TFieldKind::Text},
      {"integer", TBinValue::Integer(-42), "-42", TFieldKind::Integer},
      {"small integer", TBinValue::Integer(7, TBinValue::TValueCode::SmallInt), "7",
       TFieldKind::Integer},
      {"byte", TBinValue::Integer(255, TBinValue::TValueCode::Byte), "255", TFieldKind::Integer},
      {"single", TBinValue::Real(12.5f), "12,5", TFieldKind::Text},
      {"currency", TBinValue::Currency(35250), "3,525", TFieldKind::Decimal},
      {"negative currency", TBinValue::Currency(-1), "-0,0001", TFieldKind::Decimal},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh table for each case, because a field keeps the first kind it was told, and one case
    // would decide the kind for the next.
    TRemoteRecords records = KnownTable();
    // The value stands between two others, so that a wrong width shows in the next one.
    const std::string block =
        BinData(kNames, {{TBinValue::Integer(20), c.Value, TBinValue::Integer(5)}});
    ASSERT_EQ(ParseFetchBinData(records, block, TBinDataMode::ByKey), 1);
    // Key 20 is at position 1. Currency counts ten-thousandths: 35250 is 3.5250, written "3,525"
    // without the last zero, and -1 is "-0,0001". The 5 after the tested value is also the crc, so
    // the checksum below checks the width a second time.
    EXPECT_EQ(SlotTexts(records, 1), (std::vector<std::string>{"20", c.Text, "5"}));
    EXPECT_EQ(CachedChecksum(records, 20), 5);
    ASSERT_EQ(records.Kinds.size(), 3u);
    EXPECT_EQ(records.Kinds[1], c.Kind);
    // A later value of another type leaves the kind told first.
    ParseFetchBinData(records, BinData(kNames, {Row(30, "x")}), TBinDataMode::ByKey);
    // After a null no kind is known, so the text "x" of record 30 is the first to tell one. After
    // the integer -42 the kind stays Integer although "x" is a text.
    EXPECT_EQ(records.Kinds[1], c.Kind ? c.Kind : std::optional(TFieldKind::Text));
  }
}

// 4294967297 is 2^32 + 1, whose low 32 bits are 1. A null and a text that is no number both give 0
// and do not fail the read, unlike a bad key.
TEST(BinDataTest, ChecksumIsTheLow32BitsOfTheCrcText) {
  struct TCase {
    TBinValue Crc;
    int32_t Checksum;
  } cases[] = {{TBinValue::Null(), 0},
               {TBinValue::String("4294967297"), 1},
               {TBinValue::String("-1"), -1},
               {TBinValue::String("not a number"), 0},
               {TBinValue::Integer(123456), 123456}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Checksum);
    TRemoteRecords records = KnownTable();
    ParseFetchBinData(records, BinData(kNames, {Row(10, "a", c.Crc)}), TBinDataMode::ByKey);
    EXPECT_EQ(CachedChecksum(records, 10), c.Checksum);
  }
}

TEST(BinDataTest, ByKeyPlacesRecordsAtTheirKeys) {
  TRemoteRecords records = KnownTable();
  // Names in other Latin letter case; the same key twice: the later record stands.
  const std::string block =
      BinData({"ID", "Name", "CRC"}, {Row(30, "first"), Row(10, "x"), Row(30, "second")});
  // The result counts the records of the block, 3, while the cache holds 2: the second record of
  // key 30 took the place of the first, and the slot must follow it.
  EXPECT_EQ(ParseFetchBinData(records, block, TBinDataMode::ByKey), 3);
  EXPECT_EQ(records.Cache.Size(), 2u);
  EXPECT_EQ(SlotTexts(records, 2), (std::vector<std::string>{"30", "second", ""}));
  EXPECT_EQ((*records.Slots)[2], records.Cache.Find(30));
  EXPECT_EQ(SlotTexts(records, 1), std::nullopt)
      << "a record the block does not name keeps its empty slot";
}

TEST(BinDataTest, ATrailingByteIsIgnored) {
  TRemoteRecords records = KnownTable();
  EXPECT_EQ(ParseFetchBinData(records, BinData(kNames, {Row(10, "a")}) + '\0', TBinDataMode::ByKey),
            1);
}

TEST(BinDataTest, BadBlocksFailWithTheirMessages) {
  const std::string good = BinData(kNames, {Row(10, "a")});
  struct TCase {
    const char* Name;
    std::vector<std::string> Names;
    TBinRecord Record;
    std::string Message;
    TBinDataMode Mode = TBinDataMode::ByKey;
    // The failures of the block itself share this class. A null key fails in the conversion of its
    // empty text to an integer, so that case names another class.
    std::string Class = "EServerAnswerError";
  } cases[] = {
      {"name count",
       {"id", "name"},
       {TBinValue::Integer(10), TBinValue::String("a")},
       std::string(
           u8"TRemoteTable.ParseFetchBinData: Полученное количество полей \"2\" не соответствует "
           u8"описанию полей \"3\""_w)},
      {"name order",
       {"id", "crc", "name"},
       Row(10, "a"),
       std::string(
           u8"TRemoteTable.ParseFetchBinData: Очередность полеченных полей, не соответствует "
           u8"описанию idx: 1; FetchFieldName: \"crc\" DefFieldName: \"name\""_w)},
      {"no key field",
       {"key", "name", "crc"},
       Row(10, "a"),
       std::string(u8"TRemoteTable.ParseFetchBinData: не найдено поле \"id\""_w),
       TBinDataMode::WholeTable},
      {"unknown code",
       kNames,
       {TBinValue::Integer(10), TBinValue::Unknown(5), TBinValue::Null()},
       std::string(u8"неизвестно как сохранить данные типа: 5"_w)},
      {"null key",
       kNames,
       {TBinValue::Null(), TBinValue::String("a"), TBinValue::Null()},
       std::string(u8"\"\" не является целым числом"_w),
       TBinDataMode::ByKey,
       "EConvertError"},
      {"key not in the index", kNames, Row(99, "a"),
       std::string(u8"TRemoteTable.ParseFetchBinData: получена запись с ключом 99, которого нет в "
                   u8"индексе таблицы"_w)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A missing key field can show only in whole-table mode, where the block defines the names. In
    // by-key mode the comparison with the known names would fail first.
    TRemoteRecords records = c.Mode == TBinDataMode::ByKey ? KnownTable() : EmptyTable();
    const testing::TFailure failure = FailureWithClassOf(
        [&] { ParseFetchBinData(records, BinData(c.Names, {c.Record}), c.Mode); });
    EXPECT_EQ(failure.Message, c.Message) << Win1251ToUtf8(failure.Message);
    EXPECT_EQ(failure.Class, c.Class);
  }
}

TEST(BinDataTest, ABlockCutAnywhereFailsNamingTheOffsetOrReadsWhatIsWhole) {
  const std::string block =
      BinData(kNames, {Row(10, std::string(u8"Ленина"_w), TBinValue::Integer(1)),
                       Row(20, std::string(u8"Мира"_w), TBinValue::Currency(5))});
  // This block is a prefix of the full one, so its size is the offset at which the first record
  // ends; the block of names alone gives the offset of the names' end in the same way.
  const std::string first_record_end =
      BinData(kNames, {Row(10, std::string(u8"Ленина"_w), TBinValue::Integer(1))});
  const size_t names_end = BinData(kNames, {}).size();
  for (size_t cut = 0; cut < block.size(); ++cut) {
    SCOPED_TRACE(cut);
    TRemoteRecords records = KnownTable();
    // Stays -1 when the read throws, which tells a failed cut from one that read 0 records.
    int32_t count = -1;
    const std::string message = FailureOf(
        [&] { count = ParseFetchBinData(records, block.substr(0, cut), TBinDataMode::ByKey); });
    // Where a record (or the names) end, one more byte is ignored: no failure.
    for (size_t whole : {names_end, first_record_end.size()})
      if (cut == whole || cut == whole + 1) {
        EXPECT_EQ(count, whole == names_end ? 0 : 1);
      }
    // From here on the read has failed. A cut inside the first record leaves key 10 out of the
    // cache; one inside the second comes after key 10 was stored, and the failure does not take it
    // back.
    if (count >= 0) continue;
    EXPECT_NE(message.find(u8"данные обрываются на смещении"_w), std::string::npos)
        << Win1251ToUtf8(message);
    // The record read before the cut stays.
    EXPECT_EQ(records.Cache.Find(10) != TRecordStore::kNone, cut > first_record_end.size());
  }
}

}  // namespace
}  // namespace morvex
