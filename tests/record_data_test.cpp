// One set of bytes of record data and index bytes, written out by hand from doc/record_data.md:
// mxserve writes exactly them, the tests' protocol support writes exactly them, and the remote
// table reads them back into the values, keys and checksums they were made of. A change of the
// format on one side alone fails here.
#include "record_data.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "morvex/regional.h"
#include "morvex/text.h"
#include "remote/remote_records.h"
#include "support/remote_protocol.h"

namespace morvex {
namespace {

using testing::TBinValue;

// The bytes that hex digits give; blanks between them only part the fields.
std::string Hex(std::string_view hex) {
  std::string bytes;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (hex[i] == ' ') continue;
    bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    ++i;
  }
  return bytes;
}

// Two records of the fields id, name, "a b" and crc. Their checksums, zlib's CRC-32 of each
// record's values without its crc, pass 2^31: read back they are the low 32 bits, negative.
constexpr uint32_t kCrc5 = 3047005210u, kCrcMinus2 = 4180577228u;

const std::string kBlock = Hex(
    // 17 bytes of names: id,name,"a b",crc
    "11000000 69642c6e616d652c22612062222c637263"
    // id: integer 5; name: text of 4 bytes, "Мира" in Windows-1251; a b: currency 3.5250;
    // crc: text "3047005210"
    "03000000 05000000 00010000 04000000 cce8f0e0 06000000 b289000000000000 "
    "00010000 0a000000 33303437303035323130"
    // id: integer -2; name: null; a b: text "x"; crc: text "4180577228"
    "03000000 feffffff 01000000 00010000 01000000 78 "
    "00010000 0a000000 34313830353737323238");

// Keys with checksums: 5 with 3047005210, -2 with 4180577228.
const std::string kIndex = Hex("01 05000000 1a9c9db5 feffffff cc8b2ef9");

TEST(RecordDataTest, MxserveWritesTheBytes) {
  std::string block = mxserve::BlockHead({"id", "name", "a b"});
  std::string scratch;
  const auto number = [](mxserve::TCellKind kind, int64_t v) {
    mxserve::TCell cell;
    cell.Kind = kind;
    cell.Int = v;
    return cell;
  };
  const auto text = [](std::string v) {
    mxserve::TCell cell;
    cell.Kind = mxserve::TCellKind::Text;
    cell.Text = std::move(v);
    return cell;
  };
  const mxserve::TRow rows[] = {
      {number(mxserve::TCellKind::Integer, 5), text(std::string(u8"Мира"_w)),
       number(mxserve::TCellKind::Currency, 35250)},
      {number(mxserve::TCellKind::Integer, -2), mxserve::TCell{}, text("x")},
  };
  mxserve::TIndexBytes index;
  const uint32_t checksums[] = {kCrc5, kCrcMinus2};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(mxserve::RecordCrc(rows[i], scratch), checksums[i]);
    EXPECT_EQ(mxserve::AppendRecord(block, rows[i]), checksums[i]);
    index.Add(static_cast<int32_t>(rows[i][0].Int), checksums[i]);
  }
  EXPECT_EQ(block, kBlock);
  EXPECT_EQ(index.Bytes(), kIndex);
}

TEST(RecordDataTest, TestSupportWritesTheBytes) {
  EXPECT_EQ(testing::BinData({"id", "name", "a b", "crc"},
                             {{TBinValue::Integer(5), TBinValue::String(std::string(u8"Мира"_w)),
                               TBinValue::Currency(35250), TBinValue::String("3047005210")},
                              {TBinValue::Integer(-2), TBinValue::Null(), TBinValue::String("x"),
                               TBinValue::String("4180577228")}}),
            kBlock);
  EXPECT_EQ(testing::IndexBytes(
                {{5, static_cast<int32_t>(kCrc5)}, {-2, static_cast<int32_t>(kCrcMinus2)}}),
            kIndex);
}

TEST(RecordDataTest, TheRemoteTableReadsTheBytes) {
  TRegionalSettingsScope comma(TRegionalSettings{});
  TRemoteRecords records;
  records.Index.emplace();
  records.Slots.emplace();
  ASSERT_EQ(ParseFetchBinData(records, kBlock, TBinDataMode::WholeTable), 2);
  EXPECT_EQ(records.FieldNames, (std::vector<std::string>{"id", "name", "a b", "crc"}));

  const std::vector<std::pair<int32_t, int32_t>> expected = {
      {5, static_cast<int32_t>(kCrc5)}, {-2, static_cast<int32_t>(kCrcMinus2)}};
  const std::vector<std::vector<std::string>> texts = {
      {"5", std::string(u8"Мира"_w), "3,525", "3047005210"}, {"-2", "", "x", "4180577228"}};
  for (int32_t pos = 0; pos < 2; ++pos) {
    SCOPED_TRACE(pos);
    EXPECT_EQ((*records.Index)[pos].Key, expected[pos].first);
    EXPECT_EQ((*records.Index)[pos].Value, expected[pos].second);
    const std::optional<TRecordStore::TRecord> record = records.SlotRecord(pos);
    ASSERT_TRUE(record);
    std::string buffer;
    for (size_t i = 0; i < record->Count(); ++i)
      EXPECT_EQ(record->Value(i, buffer), texts[pos][i]) << i;
  }

  std::vector<std::pair<int32_t, int32_t>> entries;
  for (const auto& entry : ReadIndexBytes(kIndex)) entries.emplace_back(entry.Key, entry.Value);
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace morvex
