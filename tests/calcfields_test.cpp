// Calculated fields, read and written through views built from definitions over dBASE files
// (and over memory tables where a record must lack a value, which a dBASE file cannot: it
// reads a blank field as an empty text).
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "calcfields/math_fields.h"
#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/regional.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "support/failure.h"
#include "support/memory_table.h"
#include "support/temp_folder.h"
#include "views/morvex_factory.h"

namespace morvex {
namespace {

using testing::FailureOf;

using testing::DbfImage;
using testing::MakeTable;
using testing::TDbfEncoding;
using testing::TDbfField;
using testing::TDbfLayout;
using testing::TTempFolder;

using TValue = std::optional<std::string>;  // Windows-1251; nullopt: no value

// Expected texts are written in UTF-8 here but compared as Windows-1251 bytes, so each Cyrillic
// literal passes through this. The cast is needed because char8_t is a type of its own; reading
// its bytes as char is allowed.
std::string W(std::u8string_view utf8) {
  return Utf8ToWin1251(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
}

// A definition failure: the message, then the XML text of the field's element.
void ExpectDefinitionFailure(const std::string& message, const std::string& prefix) {
  // The start of the message is compared and the element is sought by its tag alone, so the test
  // does not depend on how the attributes are written out. The conversion to UTF-8 serves the test
  // log.
  EXPECT_TRUE(message.starts_with(prefix)) << Win1251ToUtf8(message);
  EXPECT_NE(message.find("<field "), std::string::npos) << Win1251ToUtf8(message);
}

// Looked up afresh on each use. The tests rely on the look-up ignoring case: a column made as
// "STREET" is found as "street".
TFieldId Field(IMorvex* mx, std::string_view name) {
  return mx->FieldIdByName(Win1251ToWide(name));
}

// Keeps a missing value apart from an empty text: nullopt when the view reports no value, "" when
// it reports an empty one. Several tests depend on the difference, such as a dictionary field that
// gives no value beside a list field that gives "".
TValue Text(IMorvex* mx, int32_t rec_idx, std::string_view field) {
  std::string s;
  if (!mx->GetFieldValue(mx->RecIdByIdx(rec_idx), Field(mx, field), vtString, &s)) return {};
  return s;
}

// Compares money as its count of ten-thousandths, so 15 is 150000. That is exact and does not
// depend on the decimal separator in force, as a text would.
std::optional<int64_t> CurrencyRaw(IMorvex* mx, int32_t rec_idx, std::string_view field) {
  TCurrency v;
  if (!mx->GetFieldValue(mx->RecIdByIdx(rec_idx), Field(mx, field), vtCurrency, &v)) return {};
  return v.Raw;
}

std::optional<int32_t> Int(IMorvex* mx, int32_t rec_idx, std::string_view field) {
  // Left unset on purpose: it is read only after GetFieldValue has returned true.
  int32_t v;
  if (!mx->GetFieldValue(mx->RecIdByIdx(rec_idx), Field(mx, field), vtInteger, &v)) return {};
  return v;
}

// One complete edit: open the record, set the field, post. When SetFieldValue throws, the post is
// skipped and the record stays in edit, so the tests that expect a failing write open the edit
// themselves and end it with CancelChanges.
void Write(IMorvex* mx, int32_t rec_idx, std::string_view field, const TVariant& value) {
  mx->EditRec(mx->RecIdByIdx(rec_idx));
  mx->SetFieldValue(Field(mx, field), value);
  mx->PostChanges();
}

// Views from definitions: a table element and the calculated fields' elements.
class CalcFieldsTest : public ::testing::Test {
 protected:
  // A Windows-1251 dBASE file in the test's folder, as a table element.
  std::string DbfTable(std::vector<TDbfField> fields,
                       std::vector<std::vector<std::string>> records) {
    TDbfLayout layout;
    layout.Fields = std::move(fields);
    layout.Records = std::move(records);
    // Must agree with the encoding attribute in the element below, since the file is written by
    // the one and read by the other.
    layout.Encoding = TDbfEncoding::Win1251;
    // The counter gives each table of a test its own file. Without it a second table, as in the
    // dictionary tests, would overwrite the first.
    const std::string name = "t" + std::to_string(++FFiles) + ".dbf";
    return "<table class=\"MX.DBFTable\" encoding=\"windows-1251\" file=\"" +
           FFolder.Write(name, DbfImage(layout)).string() + "\"/>";
  }

  // A memory table ("" a missing value), made a class of the object factory for the
  // definition to name.
  static std::string MemoryTable(std::vector<std::string> fields,
                                 std::vector<std::vector<std::string>> rows) {
    // Static, unlike FFiles, because the classes are registered with a factory that outlives the
    // test and are not removed here. A counter per test would give the same class name again.
    static int count = 0;
    const std::string coclass = "CalcTestTable" + std::to_string(++count);
    TComPtr<IInterface> table(MakeTable(std::move(fields), std::move(rows)));
    // The lambda holds a reference to the table, which keeps it alive, and hands out that same
    // object each time the class is asked for. Views opened from one class name therefore share
    // its records.
    OskanFactory().Register(coclass, [table] { return table; });
    return "<table class=\"MX." + coclass + "\"/>";
  }

  // The texts are joined into the XML as they are, so callers pass attributes already in valid XML
  // form. An error in a field's definition comes out of this call as an exception, which is what
  // the tests of bad definitions catch.
  static TComPtr<IMorvex> OpenView(const std::string& table, const std::string& fields) {
    const std::string xml = "<morvex class=\"MX.Morvex\">" + table + "<calc-fields>" + fields +
                            "</calc-fields></morvex>";
    // The document and its root are temporaries that live to the end of this statement, so the raw
    // node pointer stays good while the view is being made.
    TComPtr<IMorvex> mx = Supports<IMorvex>(
        OskanFactory().CreateFromNode(CreateDOMDocument(xml)->DocumentElement().Get()));
    EXPECT_TRUE(mx);
    return mx;
  }

  // Expected values per field name and record.
  struct TExpectation {
    std::string Field;
    // In record order, starting with record 0.
    std::vector<TValue> Records;
  };
  static void ExpectTexts(IMorvex* mx, const std::vector<TExpectation>& expected) {
    for (const TExpectation& e : expected) {
      // Runs over the expected values and not over the view's records, so a shorter list checks
      // the first records only. The "unbound" field of the replacement test uses this: it lists
      // one value for three records.
      for (size_t r = 0; r < e.Records.size(); ++r) {
        SCOPED_TRACE(e.Field + " record " + std::to_string(r));
        EXPECT_EQ(Text(mx, static_cast<int32_t>(r), e.Field), e.Records[r]);
      }
    }
  }

 private:
  // Belongs to the fixture, so the files are there for the whole test body, in which the views
  // read and write them.
  TTempFolder FFolder;
  int FFiles = 0;
};

// The same under the decimal comma and the decimal point.
class CalcFieldsNumberTest : public CalcFieldsTest, public ::testing::WithParamInterface<char> {
 protected:
  static TRegionalSettings Convention(char decimal) {
    TRegionalSettings rs;
    rs.DecimalSeparator = decimal;
    // The two separators must differ, or a number with both could not be read back. The decimal
    // comma goes with the no-break space of Windows-1251, the decimal point with the comma.
    rs.ThousandSeparator = decimal == ',' ? '\xA0' : ',';
    return rs;
  }
  // `text` with ',' as the regional decimal separator and '_' as the thousands separator.
  static std::string Regional(std::string text) {
    for (char& c : text) {
      // The comma is handled before the underscore. Under the decimal point '_' becomes ',', and
      // with the tests the other way round that new comma would be turned into a point as well.
      // "1_234,50" gives "1,234.50" there.
      if (c == ',') c = RegionalSettings().DecimalSeparator;
      if (c == '_') c = RegionalSettings().ThousandSeparator;
    }
    return text;
  }

  // As a member it is set up before the test body runs, so both the views and Regional work with
  // the separators of the parameter.
  TRegionalSettingsScope FScope{Convention(GetParam())};
};

// Each TEST_P of the suite runs twice, once for either decimal separator, with expected texts that
// Regional adapts.
INSTANTIATE_TEST_SUITE_P(BothSeparators, CalcFieldsNumberTest, ::testing::Values(',', '.'));

// --- The framework --------------------------------------------------------------------------

TEST(CalcFieldClassesTest, RegisteredAsOneGroupInTheServersOrder) {
  const std::vector<std::string> kOrder = {
      "CodecCalcField",  "DateCalcField", "DicCalcField",   "DefValueField", "SubstituteField",
      "MulField",        "DivField",      "AddField",       "SubField",      "JoinListField",
      "ExistValueField", "ConValueField", "StrReplaceField"};
  // Only the names in kOrder are picked, in the factory's order. Other classes, among them the
  // memory tables that other tests register, do not disturb the comparison, while a class that is
  // missing, registered twice or out of place does.
  std::vector<std::string> registered;
  for (const std::string& name : OskanFactory().ClassNames())
    if (std::find(kOrder.begin(), kOrder.end(), name) != kOrder.end()) registered.push_back(name);
  EXPECT_EQ(registered, kOrder);
}

TEST_F(CalcFieldsTest, NameAndSourceComeFromTheDefinition) {
  const std::string table = DbfTable({{"STREET", 'C', 10}}, {{"Main"}});
  TComPtr<IMorvex> mx =
      OpenView(table,
               "<field class=\"MX.ExistValueField\" name=\"Has\" source=\"STREET\"/>"
               "<field class=\"MX.ExistValueField\" name=\"nothing\" source=\"nope\"/>");
  // The view gives the name in lower case, although the definition says "Has".
  EXPECT_EQ(mx->FieldName(Field(mx.Get(), "has")), u"has");
  EXPECT_EQ(Int(mx.Get(), 0, "has"), 1);
  // An unknown source is field 0, which has no value.
  EXPECT_EQ(Int(mx.Get(), 0, "nothing"), 0);

  // Made directly as a view makes it, the field keeps its name as written.
  TComPtr<IXmlNode> el =
      CreateDOMDocument("<field class=\"MX.ExistValueField\" name=\"MixedCase\"/>")
          ->DocumentElement();
  // Made with the view as its context but without being added to the view's fields, so the name is
  // read from the field itself and not through the view.
  TComPtr<ICalcField> calc = Supports<ICalcField>(CreateChild(el.Get(), mx.Get()));
  ASSERT_TRUE(calc);
  EXPECT_EQ(calc->FieldName(), u"MixedCase");

  // The name is required when the field is made, so opening the view already fails.
  const std::string failure = FailureOf(
      [&] { OpenView(table, "<field class=\"MX.ExistValueField\" source=\"street\"/>"); });
  ExpectDefinitionFailure(failure, W(u8"Не найден узел \"@name\" в определении "));
}

// --- Value fields ---------------------------------------------------------------------------

TEST_F(CalcFieldsTest, FieldComputedThroughItselfFailsInsteadOfRecursing) {
  // Named like the table field it reads, the field takes that field's place and reads itself.
  TComPtr<IMorvex> mx = OpenView(DbfTable({{"STREET", 'C', 10}}, {{"Main"}}),
                                 "<field class=\"MX.StrReplaceField\" name=\"street\" "
                                 "source=\"street\" old-pattern=\"a\"/>");
  // Opening the view has succeeded by now: the loop shows only when a value is asked for.
  std::string value;
  const std::string failure = FailureOf(
      [&] { mx->GetFieldValue(mx->RecIdByIdx(0), Field(mx.Get(), "street"), vtString, &value); });
  EXPECT_EQ(failure, W(u8"Поле \"street\" вычисляется через само себя"));
  // The guard is released: the next read fails the same way, not with a deeper stack.
  EXPECT_EQ(FailureOf([&] {
              mx->GetFieldValue(mx->RecIdByIdx(0), Field(mx.Get(), "street"), vtString, &value);
            }),
            failure);
}

TEST_F(CalcFieldsTest, CodecsReadOneWayAndWriteTheOther) {
  const std::string ansi = W(u8"улица мира");
  // This column holds bytes of the DOS code page although the table is declared as Windows-1251.
  // The two fields with the DOS2WIN codec turn them into readable text.
  const std::string oem = AnsiToOem(W(u8"Проспект"));
  TComPtr<IMorvex> mx = OpenView(
      DbfTable({{"ANSI", 'C', 20}, {"OEM", 'C', 20}}, {{ansi, oem}}),
      "<field class=\"MX.CodecCalcField\" name=\"up_oem\" source=\"ansi\" codec=\"WIN2DOS\" "
      "to-upper=\"TRUE\"/>"
      "<field class=\"MX.CodecCalcField\" name=\"as_oem\" source=\"ansi\" codec=\"win2dos\"/>"
      "<field class=\"MX.CodecCalcField\" name=\"up_ansi\" source=\"oem\" codec=\"DOS2WIN\" "
      "to-upper=\"true\"/>"
      "<field class=\"MX.CodecCalcField\" name=\"as_ansi\" source=\"oem\" codec=\"Dos2Win\" "
      "to-upper=\"yes\"/>");
  // The codec names are given in mixed case and all are accepted. Each field has a partner on the
  // same column without upper-casing, which shows that the conversion alone leaves the letters as
  // they are.
  ExpectTexts(mx.Get(), {{"up_oem", {AnsiToOem(W(u8"УЛИЦА МИРА"))}},
                         {"as_oem", {AnsiToOem(ansi)}},
                         {"up_ansi", {W(u8"ПРОСПЕКТ")}},
                         {"as_ansi", {W(u8"Проспект")}}});  // only "true" turns upper-casing on

  // Writing converts back and keeps the letter case.
  Write(mx.Get(), 0, "up_oem", TVariant(AnsiToOem(W(u8"проспект Мира"))));
  // The text went in through a field that upper-cases what it reads, yet its small letters arrive
  // in the source.
  EXPECT_EQ(Text(mx.Get(), 0, "ansi"), W(u8"проспект Мира"));
  Write(mx.Get(), 0, "up_ansi", TVariant(W(u8"Лесная")));
  // The opposite direction: Windows text written through the field is stored in the DOS code page.
  EXPECT_EQ(Text(mx.Get(), 0, "oem"), AnsiToOem(W(u8"Лесная")));
}

TEST_F(CalcFieldsTest, ChainIdCodecs) {
  // Two digits for each byte: 'A' is 41, so five letters make 10 digits, and 26 zeros fill them up
  // to the 36 digits of 18 bytes.
  const std::string hex_of_abcde = "4142434445" + std::string(26, '0');
  const std::string letters = "ABCDEFGHIJKLMNOPQR";  // 18 bytes
  // The codes of the 18 letters, with hexadecimal letters in capitals: 'J' is 4A. At 36 digits it
  // fills the HEX column exactly.
  const std::string hex_of_letters = "4142434445464748494A4B4C4D4E4F505152";
  TComPtr<IMorvex> mx = OpenView(
      DbfTable({{"RAW", 'C', 18}, {"HEX", 'C', 36}}, {{"ABCDE", hex_of_letters}}),
      "<field class=\"MX.CodecCalcField\" name=\"as_text\" source=\"raw\" codec=\"chain-id2str\"/>"
      "<field class=\"MX.CodecCalcField\" name=\"as_bytes\" source=\"hex\" "
      "codec=\"STR2CHAIN-ID\"/>");
  // Five bytes read as those bytes and thirteen zero bytes.
  ExpectTexts(mx.Get(), {{"as_text", {hex_of_abcde}}, {"as_bytes", {letters}}});

  // All 18 bytes are given this time, so nothing is filled in and the digits read back are the
  // ones written.
  Write(mx.Get(), 0, "as_text", TVariant(hex_of_letters));
  EXPECT_EQ(Text(mx.Get(), 0, "raw"), letters);
  EXPECT_EQ(Text(mx.Get(), 0, "as_text"), hex_of_letters);
  // A short value is filled up with zero bytes on writing as well, so the five letters arrive as
  // 36 digits.
  Write(mx.Get(), 0, "as_bytes", TVariant("ABCDE"));
  EXPECT_EQ(Text(mx.Get(), 0, "hex"), hex_of_abcde);
}

TEST_F(CalcFieldsTest, UnknownCodecFailsWithTheLowerCasedValue) {
  const std::string table = DbfTable({{"S", 'C', 5}}, {{"x"}});
  // Compared in full, because this message does not carry the element's XML. The missing attribute
  // below does give it, and is therefore checked by its beginning.
  EXPECT_EQ(
      FailureOf([&] {
        OpenView(
            table,
            "<field class=\"MX.CodecCalcField\" name=\"c\" source=\"s\" codec=\"Dos-2-Win\"/>");
      }),
      W(u8"Неправильный тип перекодировки dos-2-win"));
  ExpectDefinitionFailure(
      FailureOf([&] { OpenView(table, "<field class=\"MX.CodecCalcField\" name=\"c\"/>"); }),
      W(u8"Не найден узел \"@codec\" в определении "));
}

// A Tarn time is the day number less 37987: 38383 - 37987 = 396, and -37987 is day number 0, which
// is 30 December 1899. An inner format makes integers out of a text source, an outer format makes
// texts out of an integer source, and truncate names the part that is dropped, so "Time" keeps the
// day. Dropping the date leaves day count 0, which lies 693594 days before day number 0: -37987 -
// 693594 = -731581.
TEST_F(CalcFieldsTest, DatesBetweenIntegersAndTexts) {
  // 31 January 2005: day number 38383, Tarn time 396.
  TComPtr<IMorvex> mx = OpenView(
      DbfTable({{"TEXT", 'C', 10}, {"DAYNUM", 'N', 8}, {"TARN", 'N', 8}},
               {{"20050131", "38383", "396"}, {"", "", ""}, {"2005", "0", "-37987"}}),
      "<field class=\"MX.DateCalcField\" name=\"in_tarn\" source=\"text\" "
      "inner-format=\"yyyymmdd\"/>"
      "<field class=\"MX.DateCalcField\" name=\"in_day\" source=\"text\" inner-format=\"yyyymmdd\" "
      "date-type=\"tarn1\"/>"
      "<field class=\"MX.DateCalcField\" name=\"out_day\" source=\"daynum\" "
      "outer-format=\"dd.mm.yyyy\" date-type=\"tarn1\"/>"
      "<field class=\"MX.DateCalcField\" name=\"out_tarn\" source=\"tarn\" "
      "outer-format=\"dd.mm.yyyy\" date-type=\"TARN1\"/>"
      "<field class=\"MX.DateCalcField\" name=\"keep_day\" source=\"tarn\" truncate=\"Time\"/>"
      "<field class=\"MX.DateCalcField\" name=\"keep_time\" source=\"tarn\" truncate=\"DATE\"/>");
  // Record 1 is blank; in record 2 the text does not parse, which gives the zero date: no value
  // in Tarn times, day number 0 in "tarn1".
  ExpectTexts(mx.Get(), {{"in_tarn", {"396", {}, {}}},
                         {"in_day", {"38383", {}, "0"}},
                         {"out_day", {"31.01.2005", {}, "30.12.1899"}},
                         {"out_tarn", {"31.01.2005", {}, "30.12.1899"}},
                         {"keep_day", {"396", {}, "-37987"}},
                         // Day count 0 of a time stamp is 31 December of year 0.
                         {"keep_time", {"-731581", {}, "-731581"}}});

  Write(mx.Get(), 0, "out_day", TVariant(std::string("01.02.2005")));
  // One day after 31 January, so one more than the 38383 that was there.
  EXPECT_EQ(Int(mx.Get(), 0, "daynum"), 38384);
  // A text that does not parse is the zero date: Tarn time -37987, which is not written, but
  // day number 0, which is.
  Write(mx.Get(), 0, "out_tarn", TVariant(std::string("not a date")));
  // Still the value from the file: the failed text left the source alone.
  EXPECT_EQ(Int(mx.Get(), 0, "tarn"), 396);
  Write(mx.Get(), 0, "out_day", TVariant(std::string("not a date")));
  EXPECT_EQ(Int(mx.Get(), 0, "daynum"), 0);
  Write(mx.Get(), 0, "in_tarn", TVariant(int32_t{397}));
  // Written as an integer and stored as text in the inner format: 397 + 37987 = 38384, which is 1
  // February 2005.
  EXPECT_EQ(Text(mx.Get(), 0, "text"), "20050201");
  Write(mx.Get(), 0, "keep_day", TVariant(int32_t{1}));  // a truncation writes nothing
  EXPECT_EQ(Int(mx.Get(), 0, "tarn"), 396);
}

TEST_F(CalcFieldsTest, DateDefinitionsThatFail) {
  const std::string table = DbfTable({{"D", 'C', 10}}, {{"x"}});
  // A format is tried out when the field is made: a date is formatted and parsed back, and must
  // come out the same. The inner error, with its class name, is quoted inside the outer message.
  const std::string bad_check =
      W(u8"TDateCalcField.Create: возникла ошибка (EMorvexError: FormatDateTime(StrToDateFmt(dt)) "
        u8"<> dt) при использованнии значения ");
  // The first two cases break the rule on which attributes may stand together. The third format
  // holds quoted text alone, so no date can come back from it. The last two must pass: quoted
  // separators are allowed, and so is a year of two digits.
  const struct {
    const char* Attributes;
    std::string Prefix;  // empty: Init succeeds
  } kCases[] = {
      {"inner-format=\"yyyymmdd\" outer-format=\"dd.mm.yyyy\"",
       W(u8"TDateCalcField.Create: недопустимо одновременное присутствие атрибутов @inner-format "
         u8"и @outer-format, в xml-определении: \r\n")},
      {"truncate=\"hour\"",
       W(u8"TDateCalcField.Create: должен быть хотя бы один из атрибутов: @inner-format, "
         u8"@outer-format или @truncate, в xml-определении: \r\n")},
      {"outer-format=\"'no date'\"",
       bad_check + W(u8"\"'no date'\" атрибута \"outer-format\", в xml-определении: \r\n")},
      {"inner-format=\"yyyy'-'mm'-'dd\"", ""},
      {"inner-format=\"dd.mm.yy\"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Attributes);
    // FailureOf gives the text "no failure" when nothing was thrown, which the successful cases
    // are compared with.
    const std::string failure = FailureOf([&] {
      OpenView(table, std::string("<field class=\"MX.DateCalcField\" name=\"d\" source=\"d\" ") +
                          c.Attributes + "/>");
    });
    if (c.Prefix.empty())
      EXPECT_EQ(failure, "no failure");
    else
      ExpectDefinitionFailure(failure, c.Prefix);
  }

  // Without day letters only the first of a month comes back.
  int y, m, d;
  // The outcome depends on the day the test runs, so today's day is looked up and either result is
  // expected in its turn. On 1 March "03.2005" comes back as the same date; on 15 March it comes
  // back as the 1st, which differs.
  DecodeDate(Today(), y, m, d);
  const std::string failure = FailureOf([&] {
    OpenView(table, "<field class=\"MX.DateCalcField\" name=\"d\" inner-format=\"mm.yyyy\"/>");
  });
  if (d == 1)
    EXPECT_EQ(failure, "no failure");
  else
    ExpectDefinitionFailure(
        failure, bad_check + W(u8"\"mm.yyyy\" атрибута \"inner-format\", в xml-определении: \r\n"));
}

TEST_F(CalcFieldsTest, ReplacementIgnoresCaseAndDoesNotRescan) {
  // The fields share one source column, so each pattern is tried on all three texts. The patterns
  // "st." and "A" are met in both letter cases.
  TComPtr<IMorvex> mx = OpenView(
      DbfTable({{"STREET", 'C', 30}},
               {{"St. Ann, st. Paul"}, {W(u8"УЛ. Мира, ул.Лесная")}, {"aXa"}}),
      "<field class=\"MX.StrReplaceField\" name=\"full\" source=\"street\" old-pattern=\"st.\" "
      "new-pattern=\"street\"/>" +
          W(u8"<field class=\"MX.StrReplaceField\" name=\"ru\" source=\"street\" "
            u8"old-pattern=\"ул.\" "
            u8"new-pattern=\"улица \"/>") +
          "<field class=\"MX.StrReplaceField\" name=\"grow\" source=\"street\" old-pattern=\"A\" "
          "new-pattern=\"aa\"/>"
          "<field class=\"MX.StrReplaceField\" name=\"cut\" source=\"street\" old-pattern=\"st. "
          "\"/>"
          "<field class=\"MX.StrReplaceField\" name=\"same\" source=\"street\" old-pattern=\"\" "
          "new-pattern=\"x\"/>"
          "<field class=\"MX.StrReplaceField\" name=\"unbound\" old-pattern=\"a\"/>");
  const std::string ru = W(u8"УЛ. Мира, ул.Лесная");
  // In "grow" the letters put in are not searched again, so "aXa" becomes "aaXaa" and stops there.
  // In "ru" the pattern ends at the dot, so the blank that follows it stays beside the one in the
  // replacement and two blanks remain. Without a new pattern the match is cut out, and an empty
  // old pattern changes nothing. A field without a source has no value.
  ExpectTexts(mx.Get(), {{"full", {"street Ann, street Paul", ru, "aXa"}},
                         {"ru", {"St. Ann, st. Paul", W(u8"улица  Мира, улица Лесная"), "aXa"}},
                         {"grow", {"St. aann, st. Paaul", ru, "aaXaa"}},
                         {"cut", {"Ann, Paul", ru, "aXa"}},
                         {"same", {"St. Ann, st. Paul", ru, "aXa"}},
                         {"unbound", {TValue{}}}});
  // Writing goes into the source unchanged.
  Write(mx.Get(), 0, "full", TVariant(std::string("st. Ann")));
  // The source takes the text as it was given; the replacement is made again when the field is
  // read, as the next check shows.
  EXPECT_EQ(Text(mx.Get(), 0, "street"), "st. Ann");
  EXPECT_EQ(Text(mx.Get(), 0, "full"), "street Ann");
}

TEST_F(CalcFieldsTest, ExistValueTellsWhetherTheSourceHasAValue) {
  // A memory table is needed here because its "" is a missing value.
  TComPtr<IMorvex> mx = OpenView(MemoryTable({"v"}, {{"x"}, {""}}),
                                 "<field class=\"MX.ExistValueField\" name=\"has\" source=\"v\"/>");
  EXPECT_EQ(Int(mx.Get(), 0, "has"), 1);
  EXPECT_EQ(Text(mx.Get(), 0, "has"), "1");
  // A missing source still gives a number: the field itself has a value in both records.
  EXPECT_EQ(Int(mx.Get(), 1, "has"), 0);
}

// --- Default, conditional and template fields -----------------------------------------------

TEST_F(CalcFieldsTest, DefaultValues) {
  // Record 1 has no source value; records 1 and 2 have the control value that excludes the
  // default; only record 2 has a mount value.
  TComPtr<IMorvex> mx = OpenView(
      MemoryTable({"src", "alt", "ctl", "nd", "dv-mount"}, {{"a", "ALT0", "x", "ND0", ""},
                                                            {"", "ALT1", "skip", "ND1", ""},
                                                            {"b", "ALT2", "skip", "ND2", "M2"}}),
      "<field class=\"MX.DefValueField\" name=\"lit\" source=\"src\" default=\"def\"/>"
      "<field class=\"MX.DefValueField\" name=\"by_name\" source=\"src\" default=\"ALT\"/>"
      "<field class=\"MX.DefValueField\" name=\"nd_field\" source=\"src\" default=\"def\" "
      "no-default=\"nd\"/>"
      "<field class=\"MX.DefValueField\" name=\"ctl_src\" source=\"src\" default=\"def\" "
      "control-field=\"ctl\" control-value-exclude=\"skip\"/>"
      "<field class=\"MX.DefValueField\" name=\"ctl_nd\" source=\"src\" default=\"def\" "
      "control-field=\"ctl\" control-value-exclude=\"skip\" no-default=\"nd\"/>"
      "<field class=\"MX.DefValueField\" name=\"ctl_lit\" default=\"def\" "
      "control-field=\"ctl\" control-value-exclude=\"skip\" no-default=\"zzz\"/>"
      "<field class=\"MX.DefValueField\" name=\"ctl_bare\" default=\"def\" "
      "control-field=\"ctl\" control-value-exclude=\"skip\"/>"
      "<field class=\"MX.DefValueField\" name=\"dv\" source=\"src\" default=\"def\"/>");
  // A default that names a field gives that field's value ("ALT" finds alt), and one that does not
  // is taken literally; "zzz" in no-default works the same way. With a control field, its value
  // decides and not the source: record 0 has the source "a", yet ctl_src gives "def" because "x"
  // is not the excluded value. Records 1 and 2 are excluded and fall back to no-default, or to the
  // source without it. The mount field of "dv" is found by its name, "dv-mount".
  ExpectTexts(mx.Get(), {{"lit", {"a", "def", "b"}},
                         {"by_name", {"a", "ALT1", "b"}},
                         {"nd_field", {"ND0", "def", "ND2"}},
                         {"ctl_src", {"def", {}, "b"}},
                         {"ctl_nd", {"def", "ND1", "ND2"}},
                         {"ctl_lit", {"def", "zzz", "zzz"}},
                         // Excluded, with no source and no @no-default: no value.
                         {"ctl_bare", {"def", {}, {}}},
                         // The mount field wins when it has a value.
                         {"dv", {"a", "def", "M2"}}});
}

TEST_F(CalcFieldsTest, ConditionalValues) {
  // Each field compares two sides, given as a field or as a literal, and picks its result in the
  // same two ways.
  TComPtr<IMorvex> mx =
      OpenView(MemoryTable({"f1", "f2", "r_t", "r_f"},
                           {{"5", "5", "T0", "F0"}, {"4", "6", "T1", "F1"}, {"", "5", "T2", "F2"}}),
               "<field class=\"MX.ConValueField\" name=\"literal\" field1=\"f1\" value2=\"5\" "
               "true-value=\"yes\" false-value=\"no\"/>"
               "<field class=\"MX.ConValueField\" name=\"fields\" field1=\"f1\" field2=\"f2\" "
               "true-field=\"r_t\" false-field=\"r_f\"/>"
               "<field class=\"MX.ConValueField\" name=\"no_field\" field1=\"zz\" value1=\"5\" "
               "field2=\"f2\" true-value=\"yes\" false-value=\"no\"/>"
               "<field class=\"MX.ConValueField\" name=\"as_text\" field1=\"f1\" value2=\"5.0\" "
               "true-value=\"yes\" false-value=\"no\"/>");
  // In "fields" record 0 compares 5 with 5 and takes r_t, while record 1 compares 4 with 6 and
  // takes r_f. In "no_field" the first field does not exist, so the literal "5" stands in for it
  // and is compared with f2, which holds 5, 6 and 5.
  ExpectTexts(mx.Get(), {{"literal", {"yes", "no", "no"}},  // no value for f1: false
                         {"fields", {"T0", "F1", "F2"}},
                         {"no_field", {"yes", "no", "yes"}},
                         {"as_text", {"no", "no", "no"}}});  // texts compare exactly
}

TEST_P(CalcFieldsNumberTest, TemplatesFillInFieldValues) {
  // The number format is written with the comma for groups and the point for decimals whatever the
  // regional settings are; the result uses the regional separators. Field names in the template
  // are found in either letter case.
  TComPtr<IMorvex> mx = OpenView(
      DbfTable({{"STREET", 'C', 20}, {"HOUSE", 'C', 5}, {"SUM", 'N', 10, 2}},
               {{"Main", "7", "1234.5"}, {"", "", "0"}, {"Mira", "", ""}}),
      W(u8"<field class=\"MX.SubstituteField\" name=\"addr\" template=\"{street}, д. {House}\"/>"
        u8"<field class=\"MX.SubstituteField\" name=\"house_t\" template=\"{house}\" prefix=\"д.\" "
        u8"null-value=\"-\"/>"
        u8"<field class=\"MX.SubstituteField\" name=\"money\" template=\"{sum} руб.\" "
        u8"number-format=\"#,##0.00\" null-value=\"-\"/>"
        u8"<field class=\"MX.SubstituteField\" name=\"mixed\" template=\"{street}: {sum}\" "
        u8"number-format=\"0.00\" null-value=\"-\" prefix=\"=\"/>"));
  // The prefix goes before each value put in, and not before the whole text: "=Main: =1234,50".
  // The null value takes the place of a number 0 without a prefix, so record 1 gives "=: -". An
  // empty number is not a 0: it becomes an empty text, which keeps its prefix in "=Mira: =".
  ExpectTexts(mx.Get(), {{"addr", {W(u8"Main, д. 7"), W(u8", д. "), W(u8"Mira, д. ")}},
                         {"house_t", {W(u8"д.7"), "-", "-"}},  // only the prefix: the null value
                         // 0 is the null value; no number reads as the empty text.
                         {"money", {Regional(W(u8"1_234,50 руб.")), W(u8"- руб."), W(u8" руб.")}},
                         {"mixed", {Regional("=Main: =1234,50"), "=: -", "=Mira: ="}}});
}

TEST_F(CalcFieldsTest, TemplateDefinitionsThatFail) {
  const std::string table = DbfTable({{"STREET", 'C', 20}}, {{"Main"}});
  // Field names in a template are looked up when the view is opened, so a wrong one is reported
  // before any record is read.
  EXPECT_EQ(FailureOf([&] {
              OpenView(
                  table,
                  "<field class=\"MX.SubstituteField\" name=\"t\" template=\"{street} {flat}\"/>");
            }),
            W(u8"Поле \"flat\" не найдено"));
  // A template is required, and this message is followed by the element, unlike the one above.
  ExpectDefinitionFailure(
      FailureOf([&] { OpenView(table, "<field class=\"MX.SubstituteField\" name=\"t\"/>"); }),
      W(u8"Не задан шаблон в xml-определении: "));
}

// --- Arithmetic fields ----------------------------------------------------------------------

TEST_P(CalcFieldsNumberTest, ArithmeticReads) {
  // A parameter may be a number or the name of a field: "P" reads the column, which is 0 in record
  // 0 and 2 in record 1. The fields with is-currency "0" or "false" calculate in floating point,
  // the others in currency.
  TComPtr<IMorvex> mx = OpenView(
      DbfTable({{"X", 'N', 12, 4}, {"P", 'N', 12, 4}}, {{"2.35", "0"}, {"2.5", "2"}}),
      std::string("<field class=\"MX.MulField\" name=\"mul\" source=\"x\" param=\"1.5\"/>") +
          // The regional decimal separator, as well as the point.
          "<field class=\"MX.MulField\" name=\"mul_round\" source=\"x\" param=\"" +
          Regional("1,5") + "\" truncate-fractional=\"1\"/>" +
          "<field class=\"MX.AddField\" name=\"add_none\" source=\"x\"/>"
          "<field class=\"MX.MulField\" name=\"mul_none\" source=\"x\"/>"
          "<field class=\"MX.DivField\" name=\"div_none\" source=\"x\"/>"
          "<field class=\"MX.DivField\" name=\"div_p\" source=\"x\" param=\"P\"/>"
          "<field class=\"MX.SubField\" name=\"sub\" source=\"x\" param=\"10\"/>"
          "<field class=\"MX.AddField\" name=\"single\" source=\"x\" is-currency=\"0\" "
          "truncate-fractional=\"yes\"/>"
          "<field class=\"MX.AddField\" name=\"single_1\" source=\"x\" param=\"1\" "
          "is-currency=\"false\" truncate-fractional=\"true\"/>"
          "<field class=\"MX.MulField\" name=\"single_mul\" source=\"x\" param=\"0.5\" "
          "is-currency=\"0\"/>");
  // A missing parameter counts as 0: adding it changes nothing, multiplying gives 0, and dividing
  // gives no value, as it does in record 0 of "div_p". Despite the attribute's name,
  // truncate-fractional rounds to a whole number: 2.35 x 1.5 = 3.525 becomes 4 and not 3.
  ExpectTexts(mx.Get(), {{"mul", {Regional("3,525"), Regional("3,75")}},
                         {"mul_round", {"4", "4"}},
                         {"add_none", {Regional("2,35"), Regional("2,5")}},
                         {"mul_none", {"0", "0"}},
                         {"div_none", {{}, {}}},
                         {"div_p", {{}, Regional("1,25")}},
                         {"sub", {Regional("-7,65"), Regional("-7,5")}},
                         {"single", {"2", "2"}},    // 2.5 to the even 2
                         {"single_1", {"3", "4"}},  // 3.35 and 3.5
                         {"single_mul", {Regional("1,175"), Regional("1,25")}}});
  TCurrency raw;
  ASSERT_TRUE(mx->GetFieldValue(mx->RecIdByIdx(0), Field(mx.Get(), "mul"), vtCurrency, &raw));
  // 3.525 counted in ten-thousandths, which shows that the product is exact and not merely printed
  // so.
  EXPECT_EQ(raw.Raw, 35250);
}

TEST_P(CalcFieldsNumberTest, ArithmeticWritesTheInverse) {
  // Writing solves the field's formula for the source. The steps build on one another: each write
  // replaces the x that an earlier one left in the same record.
  TComPtr<IMorvex> mx =
      OpenView(DbfTable({{"X", 'N', 12, 4}, {"P", 'N', 12, 4}}, {{"2.35", "0"}, {"2.5", "2"}}),
               "<field class=\"MX.SubField\" name=\"sub\" source=\"x\" param=\"10\"/>"
               "<field class=\"MX.DivField\" name=\"div_p\" source=\"x\" param=\"p\"/>"
               "<field class=\"MX.MulField\" name=\"mul_p\" source=\"x\" param=\"p\"/>"
               "<field class=\"MX.MulField\" name=\"mul_none\" source=\"x\"/>"
               "<field class=\"MX.AddField\" name=\"add_single\" source=\"x\" param=\"0.25\" "
               "is-currency=\"0\"/>");
  Write(mx.Get(), 0, "sub", TVariant(TCurrency::FromUnits(5)));
  // The field is x - 10, so writing 5 stores 5 + 10 = 15.
  EXPECT_EQ(CurrencyRaw(mx.Get(), 0, "x"), 150000);
  EXPECT_EQ(Text(mx.Get(), 0, "sub"), "5");

  // The parameter is read for the record in edit: 3 × 2, though record 0's parameter is 0.
  Write(mx.Get(), 1, "div_p", TVariant(Regional("3")));
  EXPECT_EQ(CurrencyRaw(mx.Get(), 1, "x"), 60000);
  // The field is x times 2, so 3.0001 is halved. The exact result, 15000.5 ten-thousandths, lies
  // halfway and goes to the even 15000.
  Write(mx.Get(), 1, "mul_p", TVariant(TCurrency::FromRaw(30001)));
  EXPECT_EQ(CurrencyRaw(mx.Get(), 1, "x"), 15000);  // 1.50005 to the even 1.5000
  Write(mx.Get(), 1, "add_single", TVariant(2.0f));
  // The field is x + 0.25 in floating point, so writing 2 stores 1.75.
  EXPECT_EQ(CurrencyRaw(mx.Get(), 1, "x"), 17500);

  // A multiplication by 0 cannot be inverted; the record in edit keeps its value.
  for (const char* field : {"mul_p", "mul_none"}) {
    SCOPED_TRACE(field);
    // The edit is opened by hand because the write is expected to throw, and it is closed at the
    // end of each round so that the next one can start a new edit. The first field has the factor
    // 0 from record 0's P, the second because it has no parameter.
    mx->EditRec(mx->RecIdByIdx(0));
    EXPECT_EQ(FailureOf([&] { mx->SetFieldValue(Field(mx.Get(), field), TVariant(int32_t{5})); }),
              W(u8"Не могу установить значение поля"));
    // 15, as stored by the first write of this test and read while the record is still in edit.
    EXPECT_EQ(CurrencyRaw(mx.Get(), 0, "x"), 150000);
    mx->CancelChanges();
  }
}

TEST(CurrencyArithmeticTest, ExactOnRawCountsRoundedHalfToEven) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  using TOp = bool (*)(TCurrency, TCurrency, TCurrency&);
  // X and Y are counts of ten-thousandths, so a product is divided by 10000 and a dividend is
  // first multiplied by it. 3 x 5000 / 10000 = 1.5 goes to the even 2, and 1 x 10000 / 20000 = 0.5
  // goes to 0. In "max x 1" the product does not fit 64 bits although the result does, so the
  // intermediate value must be wider.
  const struct {
    const char* Name;
    TOp Op;
    int64_t X, Y;
    // No value stands for an operation that must return false: the result does not fit, or the
    // divisor is 0.
    std::optional<int64_t> Raw;
  } kCases[] = {
      {"0.0001 x 0.5", CurrencyMul, 1, 5000, 0},  // a half to the even 0
      {"0.0003 x 0.5", CurrencyMul, 3, 5000, 2},
      {"-0.0003 x 0.5", CurrencyMul, -3, 5000, -2},
      {"max x 1", CurrencyMul, kMax, 10000, kMax},  // beyond a double's 53 bits
      {"max x 2", CurrencyMul, kMax, 20000, std::nullopt},
      {"1 / 3", CurrencyDiv, 10000, 30000, 3333},
      {"2 / 3", CurrencyDiv, 20000, 30000, 6667},
      {"0.0001 / 2", CurrencyDiv, 1, 20000, 0},
      {"max / 0.5", CurrencyDiv, kMax, 5000, std::nullopt},
      {"1 / 0", CurrencyDiv, 10000, 0, std::nullopt},
      {"max + 0.0001", CurrencyAdd, kMax, 1, std::nullopt},
      {"min - 0.0001", CurrencySub, std::numeric_limits<int64_t>::min(), 1, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Name);
    TCurrency result;
    const bool ok = c.Op(TCurrency::FromRaw(c.X), TCurrency::FromRaw(c.Y), result);
    // The result is looked at only after success; a failed operation is not held to any particular
    // output.
    EXPECT_EQ(ok ? std::optional<int64_t>(result.Raw) : std::nullopt, c.Raw);
  }
}

TEST_P(CalcFieldsNumberTest, ParameterThatIsNoNumberFailsInit) {
  const std::string table = DbfTable({{"X", 'N', 8, 2}}, {{"1"}});
  // Both ways of calculating are tried, currency and floating point. The text "abc" is neither a
  // field of the table nor a number, and is refused when the view is opened.
  for (const char* currency : {"1", "0"}) {
    SCOPED_TRACE(currency);
    EXPECT_EQ(FailureOf([&] {
                OpenView(table, std::string("<field class=\"MX.MulField\" name=\"m\" source=\"x\" "
                                            "param=\"abc\" is-currency=\"") +
                                    currency + "\"/>");
              }),
              W(u8"\"abc\" не является числом"));
  }
}

// --- Dictionary and join-list fields --------------------------------------------------------

class DictionaryFieldsTest : public CalcFieldsTest {
 protected:
  void SetUp() override {
    // Kept as text because it is used in two ways: registered under a name here, and placed inside
    // a field's element by the test of the nested dictionary.
    FDictionary = "<morvex class=\"MX.Morvex\">" +
                  DbfTable({{"ID", 'N', 4}, {"NAME", 'C', 20}},
                           {{"1", W(u8"Ленина")}, {"3", W(u8"Садовая")}, {"5", W(u8"Мира")}}) +
                  "</morvex>";
    MorvexFactory()->AddMXXmlDef(kName, CreateDOMDocument(FDictionary)->DocumentElement().Get(),
                                 false);
    // The first list holds two known keys, one of them after a blank, then an empty entry and an
    // unknown key.
    FTable = DbfTable({{"STREET_ID", 'N', 4}, {"LIST", 'C', 20}},
                      {{"3", "1, 3,,9"}, {"9", "5"}, {"", ""}});
  }
  // The registry outlives the fixture, while the dictionary's file belongs to this test's folder.
  // Without this the name would still be taken when the next test registers its own dictionary.
  void TearDown() override { MorvexFactory()->UnRegisterMX(kName); }

  static constexpr const char16_t* kName = u"calcfields_test_streets";
  std::string FDictionary;
  std::string FTable;
};

TEST_F(DictionaryFieldsTest, ValuesByKey) {
  // A list is split at commas unless a delimiter is given, and blanks around a key do not matter:
  // "1, 3,,9" finds 1 and 3. With an empty delimiter the whole text is one key, so that same list
  // finds nothing while "5" is found. A list without any match is an empty text, where a single
  // dictionary field has no value.
  TComPtr<IMorvex> mx = OpenView(
      FTable,
      "<field class=\"MX.DicCalcField\" name=\"street\" source=\"street_id\" "
      "dic=\"calcfields_test_streets\" key-field=\"id\" value-field=\"name\"/>"
      "<field class=\"MX.DicCalcField\" name=\"inline\" source=\"street_id\" key-field=\"ID\" "
      "value-field=\"Name\">" +
          FDictionary +
          "</field>"
          "<field class=\"MX.JoinListField\" name=\"streets\" source=\"list\" "
          "dic=\"calcfields_test_streets\" key-field=\"id\" value-field=\"name\" separator=\"; \"/>"
          "<field class=\"MX.JoinListField\" name=\"one_key\" source=\"list\" delimiter=\"\" "
          "dic=\"calcfields_test_streets\" key-field=\"id\" value-field=\"name\"/>");
  // Unknown keys (9) and empty ones are left out of a list.
  ExpectTexts(mx.Get(), {{"street", {W(u8"Садовая"), {}, {}}},
                         {"inline", {W(u8"Садовая"), {}, {}}},
                         {"streets", {W(u8"Ленина; Садовая"), W(u8"Мира"), ""}},
                         {"one_key", {"", W(u8"Мира"), ""}}});

  // Writing a dictionary value writes its key; a list cannot be written.
  Write(mx.Get(), 1, "street", TVariant(W(u8"Мира")));
  // The name was searched for among the dictionary's values and its key, 5, was stored in place of
  // the unknown 9.
  EXPECT_EQ(Text(mx.Get(), 1, "street_id"), "5");
  // One edit serves both failing writes, since neither of them ends it; it is cancelled below.
  mx->EditRec(mx->RecIdByIdx(1));
  EXPECT_EQ(FailureOf([&] { mx->SetFieldValue(Field(mx.Get(), "street"), TVariant(W(u8"Нет"))); }),
            W(u8"Значение \"Нет\" не найдено в словаре"));
  EXPECT_EQ(FailureOf([&] { mx->SetFieldValue(Field(mx.Get(), "streets"), TVariant("x")); }),
            W(u8"Поле \"streets\" только для чтения"));
  mx->CancelChanges();
  // The nested dictionary reads the same key column, so it follows the write made through
  // "street". The cancelled edit has not undone it, as that write was posted before.
  EXPECT_EQ(Text(mx.Get(), 1, "inline"), W(u8"Мира"));
}

TEST_F(DictionaryFieldsTest, DefinitionsThatFail) {
  // Each case spoils one part of a definition that is otherwise good: no dictionary at all, a name
  // that is not registered, a value field that the dictionary lacks, and no key field.
  const struct {
    const char* Attributes;
    std::string Prefix;
  } kCases[] = {
      {"key-field=\"id\" value-field=\"name\"",
       W(u8"Не задан словарь: нет ни элемента morvex, ни атрибута @dic в xml-определении: \r\n")},
      {"dic=\"nope\" key-field=\"id\" value-field=\"name\"",
       W(u8"Словарь \"nope\" не найден в реестре в xml-определении: \r\n")},
      {"dic=\"calcfields_test_streets\" key-field=\"id\" value-field=\"title\"",
       W(u8"Поле \"title\" не найдено в словаре в xml-определении: \r\n")},
      {"dic=\"calcfields_test_streets\" value-field=\"name\"",
       W(u8"Не найден узел \"@key-field\" в определении ")},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.Attributes);
    // The dictionary and its fields are looked up when the view is opened, so no record has to be
    // read to get these messages.
    ExpectDefinitionFailure(FailureOf([&] {
                              OpenView(FTable, std::string("<field class=\"MX.DicCalcField\" "
                                                           "name=\"d\" source=\"street_id\" ") +
                                                   c.Attributes + "/>");
                            }),
                            c.Prefix);
  }
}

}  // namespace
}  // namespace morvex
