// Views built from XML definitions, the registry of named views and the adapter tables.
#include <gtest/gtest.h>

#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/capture_log.h"
#include "support/failure.h"
#include "support/test_children.h"
#include "views/morvex.h"
#include "views/morvex_factory.h"
#include "views/mx_to_mx_table.h"

namespace morvex {
namespace {

// Common ground of the view tests. The registry of named views outlives a single test, so it is
// emptied after each one; otherwise the next test to register "streets" would meet the entry of
// the last one and fail its assertion.
class DefinitionTest : public ::testing::Test {
 protected:
  // Runs before every test, so registering the same test classes repeatedly has to be harmless.
  void SetUp() override { testing::RegisterTestClasses(); }
  void TearDown() override { MorvexFactory()->Clear(true); }

  // Creates the view of a definition text through the factory, as clients do.
  TComPtr<IMorvex> Open(std::string_view text) {
    // Only the root element is held beyond this statement, the document itself is a temporary.
    TComPtr<IXmlNode> root = CreateDOMDocument(text)->DocumentElement();
    return Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
  }
  // Goes from position to record identifier and from name to field identifier, as the view's reads
  // take identifiers. The value is requested as text whatever its own type.
  std::string Value(IMorvex* mx, int32_t pos, std::u16string field) {
    std::string s;
    mx->GetFieldValue(mx->RecIdByIdx(pos), mx->FieldIdByName(field), vtString, &s);
    return s;
  }
  // Only stores the definition under the name. Nothing is built until somebody looks the name up,
  // so a bad definition passes here.
  void Register(std::string_view name, std::string_view definition) {
    TComPtr<IXmlNode> root = CreateDOMDocument(definition)->DocumentElement();
    MorvexFactory()->AddMXXmlDef(Win1251ToWide(name), root.Get(), false);
  }
  // Turns a failure into its message so that tables can compare it. The fallback text matches none
  // of the expected beginnings, so a definition that opens by mistake fails the test too. Other
  // exception types pass through.
  std::string FailureOf(std::string_view text) {
    try {
      Open(text);
    } catch (const EMorvexError& e) {
      return e.Message();
    }
    return "no failure";
  }
};

// In the test table a semicolon separates rows and a comma the fields of a row.
constexpr std::string_view kStreets =
    R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id,name" rows="1,a;2,b;3,c"/></morvex>)";

// Follows one definition with all its parts. The limit id = 1 keeps rows "1,a" and "1,c" of three,
// the comparison orders them by name, and the calculated field comes on top of the two table
// fields, which makes three.
TEST_F(DefinitionTest, TableCalcFieldsLimitsAndSort) {
  TComPtr<IMorvex> mx = Open(
      R"(<morvex class="MX.Morvex">
           <table class="MX.TestTable" fields="id,name" rows="1,a;2,b;1,c"/>
           <calc-fields><field class="MX.TestCalc" name="tag" value="t"/></calc-fields>
           <lim><limit class="MX.TestLimit" field="id" eq="1"/></lim>
           <sort><cmp class="MX.TestCmp" field="name"/></sort>
         </morvex>)");
  ASSERT_TRUE(mx);
  EXPECT_EQ(mx->Level(), 1);
  EXPECT_EQ(mx->FieldCount(), 3);
  ASSERT_EQ(mx->RecordCount(), 2);
  EXPECT_EQ(Value(mx.Get(), 0, u"name"), "a");
  EXPECT_EQ(Value(mx.Get(), 1, u"name"), "c");
  EXPECT_EQ(Value(mx.Get(), 1, u"tag"), "t");
  TComPtr<IMorvexInside> inside = Supports<IMorvexInside>(mx);
  EXPECT_EQ(inside->LimCount(), 1);
  EXPECT_EQ(inside->SortCount(), 1);
  // The children were given the finished view as their parent, not a copy or an inner object.
  EXPECT_EQ(testing::LastParent, mx.Get());
  // The definition keeps no reference attribute.
  TComPtr<IXmlNode> def = Supports<IXmlNode>(inside->InitNode());
  // Creation hands the parent to the children, and no trace of that may remain in the node the
  // view keeps as its definition.
  EXPECT_EQ(def->Xml().find("parent-morvex"), std::string::npos);
}

// The one field is the calculated one: the substitute table adds neither fields nor records.
TEST_F(DefinitionTest, WithoutTableTheViewHasAnEmptyTable) {
  TComPtr<IMorvex> mx = Open(
      R"(<morvex class="MX.Morvex"><calc-fields><field class="MX.TestCalc" name="x"/></calc-fields></morvex>)");
  EXPECT_EQ(mx->FieldCount(), 1);
  EXPECT_EQ(mx->RecordCount(), 0);
}

// Records and fields of the chain add up: 3 + 2 + 1 records and 2 + 1 + 1 fields. The innermost
// base comes first, so its rows take positions 0 to 2, the middle view 3 and 4, and the top view
// 5.
TEST_F(DefinitionTest, InlineBaseViewsMakeAChainOfThree) {
  TComPtr<IMorvex> mx = Open(
      R"(<morvex class="MX.Morvex">
           <table class="MX.TestTable" fields="top" rows="t0"/>
           <based-on><morvex class="MX.Morvex">
             <table class="MX.TestTable" fields="mid" rows="m0;m1"/>
             <based-on><morvex class="MX.Morvex">
               <table class="MX.TestTable" fields="id,name" rows="1,a;2,b;3,c"/>
             </morvex></based-on>
           </morvex></based-on>
         </morvex>)");
  EXPECT_EQ(mx->Level(), 3);
  EXPECT_EQ(mx->RecordCount(), 6);
  EXPECT_EQ(mx->FieldCount(), 4);
  EXPECT_EQ(Value(mx.Get(), 2, u"name"), "c");
  EXPECT_EQ(Value(mx.Get(), 4, u"mid"), "m1");
  EXPECT_EQ(Value(mx.Get(), 5, u"top"), "t0");
  // The identifier carries the level of the view that owns the row and the row's place in that
  // view's own table, here level 3 and place 0, not the overall position 5.
  EXPECT_EQ(mx->RecIdByIdx(5), MakeCompoundId(3, 0));
}

TEST_F(DefinitionTest, NamedBaseAndTableFromARegisteredView) {
  Register("streets", kStreets);
  // The attribute alone: the registered view is the base, the table is empty.
  TComPtr<IMorvex> on_base = Open(
      R"(<morvex class="MX.Morvex" based-on="streets"><lim><limit class="MX.TestLimit" field="name" eq="b"/></lim></morvex>)");
  // Level 2 comes from the registered base, even though the view adds no rows itself. Its limit
  // works on the inherited rows and leaves only "2,b".
  EXPECT_EQ(on_base->Level(), 2);
  ASSERT_EQ(on_base->RecordCount(), 1);
  EXPECT_EQ(Value(on_base.Get(), 0, u"id"), "2");
  // With an inline base, the registered view becomes the table, read as positions.
  TComPtr<IMorvex> as_table = Open(
      R"(<morvex class="MX.Morvex" based-on="streets">
           <based-on><morvex class="MX.Morvex"><table class="MX.TestTable" fields="x" rows="x0"/></morvex></based-on>
         </morvex>)");
  EXPECT_EQ(as_table->Level(), 2);
  // One row of the inline base and three of "streets" make four. Position 3 is therefore the third
  // street, and its identifier has level 2 and ordinal 2.
  EXPECT_EQ(as_table->RecordCount(), 4);
  EXPECT_EQ(Value(as_table.Get(), 3, u"name"), "c");
  EXPECT_EQ(as_table->RecIdByIdx(3), MakeCompoundId(2, 2));
}

TEST_F(DefinitionTest, BadDefinitionsFailWithTheirMessages) {
  struct Case {
    const char* what;
    std::string_view text;
    std::string starts;
  };
  // Expected texts are beginnings only, since the messages go on with the definition itself. The
  // repeated tag is found although its case differs, so tag names are compared without case. The
  // last row names a class that exists but is no table, which trips an assertion rather than the
  // unknown-class error.
  const Case cases[] = {
      {"unknown tag", R"(<morvex class="MX.Morvex"><tabel/></morvex>)",
       std::string(u8"Неизвестный тег \"tabel\" в определении <morvex"_w)},
      {"repeated tag", R"(<morvex class="MX.Morvex"><lim/><LIM/></morvex>)",
       std::string(u8"Тег \"lim\" повторяется в определении <morvex"_w)},
      {"unknown registry name", R"(<morvex class="MX.Morvex" based-on="nowhere"/>)",
       std::string(u8"Не нашли nowhere ("_w)},
      {"unknown class", R"(<morvex class="MX.Morvex"><table class="MX.Nothing"/></morvex>)",
       std::string(u8"Неизвестный класс \"MX.Nothing\" в определении <table"_w)},
      {"based-on without morvex", R"(<morvex class="MX.Morvex"><based-on/></morvex>)",
       std::string(u8"Не найден узел \"morvex\""_w)},
      {"table that is no table",
       R"(<morvex class="MX.Morvex"><table class="MX.MorvexFactory"/></morvex>)",
       "Assertion failure ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The streamed message is evaluated only when the check fails, and is converted because the
    // log expects UTF-8.
    EXPECT_EQ(FailureOf(c.text).rfind(c.starts, 0), 0u) << Win1251ToUtf8(FailureOf(c.text));
  }
}

// The first calculated field is complete and the second lacks its name, so the failure comes in
// the middle of creating the children. The caller's node must be cleaned up on that path as well.
TEST_F(DefinitionTest, FailedChildLeavesNoReferenceAttribute) {
  TComPtr<IXmlNode> root =
      CreateDOMDocument(
          R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id" rows="1"/>
           <calc-fields><field class="MX.TestCalc" name="ok"/><field class="MX.TestCalc"/></calc-fields>
         </morvex>)")
          ->DocumentElement();
  // Goes to the factory directly instead of through Open, as the test needs the same root node
  // afterwards.
  EXPECT_THROW(OskanFactory().CreateFromNode(root.Get()), EMorvexError);
  EXPECT_EQ(root->Xml().find("parent-morvex"), std::string::npos);
}

TEST_F(DefinitionTest, InitTwiceKeepsTheSameLimits) {
  TComPtr<IXmlNode> root =
      CreateDOMDocument(
          R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id" rows="1;2;1"/>
           <lim><limit class="MX.TestLimit" field="id" eq="1"/></lim></morvex>)")
          ->DocumentElement();
  TComPtr<IMorvex> mx = Supports<IMorvex>(OskanFactory().CreateFromNode(root.Get()));
  // A second Init with the same node must replace what the first one built. If it added to it, the
  // count would be two limits, although the records would still look right.
  Supports<IXMLDefinable>(mx)->Init(root.Get());
  EXPECT_EQ(Supports<IMorvexInside>(mx)->LimCount(), 1);
  EXPECT_EQ(mx->RecordCount(), 2);
}

// Shows that a definition is opened by the first Find and kept: the second Find returns the same
// object, and the log holds a single pair of messages. The capture has to exist before the first
// lookup to see them.
TEST_F(DefinitionTest, RegistryOpensDefinitionsOnDemand) {
  testing::TCaptureLog log;
  TComPtr<IMorvexFactory> reg = MorvexFactory();
  Register("streets", kStreets);
  EXPECT_FALSE(reg->IsOpenMX(u"streets"));
  TComPtr<IInterface> first, second;
  ASSERT_TRUE(reg->Find(u"streets", first));
  EXPECT_TRUE(reg->IsOpenMX(u"streets"));
  ASSERT_TRUE(reg->Find(u"streets", second));
  EXPECT_EQ(first.Get(), second.Get());
  EXPECT_EQ(log.Messages(kLogInfo),
            (std::vector<std::string>{std::string(u8"Открытие \"streets\""_w),
                                      std::string(u8"\"streets\" успешно открыт"_w)}));
  // Unknown names: Find and IsOpenMX answer false, IsRemote fails.
  EXPECT_FALSE(reg->Find(u"none", first));
  // The variable still held the opened view, so a failed Find also has to clear its result.
  EXPECT_FALSE(first);
  EXPECT_FALSE(reg->IsOpenMX(u"none"));
  try {
    reg->IsRemote(u"none");
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(
        e.Message().rfind(std::string(u8"TMorvexFactory.IsRemote: Не найден Morvex \"none\""_w), 0),
        0u);
  }
}

TEST_F(DefinitionTest, RegistryEntriesByNameAndMark) {
  TComPtr<IMorvexFactory> reg = MorvexFactory();
  TComPtr<IMorvex> a = Open(kStreets), b = Open(kStreets);
  // A definition, then an open view under the same name: allowed, the view wins.
  Register("Streets", kStreets);
  // The third argument is the mark that IsRemote reports and Clear looks at. A view may join a
  // definition of the same name, but a second view or a further definition under that name is
  // refused.
  reg->RegisterMX(u"Streets", a.Get(), true);
  TComPtr<IInterface> found;
  ASSERT_TRUE(reg->Find(u"Streets", found));
  // Both sides are compared as the base interface, since pointers to different interfaces of one
  // object need not be equal.
  EXPECT_EQ(found.Get(), static_cast<IInterface*>(a.Get()));
  EXPECT_TRUE(reg->IsRemote(u"Streets"));
  EXPECT_THROW(reg->RegisterMX(u"Streets", b.Get(), false), EAssertionFailed);
  EXPECT_THROW(Register("Streets", kStreets), EAssertionFailed);
  // Names differ by case: a second entry.
  reg->RegisterMX(u"streets", b.Get(), false);
  // Clear(false) spares marked entries, so "Streets" stays and "streets" goes. Clear(true) further
  // down takes the rest.
  reg->Clear(false);
  EXPECT_TRUE(reg->IsOpenMX(u"Streets"));
  EXPECT_FALSE(reg->IsOpenMX(u"streets"));
  reg->UnRegisterMX(u"Streets");
  reg->UnRegisterMX(u"Streets");  // unknown names are no error
  // Succeeds although the name was in use before, which shows that removing the view freed it.
  reg->RegisterMX(u"Streets", b.Get(), false);
  reg->Clear(true);
  EXPECT_FALSE(reg->IsOpenMX(u"Streets"));
}

// Looking up the dependent view opens its base through the registry as well, so "streets" is open
// without having been asked for directly.
TEST_F(DefinitionTest, RegisteredDefinitionBasedOnAnotherOpensBoth) {
  Register("streets", kStreets);
  Register(
      "only_b",
      R"(<morvex class="MX.Morvex" based-on="streets"><lim><limit class="MX.TestLimit" field="name" eq="b"/></lim></morvex>)");
  TComPtr<IInterface> found;
  ASSERT_TRUE(MorvexFactory()->Find(u"only_b", found));
  EXPECT_EQ(Supports<IMorvex>(found)->RecordCount(), 1);
  EXPECT_TRUE(MorvexFactory()->IsOpenMX(u"streets"));
}

TEST_F(DefinitionTest, FailedOpeningLeavesTheEntryUnopened) {
  Register("broken", R"(<morvex class="MX.Morvex"><table class="MX.Nothing"/></morvex>)");
  TComPtr<IInterface> found;
  // Registration accepted the definition, so the error appears only at the lookup. The entry stays
  // unopened and a later Find tries again and fails the same way, without handing out a half-built
  // view.
  EXPECT_THROW(MorvexFactory()->Find(u"broken", found), EMorvexError);
  EXPECT_FALSE(MorvexFactory()->IsOpenMX(u"broken"));
  EXPECT_THROW(MorvexFactory()->Find(u"broken", found), EMorvexError);
}

// The source keeps the rows with id 2, "b" and "d", which were rows 1 and 3 of its table. The
// adapter numbers what it sees from zero, so "d" is its row 1.
TEST_F(DefinitionTest, AdapterTableFollowsItsSource) {
  TComPtr<IMorvex> source = Open(
      R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id,name" rows="1,a;2,b;1,c;2,d"/>
           <lim><limit class="MX.TestLimit" field="id" eq="2"/></lim></morvex>)");
  TComPtr<TMXToMXTable> table = MakeObj<TMXToMXTable>(source);
  EXPECT_EQ(table->RecordCount(), 2);
  EXPECT_EQ(table->FieldCount(), 2);
  EXPECT_EQ(table->FieldName(1), u"name");
  std::string s;
  ASSERT_TRUE(table->GetFieldValue(1, 1, vtString, &s));
  EXPECT_EQ(s, "d");
  int32_t idx;
  // Field names are found without regard to case.
  EXPECT_TRUE(table->GetFieldIdx(u"NAME", idx));
  EXPECT_EQ(idx, 1);
  // The text is an identifier of the source, not a position. One that the source filters out and
  // one that is no number both give false, while reading a row past the end throws.
  EXPECT_TRUE(table->GetRecIdx(u"3", idx));  // the source's ruid 3 is its position 1
  EXPECT_EQ(idx, 1);
  EXPECT_FALSE(table->GetRecIdx(u"0", idx));  // filtered out by the source
  EXPECT_FALSE(table->GetRecIdx(u"zz", idx));
  EXPECT_THROW(table->GetFieldValue(5, 0, vtString, &s), EMorvexError);
  EXPECT_EQ(table->CurEditRecIdx(), -1);
  // An adapter can be created without a source; the failure comes with the first use and has its
  // own message.
  TComPtr<TMXToMXTable> sourceless = MakeObj<TMXToMXTable>();
  EXPECT_EQ(testing::FailureOf([&] { sourceless->RecordCount(); }),
            std::string(u8"TMXToMXTable: не задано представление, из которого читать"_w));
}

}  // namespace
}  // namespace morvex
