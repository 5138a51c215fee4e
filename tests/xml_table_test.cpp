// The XML table: fields and records written in XML, edits posted into the document in memory,
// and dictionary packages that carry the XML file.
#include "tables/xml_table.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "morvex/datetime.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/capture_log.h"
#include "support/temp_folder.h"
#include "tables/dic_package.h"

namespace morvex {
namespace {

namespace fs = std::filesystem;

// The second record lacks "b" and the third writes "b" before "a", so a reader that took
// attributes by position would show wrong texts. Valid record indices are 0 to 2: the tests use 3
// as the first one out of range and as the index a posted new record gets.
constexpr std::string_view kThreeRecords =
    R"(<table class="MX.XMLTable">
         <fields><field name="a"/><field name="b"/></fields>
         <records><record a="1" b="x"/><record a="2"/><record b="z" a="3"/></records>
       </table>)";

// Init runs apart from construction and reports failure by throwing, so a bad definition leaves
// through here to FailureOf or AssertionOf.
TComPtr<TXMLTable> OpenNode(IXmlNode* node) {
  TComPtr<TXMLTable> table = MakeObj<TXMLTable>();
  table->Init(node);
  return table;
}

// The root element serves as the definition whatever its name: the tests use both "table" and "t".
// The pointers made here last only until Init returns, so a node that DataNode gives later must be
// held by the table itself.
TComPtr<TXMLTable> Open(std::string_view text) {
  return OpenNode(CreateDOMDocument(text)->DocumentElement().Get());
}

// The starting text "unread" tells a read that returned true without writing anything from one
// that really gave the empty text. EXPECT is used because gtest's ASSERT macros work only in
// functions returning void.
std::string Text(IMorvexTable* table, int32_t rec_idx, int32_t fld_idx) {
  std::string s = "unread";
  EXPECT_TRUE(table->GetFieldValue(rec_idx, fld_idx, vtString, &s));
  return s;
}

// The loop runs to RecordCount, so comparing the result with a list checks the number of records
// as well as their texts.
std::vector<std::string> Column(IMorvexTable* table, int32_t fld_idx) {
  std::vector<std::string> texts;
  for (int32_t i = 0; i < table->RecordCount(); ++i) texts.push_back(Text(table, i, fld_idx));
  return texts;
}

// The XML of the data node's records, one text per record.
std::vector<std::string> RecordXml(TXMLTable* table) {
  std::vector<std::string> xml;
  // This reads the document and not the table's copy, so it shows what a post really wrote. The
  // path takes the records of every "records" element under the data node, in document order.
  for (const TComPtr<IXmlNode>& node : table->DataNode()->SelectNodes("records/record"))
    xml.push_back(node->Xml());
  return xml;
}

// An action that returns normally gives "no failure", which cannot equal an expected message.
// Exceptions of unrelated types pass through and fail the test.
std::string FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMorvexError& e) {
    return e.Message();
  }
  return "no failure";
}

// The assertion failure of `action` without its " (UXMLTable, line N)" tail, or what it was
// instead.
std::string AssertionOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EAssertionFailed& e) {
    // Handlers are tried in the order written, so an EAssertionFailed lands here whether or not it
    // also counts as an EMorvexError.
    const std::string& m = e.Message();
    size_t tail = m.rfind(" (UXMLTable, line ");
    return tail == std::string::npos ? "wrong unit: " + m : m.substr(0, tail);
  } catch (const EMorvexError& e) {
    return "not an assertion: " + e.Message();
  }
  return "no failure";
}

// Checks that `text` begins with `prefix` (both Windows-1251), showing both in UTF-8.
void ExpectPrefix(const std::string& text, const std::string& prefix) {
  // Only the beginning is compared, for messages that go on with a detailed reason the tests do
  // not fix.
  EXPECT_TRUE(text.starts_with(prefix))
      << "text: " << Win1251ToUtf8(text) << "\nprefix: " << Win1251ToUtf8(prefix);
}

// --- Reading ------------------------------------------------------------------------------

TEST(XMLTableRead, FieldsAndRecordsAreCopiedAsTexts) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  EXPECT_EQ(t->FieldCount(), 2);
  EXPECT_EQ(t->FieldName(0), u"a");
  EXPECT_EQ(t->FieldName(1), u"b");
  ASSERT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(Column(t.Get(), 0), (std::vector<std::string>{"1", "2", "3"}));
  // A missing attribute is the empty text, whatever the attributes' order.
  EXPECT_EQ(Column(t.Get(), 1), (std::vector<std::string>{"x", "", "z"}));

  int32_t n = 0;
  EXPECT_TRUE(t->GetFieldValue(2, 0, vtInteger, &n));
  EXPECT_EQ(n, 3);
  EXPECT_FALSE(t->GetFieldValue(1, 1, vtInteger, &n));  // the empty text is no number
  TVariant v;
  EXPECT_TRUE(t->GetFieldValue(0, 1, vtVariant, &v));
  EXPECT_EQ(v, TVariant("x"));
}

TEST(XMLTableRead, RepeatedFieldNamesStayInTheList) {
  TComPtr<TXMLTable> t = Open(
      R"(<t><fields><field name="a"/><field name="b"/><field name="a"/></fields>
            <records><record a="1" b="2"/></records></t>)");
  EXPECT_EQ(t->FieldCount(), 3);
  // Both fields named "a" read the same attribute, so index 2 gives "1" just as index 0 would.
  EXPECT_EQ(Text(t.Get(), 0, 2), "1");
  int32_t idx = -1;
  // Looking up a repeated name gives its first position: 0 here, not 2.
  ASSERT_TRUE(t->GetFieldIdx(u"a", idx));
  EXPECT_EQ(idx, 0);
}

TEST(XMLTableRead, WithoutRecordsElementOneIsAppended) {
  TComPtr<TXMLTable> t = Open(R"(<t><fields><field name="a"/></fields></t>)");
  EXPECT_EQ(t->RecordCount(), 0);
  // Opening the table changes the definition's own document, not just the copy: the empty
  // "records" element becomes the last child of the data node.
  EXPECT_EQ(t->DataNode()->Xml(), R"(<t><fields><field name="a"/></fields><records/></t>)");
}

TEST(XMLTableRead, CyrillicNamesAndValues) {
  // The literal is turned into Windows-1251 and carries no XML declaration, unlike kStreetsXml,
  // whose bytes are UTF-8 and say so.
  TComPtr<TXMLTable> t = Open(
      u8R"(<t><fields><field name="улица"/></fields><records><record улица="Ленина"/></records></t>)"_w);
  int32_t idx = -1;
  ASSERT_TRUE(t->GetFieldIdx(u"улица", idx));
  EXPECT_EQ(t->FieldName(idx), u"улица");
  EXPECT_EQ(Text(t.Get(), 0, idx), u8"Ленина"_w);
}

TEST(XMLTableRead, FieldIdx) {
  TComPtr<TXMLTable> t = Open(
      R"(<t><fields><field name="ruid"/><field name="b"/><field name="rec_time"/></fields></t>)");
  struct TCase {
    std::u16string Name;
    bool Found;
    int32_t Idx;
  };
  // By position "ruid" would be 0 and "rec_time" 2, yet both give their negative pseudo-field
  // numbers. They still take up places in the list, which is why "b" is 1 and not 0.
  const TCase cases[] = {
      {u"ruid", true, -2},      // the pseudo-field wins over the declared field
      {u"rec_time", true, -3},  //
      {u"b", true, 1},          //
      {u"B", false, 0},         // names compare exactly
      {u"RUID", false, 0},      //
      {u"c", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Name));
    // 77 is neither a valid position nor a pseudo-field here. A failed look-up has to leave the
    // caller's variable alone, so after "B" it must still be 77.
    int32_t idx = 77;
    EXPECT_EQ(t->GetFieldIdx(c.Name, idx), c.Found);
    EXPECT_EQ(idx, c.Found ? c.Idx : 77);
  }
  // These two negative indices are accepted by FieldName, while -1 fails an assertion (see
  // AssertionTexts).
  EXPECT_EQ(t->FieldName(-2), u"ruid");
  EXPECT_EQ(t->FieldName(-3), u"rec_time");
}

TEST(XMLTableRead, RecIdxIsAnyNumberFromZero) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  struct TCase {
    std::u16string Ruid;
    bool Found;
    int32_t Idx;
  };
  // The look-up only parses the text: spaces around the number are accepted, while a negative
  // number, a fraction or an empty text is refused. The table has three records and "12" still
  // succeeds, so a caller must compare the result with RecordCount before using it.
  const TCase cases[] = {
      {u"12", true, 12},  // no upper bound
      {u"0", true, 0},   {u" 2 ", true, 2}, {u"-1", false, 0},
      {u"x", false, 0},  {u"", false, 0},   {u"1.5", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Ruid));
    int32_t idx = 77;
    EXPECT_EQ(t->GetRecIdx(c.Ruid, idx), c.Found);
    EXPECT_EQ(idx, c.Found ? c.Idx : 77);
  }
}

TEST(XMLTableRead, PseudoFieldsWhateverTheRecord) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  // Record 99 does not exist, and an ordinary field would fail an assertion for it. The
  // pseudo-fields do not look at the records: "ruid" is the index passed in and "rec_time" is
  // today's date.
  for (int32_t rec : {0, 2, 99}) {
    SCOPED_TRACE(rec);
    EXPECT_EQ(Text(t.Get(), rec, mxfRecTime), DateToStr(Today()));
    int32_t ruid = -1;
    EXPECT_TRUE(t->GetFieldValue(rec, mxfRecName, vtInteger, &ruid));
    EXPECT_EQ(ruid, rec);
  }
}

TEST(XMLTableRead, RefreshCopiesTheDocumentAgain) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  TComPtr<IXmlNode> records = t->DataNode()->SelectSingleNode("records");
  // AppendChild returns the appended node, so the attribute is set on the new record, already part
  // of the document.
  records->AppendChild(t->DataNode()->CreateElement("record").Get())->SetAttribute("a", "4");
  EXPECT_EQ(t->RecordCount(), 3);  // reads come from the copy
  t->Refresh();
  EXPECT_EQ(Column(t.Get(), 0), (std::vector<std::string>{"1", "2", "3", "4"}));
}

TEST(XMLTableRead, BadDefinitions) {
  // The first field is valid, so the failure comes from the second one, and the message quotes
  // that very node.
  EXPECT_EQ(FailureOf([] { Open(R"(<t><fields><field name="a"/><field/></fields></t>)"); }),
            u8"Не найден узел \"@name\" в определении <field/>"_w);
  EXPECT_EQ(AssertionOf([] { MakeObj<TXMLTable>()->Init(nullptr); }), "Assertion failure");
  // An object that is no XML node is refused with the same assertion as null. The cast picks the
  // interface through which the table is passed.
  EXPECT_EQ(AssertionOf([] {
              TComPtr<TXMLTable> other = MakeObj<TXMLTable>();
              MakeObj<TXMLTable>()->Init(static_cast<IMorvexTable*>(other.Get()));
            }),
            "Assertion failure");
}

// --- Editing ------------------------------------------------------------------------------

TEST(XMLTableEdit, PostNewRecord) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  t->EditRec(mxEditRecNew);
  // -2 stands for a new record in edit and -1 for no edit at all; other values are the index of
  // the record being edited.
  EXPECT_EQ(t->CurEditRecIdx(), -2);
  t->SetFieldValue(0, TVariant("abc"));
  // The record in edit reads back its values; a field not set is empty.
  TVariant v;
  EXPECT_TRUE(t->GetFieldValue(mxEditRecNew, 0, vtVariant, &v));
  EXPECT_EQ(v, TVariant("abc"));
  EXPECT_TRUE(t->GetFieldValue(mxEditRecNew, 1, vtVariant, &v));
  // While in edit an unset field of a new record is an empty variant; once posted it becomes an
  // attribute with the empty text, b="" below.
  EXPECT_TRUE(v.IsEmpty());

  // The post returns the index of the written record. Three records occupy 0 to 2, so the new one
  // gets 3.
  EXPECT_EQ(t->PostChanges(), 3);
  EXPECT_EQ(t->CurEditRecIdx(), -1);
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_EQ(RecordXml(t.Get()).back(), R"(<record a="abc" b=""/>)");
  EXPECT_EQ(Text(t.Get(), 3, 0), "abc");
}

TEST(XMLTableEdit, PostExistingRecordRewritesEveryField) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  t->EditRec(1);
  EXPECT_EQ(Text(t.Get(), 1, 0), "2");  // the values were copied into the edit
  t->SetFieldValue(1, TVariant(int32_t{5}));
  t->SetFieldValue(1, TVariant(int32_t{7}));  // a later value replaces the earlier one
  EXPECT_EQ(t->PostChanges(), 1);
  // Only the edited record changed: the third keeps its attribute order, "b" before "a". The
  // integer 7 is stored as text, and "a", which was not set, is written back from the values
  // copied by EditRec.
  EXPECT_EQ(RecordXml(t.Get()),
            (std::vector<std::string>{R"(<record a="1" b="x"/>)", R"(<record a="2" b="7"/>)",
                                      R"(<record b="z" a="3"/>)"}));
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(Text(t.Get(), 1, 1), "7");
}

TEST(XMLTableEdit, CancelLeavesTheDocument) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  const std::string before = t->DataNode()->Xml();
  t->EditRec(0);
  t->SetFieldValue(0, TVariant("changed"));
  // Reads of the record in edit come from the pending values, so the change shows here before
  // anything reaches the document.
  EXPECT_EQ(Text(t.Get(), 0, 0), "changed");
  t->CancelChanges();
  EXPECT_EQ(t->CurEditRecIdx(), -1);
  EXPECT_EQ(Text(t.Get(), 0, 0), "1");
  EXPECT_EQ(t->DataNode()->Xml(), before);
  t->EditRec(0);  // a new edit may start
}

TEST(XMLTableEdit, NewRecordGoesAfterTheLastRecord) {
  TComPtr<TXMLTable> t = Open(
      R"(<t><fields><field name="a"/></fields>
            <records><record a="1"/></records><records><record a="2"/></records></t>)");
  t->EditRec(mxEditRecNew);
  t->SetFieldValue(0, TVariant("3"));
  // The two "records" elements count as one list. Put into the first element, the new record would
  // stand between "1" and "2" in the document, and the returned index 2 would name another record.
  EXPECT_EQ(t->PostChanges(), 2);
  EXPECT_EQ(Column(t.Get(), 0), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(XMLTableEdit, AssertionTexts) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  TComPtr<TXMLTable> edited = Open(kThreeRecords);
  // The cases need a table without an edit and one with an edit open, so two tables are used: "t"
  // and "edited".
  edited->EditRec(0);
  std::string s;
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    std::string Expected;
  };
  // The fields are 0 and 1 and the records 0 to 2, so 2 and 3 are the first indices refused. The
  // cases share "t" and run in order: a refused EditRec must not open an edit, or the later
  // "without edit" cases would no longer fail.
  const TCase cases[] = {
      {"FieldName above", [&] { t->FieldName(2); }, "Assertion failure"},
      {"FieldName -1", [&] { t->FieldName(-1); }, "Assertion failure"},
      {"GetFieldValue field", [&] { t->GetFieldValue(0, 2, vtString, &s); },
       "TXMLTable.GetFieldValue fld_idx"},
      {"GetFieldValue -1 field", [&] { t->GetFieldValue(0, -1, vtString, &s); },
       "TXMLTable.GetFieldValue fld_idx"},
      {"GetFieldValue record", [&] { t->GetFieldValue(3, 0, vtString, &s); },
       "TXMLTable.GetFieldValue rec_idx"},
      {"GetFieldValue new without edit", [&] { t->GetFieldValue(-2, 0, vtString, &s); },
       "TXMLTable.GetFieldValue rec_idx"},
      {"EditRec above", [&] { t->EditRec(3); }, "TXMLTable.EditRec bad rec_idx"},
      {"EditRec -1", [&] { t->EditRec(-1); }, "TXMLTable.EditRec bad rec_idx"},
      {"second EditRec", [&] { edited->EditRec(1); }, "TXMLTable.EditRec EditRec <> nil"},
      {"SetFieldValue without edit", [&] { t->SetFieldValue(0, TVariant("v")); },
       "TXMLTable.SetFieldValue EditRec = nil"},
      {"SetFieldValue field", [&] { edited->SetFieldValue(2, TVariant("v")); },
       "TXMLTable.SetFieldValue fld_idx"},
      {"PostChanges without edit", [&] { t->PostChanges(); },
       "TXMLTable.PostChanges EditRec = nil"},
      {"CancelChanges without edit", [&] { t->CancelChanges(); },
       "TXMLTable.CancelChanges EditRec = nil"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(AssertionOf(c.Action), c.Expected);
  }
  EXPECT_EQ(edited->CurEditRecIdx(), 0);  // the failed second EditRec left the first edit
}

TEST(XMLTableEdit, PostOfARecordGoneSinceEditRec) {
  TComPtr<TXMLTable> t = Open(kThreeRecords);
  t->EditRec(2);
  // Setting the text drops the record elements, and Refresh brings the copy in line, while the
  // open edit still names record 2.
  t->DataNode()->SelectSingleNode("records")->SetText("");
  t->Refresh();
  EXPECT_EQ(t->RecordCount(), 0);
  // The index is checked again at the time of the post. This is an ordinary failure and not an
  // assertion, so the whole message is compared, without a tail to cut off.
  EXPECT_EQ(FailureOf([&] { t->PostChanges(); }), "TXMLTable.PostChanges bad CurEditRecIdx");
  // The failed post keeps the edit open. The caller has to end it with CancelChanges, which would
  // itself fail an assertion if no edit were left.
  EXPECT_EQ(t->CurEditRecIdx(), 2);
  t->CancelChanges();
}

// --- Views --------------------------------------------------------------------------------

constexpr std::string_view kInlineView =
    R"(<morvex class="MX.Morvex" can-add-rec="1"><table class="MX.XMLTable">
         <fields><field name="a"/></fields><records><record a="1"/></records>
       </table></morvex>)";

TEST(XMLTableInView, ReadsAndPostsThroughTheView) {
  // The node is kept for the whole test, because the checks at the end look in it for what the
  // view posted.
  TComPtr<IXmlNode> def = CreateDOMDocument(kInlineView)->DocumentElement();
  TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(def.Get()));
  ASSERT_TRUE(mx);
  ASSERT_EQ(mx->RecordCount(), 1);
  const TFieldId a = mx->FieldIdByName(u"a");
  std::string s;
  ASSERT_TRUE(GetFieldValue(mx.Get(), mx->RecIdByIdx(0), a, s));
  EXPECT_EQ(s, "1");

  mx->EditRec(mx->RecIdByIdx(0));
  mx->SetFieldValue(a, TVariant("5"));
  mx->PostChanges();
  ASSERT_TRUE(GetFieldValue(mx.Get(), mx->RecIdByIdx(0), a, s));
  EXPECT_EQ(s, "5");

  // Adding relies on can-add-rec="1" in kInlineView. The post returns a record identifier of the
  // view, not a table index, and it can be read with at once.
  mx->EditRec(mxEditRecNew);
  mx->SetFieldValue(a, TVariant("6"));
  TRecId added = mx->PostChanges();
  ASSERT_TRUE(GetFieldValue(mx.Get(), added, a, s));
  EXPECT_EQ(s, "6");
  // The post went into the definition's own document.
  EXPECT_EQ(def->SelectNodes("table/records/record").size(), 2u);
  // XPath positions count from 1, so record[2] is the appended record.
  EXPECT_EQ(def->SelectSingleNode("table/records/record[2]/@a")->Text(), "6");
}

// --- Dictionary packages ------------------------------------------------------------------

std::string Win(const fs::path& path) { return Utf8ToWin1251(path.string()); }

// The ASSERT leaves only this function when the command fails; the calling test goes on with its
// next line.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// File bytes, UTF-8 as the declaration says.
constexpr std::string_view kStreetsXml =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<dictionary><fields><field name="id"/><field name="name"/></fields>
<records><record id="1" name="Ленина"/><record id="2" name="Мира"/></records></dictionary>)";

// The definition's own data, served when the dictionary cannot be opened.
std::string DicDefinition(std::string_view package, std::string_view xml_file) {
  // The field "own" occurs only here, so a test can tell by the fields which source was served.
  // The arguments follow the order of the places in the text: the attribute first, then the
  // package.
  return Format(R"(<table class="MX.XMLTable"><dic xml-file="%s">%s</dic>
                     <fields><field name="own"/></fields><records><record own="o"/></records>
                   </table>)",
                {xml_file, package});
}

// gtest builds a new fixture for every test, so neither files nor log lines pass from one test to
// another. A test writes files under "src", packs them, opens a table over the package, then
// checks which data it serves and what was logged.
class DicPackageTest : public ::testing::Test {
 protected:
  // A tar (or other, by the options of `tar`) package of the files under "src/", named
  // `name` in the temporary folder.
  fs::path Pack(std::string_view name, std::string_view options, std::string_view members) {
    fs::path package = FTemp.Path() / name;
    // The command runs inside "src", so members are stored under names relative to it. The member
    // list stands unquoted so that the shell splits it into several names.
    Shell(Format("cd '%s' && tar %s '%s' %s",
                 {(FTemp.Path() / "src").string(), options, package.string(), members}));
    return package;
  }
  TComPtr<TXMLTable> OpenDic(const fs::path& package, std::string_view xml_file) {
    return Open(DicDefinition(Win(package), xml_file));
  }
  void ExpectDefinitionData(TXMLTable* t) {
    ASSERT_EQ(t->FieldCount(), 1);
    EXPECT_EQ(t->FieldName(0), u"own");
    EXPECT_EQ(Column(t, 0), (std::vector<std::string>{"o"}));
  }
  void ExpectStreets(TXMLTable* t) {
    ASSERT_EQ(t->FieldCount(), 2);
    EXPECT_EQ(Column(t, 1),
              (std::vector<std::string>{std::string(u8"Ленина"_w), std::string(u8"Мира"_w)}));
  }

  // DicPath puts the extracted folder next to its package, so it too lies inside this folder.
  testing::TTempFolder FTemp;
  testing::TCaptureLog FLog;
};

TEST_F(DicPackageTest, FolderNames) {
  // The ending is added to the full package name, so "streets.tar" and "streets.tgz" get folders
  // of their own.
  EXPECT_EQ(DicPath("/data/streets.tar"), "/data/streets.tar.d");
  EXPECT_EQ(NormalDir("/data/streets.tar.d"), "/data/streets.tar.d/");
  EXPECT_EQ(NormalDir("/data/"), "/data/");
  // The empty text stays empty: with a slash added it would name the root folder.
  EXPECT_EQ(NormalDir(""), "");
}

TEST_F(DicPackageTest, MissingPackageServesTheDefinition) {
  const fs::path package = FTemp.Path() / "none.tar";
  TComPtr<TXMLTable> t = OpenDic(package, "streets.xml");
  ExpectDefinitionData(t.Get());
  EXPECT_EQ(FLog.Messages(kLogFailure),
            (std::vector<std::string>{Format(u8"TXMLTable: файл %s не найден"_w, {Win(package)})}));
  // No empty dictionary folder is made when there is no package to extract.
  EXPECT_FALSE(fs::exists(DicPath(package.string())));
}

TEST_F(DicPackageTest, PackageIsExtractedAndItsDataFileRead) {
  FTemp.Write("src/data/streets.xml", kStreetsXml);
  FTemp.Write("src/readme.txt", "about");
  struct TCase {
    const char* Name;
    const char* Options;
  };
  const TCase cases[] = {
      {"streets.tar", "-cf"}, {"streets.tgz", "-czf"}, {"streets.tar.xz", "-cJf"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FLog.Clear();
    const fs::path package = Pack(c.Name, c.Options, "data readme.txt");
    // A definition file names the package relative to its folder.
    const fs::path def_file = FTemp.Write("def.xml", DicDefinition(c.Name, "data\\streets.xml"));
    // The definition is loaded from a file because a relative package name needs the file's
    // folder; a document made from text has none. The backslash in "data\streets.xml" is taken as
    // a folder separator, as the path expected below shows.
    TComPtr<TXMLTable> t = OpenNode(LoadDOMDocument(Win(def_file))->DocumentElement().Get());
    ExpectStreets(t.Get());
    const fs::path data = fs::path(DicPath(package.string())) / "data/streets.xml";
    EXPECT_EQ(FLog.Messages(kLogInfo),
              (std::vector<std::string>{Format(u8"Открыт файл %s"_w, {Win(data)})}));
    EXPECT_TRUE(FLog.Messages(kLogFailure).empty());
    // The whole package is extracted, not just the data file that was asked for.
    EXPECT_TRUE(fs::exists(fs::path(DicPath(package.string())) / "readme.txt"));

    // Once extracted, the folder is read without the package.
    fs::remove(package);
    FLog.Clear();
    ExpectStreets(OpenDic(package, "data/streets.xml").Get());
    EXPECT_EQ(FLog.Messages(kLogInfo).size(), 1u);
  }
}

TEST_F(DicPackageTest, ZipPackage) {
  FTemp.Write("src/streets.xml", kStreetsXml);
  const fs::path package = FTemp.Path() / "streets.zip";
  Shell(Format("cd '%s' && zip -q '%s' streets.xml",
               {(FTemp.Path() / "src").string(), package.string()}));
  // The temporary table lives to the end of the full expression, so the raw pointer stays valid
  // throughout the check.
  ExpectStreets(OpenDic(package, "streets.xml").Get());
}

TEST_F(DicPackageTest, ExtractListsTheFilesInPackageOrder) {
  FTemp.Write("src/b.xml", "<b/>");
  FTemp.Write("src/sub/a.xml", "<a/>");
  const fs::path package = Pack("p.tar", "-cf", "b.xml sub");
  std::vector<std::string> files = {"stale"};
  // The target folder does not exist yet and is created together with its parent "out".
  ASSERT_TRUE(ExtractPackage(Win(package), Win(FTemp.Path() / "out/deep"), files));
  // The list is replaced, so "stale" is gone. The folder "sub" gets no entry of its own, only the
  // file in it.
  EXPECT_EQ(files, (std::vector<std::string>{"b.xml", "sub/a.xml"}));
  EXPECT_TRUE(fs::is_regular_file(FTemp.Path() / "out/deep/sub/a.xml"));
  EXPECT_FALSE(fs::exists(FTemp.Path() / "out/deep/b.xml.part"));
}

TEST_F(DicPackageTest, EntriesLeavingTheFolderAreRefused) {
  const fs::path root = FTemp.Path();
  FTemp.Write("src/streets.xml", kStreetsXml);
  FTemp.Write("outside.txt", "x");
  FTemp.Write("absolute.txt", "x");
  FTemp.Write("outdir/through_new_link.txt", "x");
  FTemp.Write("src/pre/through_old_link.txt", "x");
  FTemp.Write("src/hard1.txt", "h");
  // Both names now share one file, so tar stores "hard1.txt" with its data and "hard2.txt" as a
  // hard link to it. That is why the first is extracted and the second refused below.
  ASSERT_EQ(::link((root / "src/hard1.txt").c_str(), (root / "src/hard2.txt").c_str()), 0);
  fs::create_directory_symlink(root / "outdir", root / "src/link");
  // "link" is stored as a symbolic link, then "link/through_new_link.txt" as a file under it.
  const fs::path package = Pack("evil.tar", "-cPf",
                                Format("streets.xml ../outside.txt '%s' hard1.txt hard2.txt link "
                                       "link/through_new_link.txt pre/through_old_link.txt",
                                       {(root / "absolute.txt").string()}));
  // The option -P kept the leading "/" and "../" in the entry names. The originals are deleted so
  // that a file found in these places later can only have come from the extraction.
  fs::remove(root / "outside.txt");
  fs::remove(root / "absolute.txt");
  fs::remove(root / "outdir/through_new_link.txt");
  // A link that already stands in the dictionary folder is not followed either.
  const fs::path folder = DicPath(package.string());
  // The folder exists beforehand but lacks streets.xml, so the package is still opened. An
  // existing folder alone does not count as an extracted dictionary.
  fs::create_directories(folder);
  fs::create_directory_symlink(root / "outdir", fs::path(folder) / "pre");

  // A refused entry is skipped and does not fail the package: the data file is still extracted and
  // read.
  ExpectStreets(OpenDic(package, "streets.xml").Get());
  EXPECT_FALSE(fs::exists(root / "outside.txt"));
  EXPECT_FALSE(fs::exists(root / "absolute.txt"));
  EXPECT_FALSE(fs::exists(root / "outdir/through_new_link.txt"));
  EXPECT_FALSE(fs::exists(root / "outdir/through_old_link.txt"));
  EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / "hard1.txt"));
  EXPECT_FALSE(fs::exists(fs::path(folder) / "hard2.txt"));
  // The link of the package became no link: its file landed in a plain folder.
  EXPECT_FALSE(fs::is_symlink(fs::path(folder) / "link"));

  const std::string pkg = Win(package);
  auto refused = [&](std::string_view entry, std::string_view reason) {
    return Format(u8"Пакет \"%s\": элемент \"%s\" пропущен: %s"_w, {pkg, entry, reason});
  };
  const std::string_view outside = u8"путь выходит за папку словаря"_w;
  const std::string_view no_file = u8"не файл и не папка"_w;
  // The lines follow the package order. There is none for "link/through_new_link.txt": once the
  // entry "link" was refused, nothing stood at that name and the file went into an ordinary
  // folder.
  EXPECT_EQ(FLog.Messages(kLogFailure),
            (std::vector<std::string>{refused("../outside.txt", outside),
                                      refused(Win(root / "absolute.txt"), outside),
                                      refused("hard2.txt", no_file), refused("link", no_file),
                                      refused("pre/through_old_link.txt", outside)}));
}

TEST_F(DicPackageTest, FileThatIsNoPackage) {
  FTemp.Write("plain.txt", "plain text");
  struct TCase {
    const char* Name;
    std::string Command;  // writes the file given as the last argument
  };
  // The third case is a valid gzip stream whose content is no archive; unpacking it is not enough
  // to make it a dictionary.
  const TCase cases[] = {
      {"text", "echo 'this is no archive' >"},
      {"empty", "true >"},
      {"gzip of a text", Format("gzip -c '%s' >", {(FTemp.Path() / "plain.txt").string()})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FLog.Clear();
    const fs::path package = FTemp.Path() / (std::string(c.Name) + ".pkg");
    // Each command ends with ">", so the quoted path appended here becomes the file its output
    // goes to.
    Shell(c.Command + " '" + package.string() + "'");
    TComPtr<TXMLTable> t = OpenDic(package, "streets.xml");
    ExpectDefinitionData(t.Get());
    EXPECT_EQ(FLog.Messages(kLogFailure),
              (std::vector<std::string>{Format(
                  u8"TXMLTable: файл %s не является упакованным словарем"_w, {Win(package)})}));
    EXPECT_FALSE(fs::exists(DicPath(package.string())));
  }
}

TEST_F(DicPackageTest, UnreadableDataFileIsLogged) {
  FTemp.Write("src/streets.xml", "this is not XML");
  FTemp.Write("src/other.xml", "<x/>");
  const fs::path package = Pack("broken.tar", "-cf", "streets.xml other.xml");
  struct TCase {
    const char* XmlFile;
    std::string Message;
  };
  const std::string data = Win(fs::path(DicPath(package.string())) / "streets.xml");
  const std::string missing = Win(fs::path(DicPath(package.string())) / "missing.xml");
  // The first file is extracted but is not XML; the second is not in the package at all. Both
  // failures happen after a good extraction, and both are logged while the definition's data is
  // served.
  const TCase cases[] = {
      {"streets.xml", Format(u8"Файл \"%s\" не является документом XML: "_w, {data})},
      {"missing.xml", Format(u8"Не могу открыть файл \"%s\": "_w, {missing})},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.XmlFile);
    // Each round has to extract anew, because a data file already in the folder is loaded directly
    // and its failure leaves Init instead of being logged.
    fs::remove_all(DicPath(package.string()));
    FLog.Clear();
    // Each round extracts the whole package, so after the "missing.xml" round the bad streets.xml
    // is in the folder, as the check after the loop needs.
    TComPtr<TXMLTable> t = OpenDic(package, c.XmlFile);
    ExpectDefinitionData(t.Get());
    std::vector<std::string> lines = FLog.Messages(kLogFailure);
    ASSERT_EQ(lines.size(), 1u);
    ExpectPrefix(lines[0], std::string(u8"TXMLTable: ошибка при открытии файла \""_w) + c.Message);
    // The log line puts the inner message in quotes. The prefix check covers the opening quote,
    // this one the closing quote at the very end.
    EXPECT_EQ(lines[0].back(), '"');
  }
  // A data file already in the folder is loaded without the package: one that does not load
  // fails Init.
  ExpectPrefix(FailureOf([&] { OpenDic(package, "streets.xml"); }),
               Format(u8"Файл \"%s\" не является документом XML: "_w, {data}));
}

TEST_F(DicPackageTest, DamagedPackageIsLogged) {
  std::string body(4096, 'x');
  FTemp.Write("src/big.txt", body);
  FTemp.Write("src/streets.xml", kStreetsXml);
  const fs::path package = Pack("cut.tar", "-cf", "big.txt streets.xml");
  // A tar header takes 512 bytes, so 1024 leaves 512 of the 4096 bytes of big.txt, and streets.xml
  // is lost entirely.
  fs::resize_file(package, 1024);  // the header of big.txt and part of its data
  TComPtr<TXMLTable> t = OpenDic(package, "streets.xml");
  ExpectDefinitionData(t.Get());
  std::vector<std::string> lines = FLog.Messages(kLogFailure);
  ASSERT_EQ(lines.size(), 1u);
  ExpectPrefix(lines[0],
               Format(u8"TXMLTable: ошибка при открытии файла \"Пакет \"%s\" поврежден: "_w,
                      {Win(package)}));
  // A file cut short must remain neither under its final name nor under the ".part" name, or a
  // later opening could take it for complete data.
  EXPECT_FALSE(fs::exists(fs::path(DicPath(package.string())) / "big.txt"));
  EXPECT_FALSE(fs::exists(fs::path(DicPath(package.string())) / "big.txt.part"));
}

TEST_F(DicPackageTest, DicWithoutXmlFileFails) {
  // A "dic" element without the attribute makes Init fail, instead of falling back on the
  // definition as it does for a package that cannot be opened.
  EXPECT_EQ(
      FailureOf([] { Open(R"(<table class="MX.XMLTable"><dic>streets.tar</dic></table>)"); }),
      u8R"(Не найден узел "dic/@xml-file" в определении <table class="MX.XMLTable"><dic>streets.tar</dic></table>)"_w);
}

TEST_F(DicPackageTest, EmptyDicMeansNoDictionary) {
  // A package name of spaces only counts as no name. The attribute is then not used and nothing is
  // logged, unlike the case of a named package that is not found.
  TComPtr<TXMLTable> t = Open(DicDefinition("  ", "streets.xml"));
  ExpectDefinitionData(t.Get());
  EXPECT_TRUE(FLog.Entries().empty());
}

}  // namespace
}  // namespace morvex
