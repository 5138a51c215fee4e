// Limit index files: where a view finds its file, opening it section by section (and refusing a
// damaged one whole), the entry lists and their position searches, the base view's index
// before the view's own, the record-list answer of the integer and currency limits, the
// writer, and a view filtered through an index listing the same records as without it.
#include "morvex/lim_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/errors.h"
#include "morvex/lim_index_writer.h"
#include "morvex/logging.h"
#include "morvex/numbers.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "support/capture_log.h"
#include "support/dbf_writer.h"
#include "support/limit_views.h"
#include "support/memory_table.h"
#include "support/open_view.h"
#include "support/temp_folder.h"
#include "tables/versioned_file.h"
#include "views/lim_index.h"
#include "views/lim_index_lists.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::ListedRecords;
using testing::Rec;
using testing::TCaptureLog;
using testing::TDbfField;
using testing::TDebugTraceScope;
using testing::TLogEntry;

// The number is part of the index file's name. One test spells the suffix out as ".7.idx", so a
// change here must be made there too.
constexpr int32_t kRevision = 7;

// --- Index file bytes -----------------------------------------------------------------------

std::string Int32Bytes(int32_t v) {
  // The bytes are copied as they lie in memory, so the number takes the byte order of the machine
  // that runs the tests.
  std::string s(4, '\0');
  std::memcpy(s.data(), &v, 4);
  return s;
}

// An entry of a list written by hand: the key, the record's ordinal in a level-1 view, and
// whether it has no value.
struct TEntry {
  // 64 bits wide so that one struct serves integer, currency and byte lists; Entries narrows the
  // key to the type of the chosen entry layout.
  int64_t Key = 0;
  int32_t Ordinal = 0;
  bool IsNull = false;
};
// The key of an entry without value is 0. The writer test compares whole files byte for byte, so
// this zero is part of the layout it expects.
TEntry Null(int32_t ordinal) { return {0, ordinal, true}; }

// Gives the entries as raw bytes of TRecDef, in the order received. Nothing is sorted here: the
// caller must put entries without value first and the rest by ascending key, as the position
// searches expect.
template <class TRecDef>
std::string Entries(const std::vector<TEntry>& entries) {
  std::string out;
  for (const TEntry& e : entries) {
    // Value initialization zeroes the entry before its fields are set, so no field starts out with
    // a stray value.
    TRecDef rec{};
    rec.Key = static_cast<decltype(rec.Key)>(e.Key);
    rec.RecId = Rec(e.Ordinal);
    rec.IsNull = e.IsNull ? 1 : 0;
    // The entry goes out with its in-memory size. For integer keys that is 9 bytes, so three
    // entries make 27, the figure the size checks below rely on.
    out.append(reinterpret_cast<const char*>(&rec), sizeof rec);
  }
  return out;
}

// A section; `size` is the S written, the data's length unless given.
std::string Section(std::string_view name, int32_t type, std::string_view data,
                    std::optional<int32_t> size = std::nullopt) {
  // Order in the file: name length, name, entry type, data size, data. For a one-letter name the
  // part before the data takes 4 + 1 + 4 + 4 = 13 bytes. A `size` that differs from the data's
  // length makes a damaged section.
  return Int32Bytes(static_cast<int32_t>(name.size())) + std::string(name) + Int32Bytes(type) +
         Int32Bytes(size.value_or(static_cast<int32_t>(data.size()))) + std::string(data);
}

std::string IndexFile(const std::vector<std::string>& sections) {
  // Four bytes stand in the header word's place. The reader accepts this text although the writer
  // puts the number 1 there, so opening does not depend on that value.
  std::string out = "HEAD";
  for (const std::string& s : sections) out += s;
  return out;
}

// --- A versioned dBASE file and views over it -----------------------------------------------

class TVersionedDbf {
 public:
  // Writes the data file at once but no index. A test adds one through WriteIndex or
  // WriteLimIndex, and has to do so before it opens the view that should find it.
  TVersionedDbf(std::vector<TDbfField> fields, std::vector<std::vector<std::string>> records,
                std::string_view name = "data.dbf") {
    testing::TDbfLayout layout;
    layout.Fields = std::move(fields);
    layout.Records = std::move(records);
    // Must agree with the encoding attribute that TableXml puts into the table element.
    layout.Encoding = testing::TDbfEncoding::Win1251;
    FFile = FFolder.Write(name, testing::DbfImage(layout)).string();
  }

  const std::string& DataFile() const { return FFile; }
  // Built here independently of GetLimIndexFileName, so the tests hold the library's naming
  // against a second derivation.
  std::string IndexFile() const { return FFile + "." + IntToStr(kRevision) + ".idx"; }
  // Stores the given bytes unchecked and without the library's writer, which is what lets the
  // opening tests present damaged files.
  void WriteIndex(std::string_view bytes) const { testing::WriteFileBytes(IndexFile(), bytes); }

  // The table element; without `versioned` it carries no "@revision".
  std::string TableXml(bool versioned = true) const {
    return R"(<table class="MX.DBFTable" encoding="windows-1251" file=")" + FFile + "\"" +
           (versioned ? " revision=\"" + IntToStr(kRevision) + "\"" : "") + "/>";
  }
  // The view over the file; `inner` holds further elements of the definition.
  TComPtr<IMorvex> Open(std::string_view inner = "", bool versioned = true) const {
    // `inner` follows the table element inside the definition; the tests pass <lim> and <sort>
    // elements through it.
    return testing::OpenView("<morvex class=\"MX.Morvex\">" + TableXml(versioned) +
                             std::string(inner) + "</morvex>");
  }

 private:
  testing::TTempFolder FFolder;
  std::string FFile;
};

// Null means that the view has no index list for a field it knows. A name the view does not know
// fails in FieldIdByName instead. The list is reached through the view, so callers keep the view
// while they read from it.
const TIndexListRO* LimIndexOf(IMorvex* mx, std::string_view field) {
  const TIndexListRO* list = nullptr;
  const TFieldId id = mx->FieldIdByName(Utf8ToWide(field));
  if (!Supports<IMorvexInside>(mx)->GetLimIndexFieldId(id, list)) return nullptr;
  return list;
}

// The begin and end lines of the logging jobs about `path`: "begin <caption>", "done <line>"
// or "failed <line>".
std::vector<std::string> JobLines(const TCaptureLog& log, const std::string& path) {
  std::vector<std::string> lines;
  for (const TLogEntry& e : log.Entries()) {
    // The index file's path extends the data file's path, so a search for the index path skips
    // lines that name just the data file. Passing the data file's path would match lines about
    // both.
    if (e.Text.find(path) == std::string::npos) continue;
    if (e.Event == TLogEntry::TEvent::BeginJob) lines.push_back("begin " + e.Text);
    // An end of job with another kind than kLogJobDone counts as failed.
    if (e.Event == TLogEntry::TEvent::EndJob)
      lines.push_back((e.Kind == kLogJobDone ? "done " : "failed ") + e.Text);
  }
  return lines;
}

// The log of a successful opening: one begin line ("Opening") and one end line ("successfully
// opened"). Tests compare the whole vector, so a second opening of the same file would show up as
// extra lines.
std::vector<std::string> OpenedLines(const std::string& path) {
  return {"begin " + Format(u8"Открытие: \"%s\" . . ."_w, {path}),
          "done " + Format(u8"\"%s\" успешно открыт"_w, {path})};
}
// The log of a refused file: the same begin line, then an end line that carries the error's
// message.
std::vector<std::string> FailedLines(const std::string& path, std::string_view message) {
  return {"begin " + Format(u8"Открытие: \"%s\" . . ."_w, {path}),
          "failed " + Format(u8"\"%s\" возникла ошибка: \"%s\""_w, {path, message})};
}

// --- Where the file lies --------------------------------------------------------------------

TEST(LimIndexFileName, IsTheDataFileTheRevisionAndIdx) {
  TVersionedDbf dbf({{"a", 'N', 5}}, {{"1"}});
  std::string name;
  // No index has been written at this point: the name comes from the table's file and revision,
  // whether or not such a file exists.
  ASSERT_TRUE(GetLimIndexFileName(dbf.Open().Get(), name));
  EXPECT_EQ(name, dbf.DataFile() + ".7.idx");

  std::string data_file;
  // Starts at a value that no accepted revision can have, so the check below proves that the call
  // set it.
  int32_t revision = -1;
  EXPECT_TRUE(GetTarn3ROFileNameAndRevisionFromMX(dbf.Open().Get(), data_file, revision));
  EXPECT_EQ(data_file, dbf.DataFile());
  EXPECT_EQ(revision, kRevision);

  // Not versioned: a dBASE table without "@revision", a blank one, a table of another kind, a
  // view over another view's records.
  EXPECT_FALSE(GetLimIndexFileName(dbf.Open("", false).Get(), name));
  // A revision of one blank counts as none, unlike "12a" in the next test, which fails the table.
  const std::string blank =
      R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" revision=" " file=")" +
      dbf.DataFile() + R"("/></morvex>)";
  EXPECT_FALSE(GetLimIndexFileName(testing::OpenView(blank).Get(), name));
  EXPECT_FALSE(
      GetLimIndexFileName(testing::MakeLimitView(testing::MakeTable({"a"}, {{"1"}})).Get(), name));
  // The outer view has no table of its own; the versioned table belongs to the view inside
  // <based-on>, and its name is not passed on to the outer one.
  const std::string over_view =
      "<morvex class=\"MX.Morvex\"><based-on><morvex class=\"MX.Morvex\">" + dbf.TableXml() +
      "</morvex></based-on></morvex>";
  EXPECT_FALSE(GetLimIndexFileName(testing::OpenView(over_view).Get(), name));
}

TEST(LimIndexFileName, ARevisionThatIsNoNumberOfZeroOrMoreFailsTheTable) {
  TVersionedDbf dbf({{"a", 'N', 5}}, {{"1"}});
  auto open = [&](std::string_view revision) {
    return testing::OpenView(R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" revision=")" +
                             std::string(revision) + R"(" file=")" + dbf.DataFile() +
                             R"("/></morvex>)");
  };
  // Two different refusals: "12a" fails in the conversion to a number, while "-1" converts and is
  // then turned down by the range check, whose message says that the revision must not be
  // negative.
  EXPECT_THROW(open("12a"), EConvertError);
  EXPECT_EQ(FailureOf([&] { open("-1"); }), u8"Номер ревизии должен быть неотрицательным (-1)"_w);
  std::string name;
  // Zero is the lowest revision accepted, and it appears in the name like any other number.
  EXPECT_TRUE(GetLimIndexFileName(open("0").Get(), name));
  EXPECT_EQ(name, dbf.DataFile() + ".0.idx");
}

// --- Opening --------------------------------------------------------------------------------

// Three records; a and c integer fields, b currency.
TVersionedDbf ThreeRecords() {
  // Three records, so that a full integer section takes 3 * 9 = 27 bytes. The values of c fit into
  // byte keys.
  return TVersionedDbf({{"a", 'N', 5}, {"b", 'N', 10, 4}, {"c", 'N', 5}},
                       {{"1", "1.5", "7"}, {"2", "2.5", "8"}, {"3", "3.5", "9"}});
}

TEST(LimIndexOpening, ReadsSectionsOrRefusesTheWholeFile) {
  const std::string ints = Entries<TIntIndexRecDef>({{1, 0}, {2, 1}, {3, 2}});
  // Currency keys are the values times 10000: 1.5 becomes 15000.
  const std::string currencies =
      Entries<TCurrencyIndexRecDef>({{15000, 0}, {25000, 1}, {35000, 2}});
  const std::string bytes = Entries<TByteIndexRecDef>({{7, 0}, {8, 1}, {9, 2}});
  // The prefix of errors raised by the index opening itself. The case of the unknown field goes
  // without it, because that message comes from FieldIdByName.
  auto where = [](std::string_view tail) {
    return "TMorvex.RefreshLimIndex: " + std::string(tail);
  };
  struct TCase {
    const char* Label;
    std::string File;
    std::string Failure;                                 // empty: the file opens
    // The fields expected to have a list; the loop expects null for the others. It is empty for
    // each refused file, even where the first section was good.
    std::vector<std::pair<std::string, int32_t>> Found;  // field and entry type
  };
  // The offsets in the messages follow from the layout. The header word takes 4 bytes and a
  // one-letter section header 13, so the data begins at 17 and a second section at 4 + 13 + 27 =
  // 44. With 20 bytes of data present the file ends at 37, while the section claims 27 bytes from
  // 17, that is up to 44. The file with the name length 50 has 4 + 4 + 2 = 10 bytes.
  const TCase cases[] = {
      {"header word only", "HEAD", "", {}},
      {"shorter than a header word", "HE", "", {}},
      {"two sections",
       IndexFile({Section("a", 3, ints), Section("b", 6, currencies)}),
       "",
       {{"a", vtInteger}, {"b", vtCurrency}}},
      {"byte keys", IndexFile({Section("c", 17, bytes)}), "", {{"c", vtByte}}},
      {"name in another letter case", IndexFile({Section("A", 3, ints)}), "", {{"a", vtInteger}}},
      {"fewer than 4 bytes behind the last section",
       IndexFile({Section("a", 3, ints)}) + "xyz",
       "",
       {{"a", vtInteger}}},
      {"entry type 4 after a good section",
       IndexFile({Section("a", 3, ints), Section("b", 4, currencies)}),
       where(u8"Контейнер с типом 4 не поддерживается"_w),
       {}},
      {"field the view does not know",
       IndexFile({Section("a", 3, ints), Section("z", 3, ints)}),
       std::string(u8"TMorvex.FieldIdByName: Не могу найти поле \"z\""_w),
       {}},
      {"size not the record count times the entry size",
       IndexFile({Section("a", 3, ints.substr(0, 18))}),
       where(u8"размер данных поля \"a\" (18 байт) не равен числу записей (3), умноженному на "
             u8"размер элемента (9)"_w),
       {}},
      {"negative size",
       IndexFile({Section("a", 3, "", -27)}),
       where(u8"размер данных поля \"a\" (-27 байт) не равен числу записей (3), умноженному на "
             u8"размер элемента (9)"_w),
       {}},
      {"entries past the end of the file",
       IndexFile({Section("a", 3, ints.substr(0, 20), 27)}),
       where(u8"данные поля \"a\" (27 байт со смещения 17) выходят за конец файла (37 байт)"_w),
       {}},
      {"negative name length",
       IndexFile({Int32Bytes(-1) + Int32Bytes(3) + Int32Bytes(0)}),
       where(u8"отрицательная длина имени поля (-1) в разделе со смещением 4"_w),
       {}},
      {"name past the end of the file",
       IndexFile({Int32Bytes(50) + "ab"}),
       where(u8"заголовок раздела со смещением 4 выходит за конец файла (10 байт)"_w),
       {}},
      {"section header cut behind the name",
       IndexFile({Int32Bytes(1) + "a" + Int32Bytes(3)}),
       where(u8"заголовок раздела со смещением 4 выходит за конец файла (13 байт)"_w),
       {}},
      {"second section for a field",
       IndexFile({Section("a", 3, ints), Section("A", 3, ints)}),
       where(u8"второй раздел поля \"A\" со смещения 44"_w),
       {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    // Each case gets its own folder and data file, so an index from an earlier case cannot be
    // picked up.
    TVersionedDbf dbf = ThreeRecords();
    dbf.WriteIndex(c.File);
    // Must exist before the view is opened, since the opening is what writes the job lines.
    TCaptureLog log;
    // Opening the view succeeds for damaged index files too: the failure goes to the log, and the
    // view works on without an index.
    TComPtr<IMorvex> mx = dbf.Open();
    EXPECT_EQ(JobLines(log, dbf.IndexFile()), c.Failure.empty()
                                                  ? OpenedLines(dbf.IndexFile())
                                                  : FailedLines(dbf.IndexFile(), c.Failure));
    for (const char* field : {"a", "b", "c"}) {
      SCOPED_TRACE(field);
      auto found = std::find_if(c.Found.begin(), c.Found.end(),
                                [&](const auto& f) { return f.first == field; });
      const TIndexListRO* list = LimIndexOf(mx.Get(), field);
      if (found == c.Found.end()) {
        EXPECT_EQ(list, nullptr);
        continue;
      }
      // The checks below go through the pointer, so a missing list has to end the test here.
      ASSERT_NE(list, nullptr);
      EXPECT_EQ(list->EntryType(), found->second);
      EXPECT_EQ(list->Count(), 3);
      // In the lists used here the entry at position 2 names the record with ordinal 2, so one
      // check fits the three entry types.
      EXPECT_EQ(list->RecId(2), Rec(2));
    }
  }
}

TEST(LimIndexOpening, NoFileOrNoRevisionMeansNoIndexAndNoJob) {
  TVersionedDbf dbf = ThreeRecords();
  {
    // The inner block ends this capture and closes the view before the second half sets up its own
    // log.
    TCaptureLog log;
    TComPtr<IMorvex> mx = dbf.Open();
    EXPECT_EQ(LimIndexOf(mx.Get(), "a"), nullptr);
    EXPECT_TRUE(JobLines(log, dbf.IndexFile()).empty());
  }
  dbf.WriteIndex(IndexFile({Section("a", 3, Entries<TIntIndexRecDef>({{1, 0}, {2, 1}, {3, 2}}))}));
  TCaptureLog log;
  // The index file now lies beside the data, but the table has no revision, so no name can be
  // formed and no opening is tried.
  TComPtr<IMorvex> unversioned = dbf.Open("", false);
  EXPECT_EQ(LimIndexOf(unversioned.Get(), "a"), nullptr);
  EXPECT_TRUE(JobLines(log, dbf.IndexFile()).empty());
  // Shows that the file just written is good, so the null above is due to the absent revision and
  // not to a refused index.
  EXPECT_NE(LimIndexOf(dbf.Open().Get(), "a"), nullptr);
}

TEST(LimIndexOpening, TheBaseViewsIndexComesBeforeTheViewsOwnSection) {
  TVersionedDbf base({{"a", 'N', 5}}, {{"1"}, {"2"}}, "base.dbf");
  TVersionedDbf own({{"x", 'N', 5}}, {{"5"}}, "own.dbf");
  base.WriteIndex(IndexFile({Section("a", 3, Entries<TIntIndexRecDef>({{1, 0}, {2, 1}}))}));
  // The view counts the base's two records and its own one; "a" names the base's field.
  const std::string three = Entries<TIntIndexRecDef>({{0, 0}, {0, 1}, {5, 2}});
  own.WriteIndex(IndexFile({Section("a", 3, three), Section("x", 3, three)}));
  TComPtr<IMorvex> mx =
      testing::OpenView("<morvex class=\"MX.Morvex\"><based-on><morvex class=\"MX.Morvex\">" +
                        base.TableXml() + "</morvex></based-on>" + own.TableXml() + "</morvex>");
  const TIndexListRO* a = LimIndexOf(mx.Get(), "a");
  ASSERT_NE(a, nullptr);
  // The count tells the two lists for "a" apart: 2 entries in the base's index, 3 in the view's
  // own section.
  EXPECT_EQ(a->Count(), 2);
  const TIndexListRO* x = LimIndexOf(mx.Get(), "x");
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x->Count(), 3);
}

// --- Entry lists ----------------------------------------------------------------------------

TEST(LimIndexList, PositionSearchesOverKeysAfterEntriesWithoutValue) {
  // Positions 0 and 1 without value, then keys 3, 5, 5, 5, 8 at positions 2 to 6.
  const std::string bytes =
      Entries<TIntIndexRecDef>({Null(0), Null(1), {3, 2}, {5, 3}, {5, 4}, {5, 5}, {8, 6}});
  // The list receives a bare pointer and a count, so the string behind it stays a named local for
  // as long as the list is in use.
  const TIntIndexListRO list(bytes.data(), 7);
  EXPECT_EQ(list.FirstWithValue(), 2);
  struct TCase {
    bool Upper;
    int64_t Bound;
    std::optional<int32_t> Pos;
  };
  // FindLower gives the first position whose key is at least the bound, FindUpper the last whose
  // key is at most the bound. For 5 these are 3 and 5, the ends of the run of equal keys. For 6
  // the lower search goes on to key 8 at position 6; for 4 the upper one falls back to key 3 at
  // position 2.
  const TCase cases[] = {
      {false, 5, 3},
      {true, 5, 5},
      {false, 6, 6},
      {true, 4, 2},
      {true, 2, std::nullopt},
      {false, 2, 2},
      {false, 3, 2},
      {true, 3, 2},
      {false, 9, std::nullopt},
      {true, 8, 6},
      {true, 100, 6},
      {false, -100, 2},
      {false, 8, 6},
      {true, -1, std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Upper ? "upper " : "lower ") + std::to_string(c.Bound));
    // A value that no search returns, so the check after a failed search proves that the output
    // was left untouched.
    int32_t pos = -7;
    const bool found =
        c.Upper ? list.FindUpper(c.Bound, false, pos) : list.FindLower(c.Bound, false, pos);
    EXPECT_EQ(found ? std::optional<int32_t>(pos) : std::nullopt, c.Pos);
    if (!found) {
      EXPECT_EQ(pos, -7);
    }
  }
  EXPECT_EQ(list.Key(3), 5);
  EXPECT_FALSE(list.HasValue(1));
  EXPECT_TRUE(list.HasValue(2));
  EXPECT_EQ(list.RecId(6), Rec(6));
  // Valid positions run from 0 to 6; the count itself is already out of range.
  EXPECT_THROW(list.Key(7), EListError);
  EXPECT_THROW(list.RecId(-1), EListError);
  TIntKeyAVLtree set;
  // Position 7 lies past the end, so the call throws. The same set is found empty below, which
  // also shows that records 5 and 6 were not added before the error.
  EXPECT_THROW(list.AddRecIds(5, 7, set), EListError);
  // A first position one above the last is an empty range and no error. A limit whose bounds fall
  // between two neighbouring keys produces just that.
  list.AddRecIds(4, 3, set);
  EXPECT_TRUE(set.Empty());
}

TEST(LimIndexList, EmptyAndValuelessListsFindNothing) {
  const TIntIndexListRO empty(nullptr, 0);
  const std::string nulls = Entries<TIntIndexRecDef>({Null(0), Null(1)});
  const TIntIndexListRO valueless(nulls.data(), 2);
  int32_t pos = -7;
  // Without a valued entry FirstWithValue equals the count: 0 for the empty list, 2 for the one
  // below.
  EXPECT_EQ(empty.FirstWithValue(), 0);
  EXPECT_FALSE(empty.FindLower(0, false, pos));
  EXPECT_FALSE(empty.FindUpper(0, false, pos));
  EXPECT_EQ(valueless.FirstWithValue(), 2);
  // The bounds are chosen so that the stored key 0 of the null entries would satisfy both
  // searches, 0 being above -1000 and below 1000. Finding nothing shows that entries without value
  // are left out.
  EXPECT_FALSE(valueless.FindLower(-1000, false, pos));
  EXPECT_FALSE(valueless.FindUpper(1000, false, pos));
  EXPECT_EQ(pos, -7);
}

TEST(LimIndexList, ByteKeysAreUnsignedAndCurrencyKeysRoundOnRequest) {
  const std::string bytes = Entries<TByteIndexRecDef>({Null(0), {0, 1}, {200, 2}, {255, 3}});
  const TByteIndexListRO byte_list(bytes.data(), 4);
  // 4.4, 4.5, 4.6, 5.4999, 5.5: rounded 4, 4, 5, 5, 6.
  const std::string money =
      Entries<TCurrencyIndexRecDef>({{44000, 0}, {45000, 1}, {46000, 2}, {54999, 3}, {55000, 4}});
  const TCurrencyIndexListRO money_list(money.data(), 5);
  struct TCase {
    const char* Label;
    const TIndexListRO* List;
    bool Upper;
    int64_t Bound;
    bool Round;
    std::optional<int32_t> Pos;
  };
  // The byte bounds would go wrong if cut to 8 bits: 256 would become 0 and match position 1, and
  // -1 would become 255 and match position 3. In the money list a lower bound of 5 starts at
  // 5.4999 when exact, and at 4.6 when rounded.
  const TCase cases[] = {
      {"byte 200 is no negative key", &byte_list, false, 1, false, 2},
      {"byte bound above 255", &byte_list, false, 256, false, std::nullopt},
      {"byte bound above 255, upper", &byte_list, true, 300, false, 3},
      {"byte bound below 0", &byte_list, true, -1, false, std::nullopt},
      {"byte bound below 0, lower", &byte_list, false, -5, false, 1},
      {"currency lower 5 exact", &money_list, false, 50000, false, 3},
      {"currency lower 5 rounded", &money_list, false, 50000, true, 2},
      {"currency upper 5 exact", &money_list, true, 50000, false, 2},
      {"currency upper 5 rounded", &money_list, true, 50000, true, 3},
      {"currency upper 4 rounded", &money_list, true, 40000, true, 1},
      {"rounding leaves byte keys alone", &byte_list, true, 200, true, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    int32_t pos = -1;
    const bool found = c.Upper ? c.List->FindUpper(c.Bound, c.Round, pos)
                               : c.List->FindLower(c.Bound, c.Round, pos);
    EXPECT_EQ(found ? std::optional<int32_t>(pos) : std::nullopt, c.Pos);
  }
  EXPECT_EQ(byte_list.Key(2), 200);
  EXPECT_EQ(money_list.Key(4), 55000);
}

// --- The record-list answer of the limits ---------------------------------------------------

// The ordinals of the records in a record-id set.
std::vector<int32_t> Ordinals(const TIntKeyAVLtree& set) {
  std::vector<int32_t> out;
  // The set is walked in ascending order of record identifiers, so the expected ordinals in the
  // tests are written in ascending order, whatever the order of keys.
  for (int32_t rec : set) out.push_back(ExtractCompoundIdOrd(rec));
  return out;
}

TEST(LimIndexLimits, AnswerFromTheIndexWithTheRecordsThatPass) {
  const std::vector<std::string> ints = {"1", "2", "3", "10", "11"};
  const std::vector<std::string> with_nulls = {"", "", "1", "2", "3", "10"};
  const std::vector<std::string> money = {"4.4", "4.5", "4.6", "5.5"};
  const std::vector<std::string> small = {"0", "7", "255"};
  struct TCase {
    const char* Label;
    std::vector<std::string> Values;
    const char* Kind;  // the field's kind in the index: integer, currency or byte
    const char* Limit;
    // Whether the limit could use the index at all. True with no passing records is a full answer,
    // "nothing passes"; false means that the records must be tested some other way.
    bool Answers;
    std::vector<int32_t> Passing;  // ordinals
  };
  // For min 5 max 8 the lower search stops at key 10, position 3, and the upper one at key 3,
  // position 2, so the range is empty. Records without value pass unless not-null-meets is set.
  // Whole currency bounds compare rounded values: eq 5 takes 4.6, but not 4.5 (4) or 5.5 (6). A
  // limit whose kind does not fit the keys gives no answer.
  const TCase cases[] = {
      {"min 5 max 8 between the keys",
       ints,
       "integer",
       R"(<limit class="MX.IntLimit" field="n" min="5" max="8"/>)",
       true,
       {}},
      {"max 3 without nulls",
       with_nulls,
       "integer",
       R"(<limit class="MX.IntLimit" field="n" max="3" not-null-meets="1"/>)",
       true,
       {2, 3, 4}},
      {"max 3 with nulls",
       with_nulls,
       "integer",
       R"(<limit class="MX.IntLimit" field="n" max="3"/>)",
       true,
       {0, 1, 2, 3, 4}},
      {"no bounds",
       with_nulls,
       "integer",
       R"(<limit class="MX.IntLimit" field="n" not-null-meets="1"/>)",
       true,
       {2, 3, 4, 5}},
      {"min alone",
       with_nulls,
       "integer",
       R"(<limit class="MX.IntLimit" field="n" min="2" not-null-meets="1"/>)",
       true,
       {3, 4, 5}},
      {"eq", ints, "integer", R"(<limit class="MX.IntLimit" field="n" eq="10"/>)", true, {3}},
      {"eq of no key",
       ints,
       "integer",
       R"(<limit class="MX.IntLimit" field="n" eq="4"/>)",
       true,
       {}},
      {"currency eq 5 takes 4.6",
       {"4.6"},
       "currency",
       R"(<limit class="MX.CurrencyLimit" field="n" eq="5"/>)",
       true,
       {0}},
      {"currency eq 5 takes 4.6 only",
       money,
       "currency",
       R"(<limit class="MX.CurrencyLimit" field="n" eq="5"/>)",
       true,
       {2}},
      {"currency min 5 rounds",
       money,
       "currency",
       R"(<limit class="MX.CurrencyLimit" field="n" min="5"/>)",
       true,
       {2, 3}},
      {"currency max 5 rounds",
       money,
       "currency",
       R"(<limit class="MX.CurrencyLimit" field="n" max="5"/>)",
       true,
       {0, 1, 2}},
      {"currency fractional bound is exact",
       money,
       "currency",
       R"(<limit class="MX.CurrencyLimit" field="n" min="4.5" max="4.6"/>)",
       true,
       {1, 2}},
      {"byte keys within wide bounds",
       small,
       "byte",
       R"(<limit class="MX.IntLimit" field="n" min="-5" max="300"/>)",
       true,
       {0, 1, 2}},
      {"byte keys below a bound above 255",
       small,
       "byte",
       R"(<limit class="MX.IntLimit" field="n" min="256"/>)",
       true,
       {}},
      {"byte key 255",
       small,
       "byte",
       R"(<limit class="MX.IntLimit" field="n" eq="255"/>)",
       true,
       {2}},
      {"integer limit over currency keys",
       money,
       "currency",
       R"(<limit class="MX.IntLimit" field="n" min="5"/>)",
       false,
       {}},
      {"currency limit over integer keys",
       ints,
       "integer",
       R"(<limit class="MX.CurrencyLimit" field="n" min="5"/>)",
       false,
       {}},
      {"no index", ints, nullptr, R"(<limit class="MX.IntLimit" field="n" min="5"/>)", false, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    std::vector<std::vector<std::string>> records;
    for (const std::string& v : c.Values) records.push_back({v});
    TVersionedDbf dbf({{"n", 'N', 10, 4}}, records);
    // The index is written through a view of its own, which is gone before the next line opens the
    // one under test; that view finds the file while opening.
    if (c.Kind) WriteLimIndex(*dbf.Open(), ParseLimIndexFields(std::string("n:") + c.Kind));
    TComPtr<IMorvex> mx = dbf.Open();
    // The limit is created for the view but not put into its filter, so RecIdMeets is asked
    // directly.
    TComPtr<IMorvexLimit> limit = testing::CreateLimit(mx.Get(), c.Limit);
    TIntKeyAVLtree set;
    EXPECT_EQ(limit->RecIdMeets(set), c.Answers);
    EXPECT_EQ(Ordinals(set), c.Passing);
  }
}

// An index of another revision of the data may name records the view does not have, and a mark
// may name any identifier: neither is listed (reading such a record would reach past the
// table), as the filtering without an index lists only the view's records.
TEST(LimIndexLimits, RecordsTheViewDoesNotHaveAreNotListed) {
  TVersionedDbf dbf = ThreeRecords();
  // Ordinal 5 does not exist among three records. The section still has three entries, so its size
  // passes the check and the file opens.
  dbf.WriteIndex(IndexFile({Section("a", 3, Entries<TIntIndexRecDef>({{1, 0}, {2, 5}, {3, 2}}))}));
  TComPtr<IMorvex> mx = dbf.Open(R"(<lim><limit class="MX.IntLimit" field="a" min="1"/></lim>)");
  ASSERT_NE(LimIndexOf(mx.Get(), "a"), nullptr);
  // Record 1 has the value 2 and would pass the limit, yet it is absent because the index does not
  // name it: with an index the answer follows the entries, not the data.
  EXPECT_EQ(ListedRecords(mx.Get()), (std::vector<TRecId>{Rec(0), Rec(2)}));

  TComPtr<IMorvex2> marks = Supports<IMorvex2>(mx);
  // One mark names a record that does not exist, the other one that does. After the refresh just
  // the second adds a record, behind those that passed the limit.
  marks->ToggleMark(Rec(9));
  marks->ToggleMark(Rec(1));
  mx->Refresh();
  EXPECT_EQ(ListedRecords(mx.Get()), (std::vector<TRecId>{Rec(0), Rec(2), Rec(1)}));
  const TFieldId a = mx->FieldIdByName(u"a");
  // Reads a value from each listed record, which would fail or come back empty if an identifier
  // without a record had got into the list.
  for (TRecId rec : ListedRecords(mx.Get())) EXPECT_FALSE(mx->FieldValue(rec, a).IsEmptyOrNull());
}

// --- The writer -----------------------------------------------------------------------------

TEST(LimIndexWriter, ParsesFieldLists) {
  // A field without a kind gets integer keys, blanks around a name are dropped, and the kind is
  // read in either letter case.
  EXPECT_EQ(ParseLimIndexFields("id, amount:currency,code:BYTE,n:integer"),
            (std::vector<TLimIndexField>{
                {"id", vtInteger}, {"amount", vtCurrency}, {"code", vtByte}, {"n", vtInteger}}));
  struct TCase {
    const char* Text;
    std::string_view Failure;
  };
  // The messages for an empty name quote the whole list, the one for an unknown kind just that
  // word along with the kinds allowed.
  const TCase cases[] = {
      {"", u8"Пустое имя поля в списке \"\""_w},
      {"a,,b", u8"Пустое имя поля в списке \"a,,b\""_w},
      {":byte", u8"Пустое имя поля в списке \":byte\""_w},
      {"a:float", u8"Неизвестный вид ключей \"float\" (допустимы integer, currency и byte)"_w},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(FailureOf([&] { ParseLimIndexFields(c.Text); }), c.Failure);
  }
}

TEST(LimIndexWriter, WritesTheLayoutTheReaderExpects) {
  TVersionedDbf dbf({{"i", 'N', 5}, {"c", 'N', 10, 4}},
                    {{"5", "1.25"}, {"", "-2"}, {"-3", ""}, {"5", "0.5"}});
  // The limit text is cleared, so that every record gets its entry.
  TComPtr<IMorvex> mx = dbf.Open(R"(<lim><limit class="MX.IntLimit" field="i" min="5"/></lim>)");
  EXPECT_EQ(WriteLimIndex(*mx, ParseLimIndexFields("i,c:currency")), dbf.IndexFile());
  // Entries without value come first, then keys in ascending order, and equal keys in record
  // order: the two fives belong to records 0 and 3. In currency keys -2 is -20000 and 1.25 is
  // 12500.
  const std::string expected =
      Int32Bytes(1) +
      Section("i", 3, Entries<TIntIndexRecDef>({Null(1), {-3, 2}, {5, 0}, {5, 3}})) +
      Section("c", 6, Entries<TCurrencyIndexRecDef>({Null(2), {-20000, 1}, {5000, 3}, {12500, 0}}));
  EXPECT_EQ(testing::ReadFileBytes(dbf.IndexFile()), expected);

  // Reads the written file back through a newly opened view, so the writer and the reader are
  // checked against each other as well as against the bytes above.
  TCaptureLog log;
  TComPtr<IMorvex> reopened = dbf.Open();
  EXPECT_EQ(JobLines(log, dbf.IndexFile()), OpenedLines(dbf.IndexFile()));
  ASSERT_NE(LimIndexOf(reopened.Get(), "c"), nullptr);
}

TEST(LimIndexWriter, RefusesWhatTheFileCannotHold) {
  TVersionedDbf dbf({{"n", 'N', 5}}, {{"1"}, {"256"}});
  TComPtr<IMorvex> mx = dbf.Open();
  // 255 is the largest byte key. The message names the value, the field and the record, so the
  // offending data can be found.
  EXPECT_EQ(
      FailureOf([&] { WriteLimIndex(*mx, ParseLimIndexFields("n:byte")); }),
      Format(u8"Значение 256 поля \"n\" записи %s не умещается в байт"_w, {RecIdToStr(Rec(1))}));
  // The integer limits read 64-bit integers; the entries hold 32 bits.
  TVersionedDbf wide({{"n", 'N', 12}}, {{"1"}, {"3000000000"}});
  EXPECT_EQ(FailureOf([&] { WriteLimIndex(*wide.Open(), ParseLimIndexFields("n")); }),
            Format(u8"Значение 3000000000 поля \"n\" записи %s не умещается в 32-битное целое"_w,
                   {RecIdToStr(Rec(1))}));
  // Field names are compared without regard to letter case, so n and N are one field, and a
  // different key kind does not make the second mention acceptable.
  EXPECT_EQ(FailureOf([&] { WriteLimIndex(*mx, ParseLimIndexFields("n,N:currency")); }),
            u8"Поле \"N\" указано дважды"_w);
  EXPECT_EQ(FailureOf([&] { WriteLimIndex(*mx, ParseLimIndexFields("z")); }),
            u8"TMorvex.FieldIdByName: Не могу найти поле \"z\""_w);
  // Without a revision there is no file name to write to, so the writer refuses such a view.
  EXPECT_EQ(FailureOf([&] { WriteLimIndex(*dbf.Open("", false), ParseLimIndexFields("n")); }),
            u8"Представление не читает файл данных с номером ревизии"_w);
  // Reading throws because the file is not there: none of the refused calls on this data left an
  // index behind.
  EXPECT_THROW(testing::ReadFileBytes(dbf.IndexFile()), std::runtime_error);
}

// --- The same records with and without the index --------------------------------------------

// A random limit over one of the fields: i (integer keys), b (byte keys) or c (currency keys),
// with random bounds and null handling.
std::string RandomLimit(std::mt19937& rng) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int field = pick(0, 2);
  auto bound = [&]() -> std::string {
    // The ranges reach a little beyond the stored values, so that bounds below the first and above
    // the last key occur. For bytes about one draw in ten takes the wide range from -10 to 300,
    // which includes values no byte can hold.
    switch (field) {
      case 0:
        return std::to_string(pick(-7, 17));
      case 1:
        return std::to_string(pick(0, 9) == 0 ? pick(-10, 300) : pick(-1, 11));
      default: {
        // Whole units (rounded comparisons), quarters and tenths (exact ones).
        const int kind = pick(0, 2);
        const int units = pick(-6, 16);
        if (kind == 0) return std::to_string(units);
        // The stored values are quarters, so ".5" can meet a key exactly while ".6" falls between
        // two keys.
        return std::to_string(units) + (kind == 1 ? ".5" : ".6");
      }
    }
  };
  std::string xml =
      field == 2 ? R"(<limit class="MX.CurrencyLimit")" : R"(<limit class="MX.IntLimit")";
  xml += field == 0 ? R"( field="i")" : field == 1 ? R"( field="b")" : R"( field="c")";
  switch (pick(0, 4)) {
    case 0:
      xml += " eq=\"" + bound() + "\"";
      break;
    case 1:
      xml += " min=\"" + bound() + "\"";
      break;
    case 2:
      xml += " max=\"" + bound() + "\"";
      break;
    case 3:
      // The two bounds are drawn independently, so the lower may exceed the upper; such a limit
      // has to give an empty list on both paths.
      xml += " min=\"" + bound() + "\" max=\"" + bound() + "\"";
      break;
    default:
      // No bound at all: the limit then depends on the null handling alone.
      break;
  }
  if (pick(0, 1)) xml += R"( not-null-meets="1")";
  return xml + "/>";
}

// The text of `quarters` quarter units with a point: -7 gives "-1.75".
std::string QuartersText(int quarters) {
  // Works on the absolute value and writes the sign apart. For -1 the whole part is 0, which could
  // not carry the minus of "-0.25".
  const int q = quarters < 0 ? -quarters : quarters;
  // Adding 100 and dropping the first digit keeps two decimals: for 7 quarters 7 / 4 is 1 and 3 *
  // 25 + 100 is 175, giving "1.75"; for 4 quarters the remainder 0 gives 100 and so "1.00".
  return (quarters < 0 ? "-" : "") + std::to_string(q / 4) + "." +
         std::to_string(q % 4 * 25 + 100).substr(1);
}

TEST(LimIndexProperty, AViewListsTheSameRecordsWithAndWithoutItsIndex) {
  // The fixed seed makes a failure repeatable with the same standard library; the distribution's
  // results may differ between libraries.
  std::mt19937 rng(20240611);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  int cases = 0;
  int answered = 0;
  for (int data_set = 0; data_set < 40; ++data_set) {
    // Zero records is a possible draw, so an index with empty sections is covered too.
    std::vector<std::vector<std::string>> records(static_cast<size_t>(pick(0, 60)));
    for (std::vector<std::string>& r : records) {
      // About one value in five is left blank, which gives the lists their leading entries without
      // value.
      auto maybe = [&](std::string v) { return pick(0, 4) == 0 ? std::string() : v; };
      const int quarters = pick(-24, 64);
      // About one byte value in six comes from 240 to 255, the range that would turn negative if
      // keys were read as signed.
      r = {maybe(std::to_string(pick(-5, 15))),
           maybe(std::to_string(pick(0, 5) == 0 ? pick(240, 255) : pick(0, 10))),
           maybe(QuartersText(quarters))};
    }
    TVersionedDbf dbf({{"i", 'N', 6}, {"b", 'N', 3}, {"c", 'N', 10, 4}}, records);
    WriteLimIndex(*dbf.Open(), ParseLimIndexFields("i,b:byte,c:currency"));
    TComPtr<IMorvex> indexed = dbf.Open();
    TComPtr<IMorvex> plain = dbf.Open("", false);
    // Guards the comparison: if both views had an index, or neither, equal lists would say nothing
    // about the index.
    ASSERT_NE(LimIndexOf(indexed.Get(), "c"), nullptr);
    ASSERT_EQ(LimIndexOf(plain.Get(), "c"), nullptr);
    for (int k = 0; k < 100; ++k, ++cases) {
      const std::string first_limit = RandomLimit(rng);
      std::string lim = "<lim>" + first_limit;
      // In about one case in four a second limit is added, so that filters combining two limits
      // are compared as well.
      if (pick(0, 3) == 0) lim += RandomLimit(rng);
      lim += "</lim>";
      SCOPED_TRACE("data set " + std::to_string(data_set) + ": " + lim);
      TComPtr<IMorvexLimit> first = testing::CreateLimit(indexed.Get(), first_limit);
      TIntKeyAVLtree set;
      // Counts whether the first limit was answered from the index; the second one is not asked.
      answered += first->RecIdMeets(set) ? 1 : 0;
      indexed->Set_LimXML(Win1251ToWide(lim));
      plain->Set_LimXML(Win1251ToWide(lim));
      // Compares the order as well as the records. No record is marked here, so both paths list in
      // record order.
      ASSERT_EQ(ListedRecords(indexed.Get()), ListedRecords(plain.Get()));
    }
  }
  EXPECT_EQ(cases, 4000);
  // Each first limit must have been answered from the index. This holds because RandomLimit pairs
  // integer limits with the fields i and b and the currency limit with c, matching the key kinds
  // written above.
  EXPECT_EQ(answered, cases);
}

// The index changes how a filtering finds the records, not which it lists; the order can
// differ. With the index the records that pass come in record order and the marked records
// that no limit lets through after them; without it every listed record keeps its place in
// the view's sequence. A sort makes both orders one.
TEST(LimIndexProperty, TheSameSetInTheOrderTheIndexRulesMake) {
  TVersionedDbf dbf = ThreeRecords();
  WriteLimIndex(*dbf.Open(), ParseLimIndexFields("a"));
  const std::string lim = R"(<lim><limit class="MX.IntLimit" field="a" min="2"/></lim>)";
  const std::string sort = R"(<sort><cmp class="MX.IntCmp" field="a"/></sort>)";
  struct {
    std::string inner;
    std::vector<TRecId> indexed, plain;
  } rows[] = {
      {lim, {Rec(1), Rec(2), Rec(0)}, {Rec(0), Rec(1), Rec(2)}},
      {lim + sort, {Rec(0), Rec(1), Rec(2)}, {Rec(0), Rec(1), Rec(2)}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.inner);
    TComPtr<IMorvex> indexed = dbf.Open(row.inner), plain = dbf.Open(row.inner, false);
    ASSERT_NE(LimIndexOf(indexed.Get(), "a"), nullptr);
    for (IMorvex* mx : {indexed.Get(), plain.Get()}) {
      // Marks are set on each view separately, and the refresh below is what brings the marked
      // record into the list.
      Supports<IMorvex2>(mx)->ToggleMark(Rec(0));
      mx->Refresh();
    }
    EXPECT_EQ(ListedRecords(indexed.Get()), row.indexed);
    EXPECT_EQ(ListedRecords(plain.Get()), row.plain);
  }
}

TEST(LimIndexTrace, TheDebugSwitchLogsTheIndexPath) {
  TVersionedDbf dbf = ThreeRecords();
  // The switch has to be on before the view is opened, because the path is logged while the index
  // is being opened.
  TDebugTraceScope trace;
  TCaptureLog log;
  dbf.Open();
  // Compares the full list of information messages, so another one logged while the view opens
  // would fail this test.
  EXPECT_EQ(log.Messages(kLogInfo),
            std::vector<std::string>{"TMorvex.RefreshLimIndex: " + dbf.IndexFile()});
}

}  // namespace
}  // namespace morvex
