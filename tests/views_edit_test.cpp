// Editing through a view: where a record in edit and its fields are routed, what a post
// returns, how the record list and the key indexes follow a post, and the messages.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/child_object.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/dbf_writer.h"
#include "support/memory_table.h"
#include "support/open_view.h"
#include "support/temp_folder.h"
#include "support/test_children.h"
#include "views/morvex.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::ListedRecords;
using testing::OpenView;
using testing::Rec;
using TRecs = std::vector<TRecId>;

// Every call an index of class "MX.TestRecordingIndex" receives, as "<field> clear" or
// "<field> <record> <old> -> <new>" with "null" for a null value.
std::vector<std::string> gIndexCalls;

class TRecordingIndex : public TMorvexChildObject, public IMorvexIndex {
 public:
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexIndex>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
  }
  TFieldId FieldId() override { return FFieldId; }
  bool GetRecIdByKey(int32_t, const void*, TRecId&) override { return false; }
  void OnDataChange(TRecId rec_id, const TVariant& old_value, const TVariant& new_value) override {
    gIndexCalls.push_back(FName + " " + RecIdToStr(rec_id) + " " + Text(old_value) + " -> " +
                          Text(new_value));
  }
  void Clear() override { gIndexCalls.push_back(FName + " clear"); }

 protected:
  void OwnInit(IXmlNode* node) override {
    FName = NodeAsStrOrDie(node, "@on-field");
    FFieldId = GetMorvex()->FieldIdByName(Win1251ToWide(FName));
  }

 private:
  static std::string Text(const TVariant& v) { return v.IsNull() ? "null" : VarToStr(v); }
  std::string FName;
  TFieldId FFieldId = mxfNone;
};

// A table that reports every post as landing on record 0.
class TMisplacingTable : public testing::TMemoryTable {
 public:
  TMisplacingTable() : TMemoryTable({"id"}, {{"1"}, {"2"}}) {}
  int32_t PostChanges() override {
    TMemoryTable::PostChanges();
    return 0;
  }
};

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterTestClasses();
    OskanFactory().Register("TestRecordingIndex",
                            [] { return TComPtr<IInterface>(MakeObj<TRecordingIndex>()); });
    gIndexCalls.clear();
  }

  static std::string Value(IMorvex* mx, TRecId rec, const std::u16string& field) {
    std::string s;
    return mx->GetFieldValue(rec, mx->FieldIdByName(field), vtString, &s) ? s : "-";
  }
  static TComPtr<IMorvex> BaseOf(IMorvex* mx) {
    return Supports<IMorvex>(Supports<IMorvexInside>(mx)->BaseMorvex());
  }
};

// A view of level 2: its own table "t" (one field "t", or "id" as well when `top_id`), over a
// base of three records (id, name) that may add records.
std::string TwoLevels(std::string_view top_attrs, bool top_id = false) {
  return std::string(R"(<morvex class="MX.Morvex" )") + std::string(top_attrs) + ">" +
         (top_id ? R"(<table class="MX.TestTable" fields="t,id" rows="t0,9"/>)"
                 : R"(<table class="MX.TestTable" fields="t" rows="t0"/>)") +
         R"(<based-on><morvex class="MX.Morvex" can-add-rec="1">
              <table class="MX.TestTable" fields="id,name" rows="1,a;2,b;3,c"/>
            </morvex></based-on></morvex>)";
}

TEST_F(EditTest, PostingWithNothingOpenFails) {
  TComPtr<IMorvex> mx = OpenView(
      R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id" rows="1"/></morvex>)");
  const std::string cannot = std::string(u8"TMorvex.PostChanges не могу подтвердить изменения"_w);
  EXPECT_EQ(mx->CurEditRecId(), mxEditRecNone);
  EXPECT_EQ(FailureOf([&] { mx->PostChanges(); }), cannot);
  // An identifier of no class known to the view opens nothing but is the record in edit.
  const TRecId foreign = Rec(0, 9);
  mx->EditRec(foreign);
  EXPECT_EQ(mx->CurEditRecId(), foreign);
  EXPECT_EQ(FailureOf([&] { mx->PostChanges(); }), cannot);
  EXPECT_EQ(mx->CurEditRecId(), foreign);
  mx->CancelChanges();
  EXPECT_EQ(mx->CurEditRecId(), mxEditRecNone);
}

TEST_F(EditTest, RoutingFailuresNameTheMethodAndTheCase) {
  const std::string one_level = R"(<morvex class="MX.Morvex">
      <table class="MX.TestTable" fields="id" rows="1;2"/></morvex>)";
  struct TCase {
    const char* What;
    std::string Definition;
    std::function<void(IMorvex*)> Action;
    std::string Message;
  };
  const std::vector<TCase> cases = {
      {"own record past the table", one_level, [](IMorvex* mx) { mx->EditRec(Rec(2)); },
       Format(u8"%s.%s не найдена запись %s"_w, {"TMorvex", "EditRec", RecIdToStr(Rec(2))})},
      {"base record without base", one_level, [](IMorvex* mx) { mx->EditRec(Rec(3, 0)); },
       std::string(u8"TMorvex.EditRec не найден базовый Morvex (rikBase)"_w)},
      {"new record without base or can-add-rec", one_level,
       [](IMorvex* mx) { mx->EditRec(mxEditRecNew); },
       std::string(u8"TMorvex.EditRec не найден базовый Morvex (rikNew)"_w)},
      {"base field without base", one_level,
       [](IMorvex* mx) {
         mx->EditRec(Rec(0));
         mx->SetFieldValue(MakeCompoundId(0, 1), TVariant("x"));
       },
       std::string(u8"TMorvex.SetFieldValue не найден базовый Morvex (rikBase)"_w)},
      {"own field the base lacks, base record", TwoLevels(""),
       [](IMorvex* mx) {
         mx->EditRec(Rec(0, 1));
         mx->SetFieldValue(mx->FieldIdByName(u"t"), TVariant("x"));
       },
       std::string(u8"TMorvex.SetFieldValue не умею такого делать (rikBase)"_w)},
      {"own field the base lacks, new record in the base", TwoLevels(""),
       [](IMorvex* mx) {
         mx->EditRec(mxEditRecNew);
         mx->SetFieldValue(mx->FieldIdByName(u"t"), TVariant("x"));
       },
       std::string(u8"TMorvex.SetFieldValue не умею такого делать (rikNew)"_w)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TComPtr<IMorvex> mx = OpenView(c.Definition);
    EXPECT_EQ(FailureOf([&] { c.Action(mx.Get()); }), c.Message)
        << Win1251ToUtf8(FailureOf([&] { c.Action(mx.Get()); }));
  }

  // A failing EditRec leaves the record in edit as it was.
  TComPtr<IMorvex> mx = OpenView(one_level);
  mx->EditRec(Rec(1));
  EXPECT_THROW(mx->EditRec(Rec(7)), EMorvexError);
  EXPECT_EQ(mx->CurEditRecId(), Rec(1));
}

TEST_F(EditTest, AssertionsOfFieldNoneAndOfAMisplacedPost) {
  TComPtr<IMorvex> mx = OpenView(
      R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id" rows="1"/></morvex>)");
  mx->EditRec(Rec(0));
  try {
    mx->SetFieldValue(mxfNone, TVariant("1"));
    ADD_FAILURE() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(
                  std::string(u8"Не умею устанавливать значени никакого поля (mxfNone) ("_w), 0),
              0u)
        << e.MessageUtf8();
  }

  TComPtr<TMorvex> misplacing = MakeObj<TMorvex>();
  misplacing->Assemble(nullptr, MakeObj<TMisplacingTable>(), {});
  misplacing->EditRec(Rec(1));
  try {
    misplacing->PostChanges();
    ADD_FAILURE() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind(std::string(u8"Неправильный номер после Post ("_w), 0), 0u)
        << e.MessageUtf8();
  }
}

TEST_F(EditTest, NewRecordsGetTheIdentifierOfTheViewTheyLandIn) {
  // With can-add-rec, the own table: level 2, after its one record.
  TComPtr<IMorvex> own = OpenView(TwoLevels(R"(can-add-rec="1")"));
  own->EditRec(mxEditRecNew);
  EXPECT_EQ(own->CurEditRecId(), mxEditRecNew);
  own->SetFieldValue(own->FieldIdByName(u"t"), TVariant("t1"));
  EXPECT_EQ(Value(own.Get(), mxEditRecNew, u"t"), "t1");
  EXPECT_EQ(own->PostChanges(), Rec(1, 2));
  EXPECT_EQ(own->CurEditRecId(), mxEditRecNone);
  EXPECT_EQ(own->RecordCount(), 5);
  EXPECT_EQ(Value(own.Get(), Rec(1, 2), u"t"), "t1");
  EXPECT_EQ(BaseOf(own.Get())->RecordCount(), 3);

  // Without it, the base view: the base's identifier. A base field goes to the base, and so
  // does an own field that the base has too.
  for (bool top_id : {false, true}) {
    SCOPED_TRACE(top_id ? "own field id" : "base field id");
    TComPtr<IMorvex> through = OpenView(TwoLevels("", top_id));
    TComPtr<IMorvex> base = BaseOf(through.Get());
    through->EditRec(mxEditRecNew);
    EXPECT_EQ(base->CurEditRecId(), mxEditRecNew);
    const TFieldId id = through->FieldIdByName(u"id");
    EXPECT_EQ(ExtractCompoundIdLevel(id), top_id ? 2 : 1);
    through->SetFieldValue(id, TVariant("4"));
    through->SetFieldValue(through->FieldIdByName(u"name"), TVariant("d"));
    EXPECT_EQ(through->PostChanges(), Rec(3, 1));
    EXPECT_EQ(base->CurEditRecId(), mxEditRecNone);
    EXPECT_EQ(Value(base.Get(), Rec(3, 1), u"id"), "4");
    EXPECT_EQ(Value(base.Get(), Rec(3, 1), u"name"), "d");
    EXPECT_EQ(through->RecordCount(), 5);
    EXPECT_EQ(through->RecIdByIdx(3), Rec(3, 1));
  }
}

TEST_F(EditTest, ExistingRecordsAreWrittenWhereTheyLive) {
  TComPtr<IMorvex> mx = OpenView(TwoLevels("", true));
  TComPtr<IMorvex> base = BaseOf(mx.Get());
  // A base record, through the base.
  mx->EditRec(Rec(1, 1));
  EXPECT_EQ(mx->CurEditRecId(), Rec(1, 1));
  EXPECT_EQ(base->CurEditRecId(), Rec(1, 1));
  mx->SetFieldValue(mx->FieldIdByName(u"name"), TVariant("B"));
  EXPECT_EQ(mx->PostChanges(), Rec(1, 1));
  EXPECT_EQ(Value(mx.Get(), Rec(1, 1), u"name"), "B");
  // An own record, in the own table; the own "id" hides the base's.
  mx->EditRec(Rec(0, 2));
  EXPECT_EQ(base->CurEditRecId(), mxEditRecNone);
  mx->SetFieldValue(mx->FieldIdByName(u"id"), TVariant(8));
  EXPECT_EQ(mx->PostChanges(), Rec(0, 2));
  EXPECT_EQ(Value(mx.Get(), Rec(0, 2), u"id"), "8");
  EXPECT_EQ(Value(base.Get(), Rec(0, 1), u"id"), "1");
  // Cancelling drops the change.
  mx->EditRec(Rec(0, 2));
  mx->SetFieldValue(mx->FieldIdByName(u"t"), TVariant("gone"));
  mx->CancelChanges();
  EXPECT_EQ(mx->CurEditRecId(), mxEditRecNone);
  EXPECT_EQ(Value(mx.Get(), Rec(0, 2), u"t"), "t0");
}

TEST_F(EditTest, CurEditRecIdOfABrowsingViewIsTheBaseRecordInEdit) {
  TComPtr<IMorvex> mx = OpenView(TwoLevels(""));
  TComPtr<IMorvex> base = BaseOf(mx.Get());
  base->EditRec(Rec(2, 1));
  EXPECT_EQ(mx->CurEditRecId(), Rec(2, 1));
  mx->EditRec(Rec(0, 2));
  EXPECT_EQ(mx->CurEditRecId(), Rec(0, 2));
  mx->CancelChanges();
  EXPECT_EQ(mx->CurEditRecId(), Rec(2, 1));
  base->CancelChanges();
  EXPECT_EQ(mx->CurEditRecId(), mxEditRecNone);
}

TEST_F(EditTest, PseudoAndUnknownFieldsAreNotWritten) {
  TComPtr<IMorvex> mx = OpenView(
      R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id,name" rows="1,a"/></morvex>)");
  const std::vector<std::pair<const char*, TFieldId>> fields = {
      {"mxfRecId", mxfRecId},
      {"ruid", mxfRecName},
      {"rec_time", mxfRecTime},
      {"a level above the view", MakeCompoundId(7, 0)},
      {"an own ordinal past the fields", MakeCompoundId(1, 50)},
  };
  for (const auto& [what, field] : fields) {
    SCOPED_TRACE(what);
    mx->EditRec(Rec(0));
    mx->SetFieldValue(field, TVariant("9"));
    EXPECT_EQ(mx->PostChanges(), Rec(0));
    EXPECT_EQ(Value(mx.Get(), Rec(0), u"id"), "1");
    EXPECT_EQ(Value(mx.Get(), Rec(0), u"name"), "a");
  }
}

TEST_F(EditTest, CalculatedFieldTakesTheWriteForItsSource) {
  TComPtr<testing::TLambdaCalcField> calc = MakeObj<testing::TLambdaCalcField>(
      "n", [](TRecId) { return std::optional<std::string>("calc"); });
  TComPtr<TMorvex> mx = MakeObj<TMorvex>();
  mx->Assemble(nullptr, testing::MakeTable({"id"}, {{"1"}}), {calc});
  mx->EditRec(Rec(0));
  mx->SetFieldValue(mx->FieldIdByName(u"n"), TVariant("v"));
  EXPECT_EQ(calc->LastWritten, TVariant("v"));
  EXPECT_EQ(mx->PostChanges(), Rec(0));
  EXPECT_EQ(Value(mx.Get(), Rec(0), u"id"), "1");
}

TEST_F(EditTest, UpdateAfterPostFiltersThePostedRecordAgain) {
  // a = 1, 1, 2, 1 and names c, a, b, b: listed 1 (a), 3 (b), 0 (c).
  auto open = [](bool update) {
    return OpenView(
        std::string(R"(<morvex class="MX.Morvex" can-add-rec="1" update-after-post=")") +
        (update ? "1" : "0") + R"(">
        <table class="MX.TestTable" fields="a,name" rows="1,c;1,a;2,b;1,b"/>
        <lim><limit class="MX.TestLimit" field="a" eq="1"/></lim>
        <sort><cmp class="MX.TestCmp" field="name"/></sort></morvex>)");
  };
  auto post = [](IMorvex* mx, TRecId rec, const char* a, const char* name = nullptr) {
    mx->EditRec(rec);
    mx->SetFieldValue(mx->FieldIdByName(u"a"), TVariant(a));
    if (name) mx->SetFieldValue(mx->FieldIdByName(u"name"), TVariant(name));
    return mx->PostChanges();
  };

  TComPtr<IMorvex> mx = open(true);
  ASSERT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(1), Rec(3), Rec(0)}));
  // No longer passing: out of the list, the later records move up.
  post(mx.Get(), Rec(1), "2");
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(3), Rec(0)}));
  EXPECT_EQ(mx->RecIdxById(Rec(0)), 1);
  int32_t pos;
  EXPECT_FALSE(mx->GetRecIdxById(Rec(1), pos));
  // Passing now: appended at the end, not at its sorted place; a new record likewise.
  post(mx.Get(), Rec(2), "1");
  EXPECT_EQ(post(mx.Get(), mxEditRecNew, "1", "a"), Rec(4));
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(3), Rec(0), Rec(2), Rec(4)}));
  EXPECT_EQ(mx->RecIdxById(Rec(4)), 3);
  // Still passing, or still failing: the list stays.
  post(mx.Get(), Rec(3), "1", "z");
  post(mx.Get(), Rec(1), "3");
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(3), Rec(0), Rec(2), Rec(4)}));

  TComPtr<IMorvex> fixed = open(false);
  post(fixed.Get(), Rec(1), "2");
  post(fixed.Get(), Rec(2), "1");
  EXPECT_EQ(ListedRecords(fixed.Get()), (TRecs{Rec(1), Rec(3), Rec(0)}));
}

TEST_F(EditTest, IndexesHearThePostWithTheValueFromBeforeTheEdit) {
  TComPtr<IMorvex> mx = OpenView(R"(<morvex class="MX.Morvex" can-add-rec="1">
      <table class="MX.TestTable" fields="id,name,note" rows="1,a,x;2,b,y"/>
      <indexes><index class="MX.TestRecordingIndex" on-field="id"/>
               <index class="MX.TestRecordingIndex" on-field="name"/></indexes></morvex>)");
  const std::string r0 = RecIdToStr(Rec(0)), r1 = RecIdToStr(Rec(1)), r2 = RecIdToStr(Rec(2));
  // Filled at Init: every index cleared, then each in turn over the listed records.
  EXPECT_EQ(gIndexCalls,
            (std::vector<std::string>{"id clear", "name clear", "id " + r0 + " null -> 1",
                                      "id " + r1 + " null -> 2", "name " + r0 + " null -> a",
                                      "name " + r1 + " null -> b"}));
  const TFieldId id = mx->FieldIdByName(u"id"), name = mx->FieldIdByName(u"name"),
                 note = mx->FieldIdByName(u"note");

  // Set twice: the value from before the first change. The unchanged field's index hears
  // the post too, with no old value.
  gIndexCalls.clear();
  mx->EditRec(Rec(0));
  mx->SetFieldValue(id, TVariant("10"));
  mx->SetFieldValue(id, TVariant("20"));
  mx->SetFieldValue(note, TVariant("n"));
  EXPECT_EQ(mx->PostChanges(), Rec(0));
  EXPECT_EQ(gIndexCalls,
            (std::vector<std::string>{"id " + r0 + " 1 -> 20", "name " + r0 + " null -> a"}));

  // A cancelled edit leaves no old value behind for the next one.
  gIndexCalls.clear();
  mx->EditRec(Rec(1));
  mx->SetFieldValue(id, TVariant("7"));
  mx->CancelChanges();
  mx->EditRec(Rec(1));
  mx->SetFieldValue(name, TVariant("z"));
  EXPECT_EQ(mx->PostChanges(), Rec(1));
  EXPECT_EQ(gIndexCalls,
            (std::vector<std::string>{"id " + r1 + " null -> 2", "name " + r1 + " b -> z"}));

  // A new record has no old values.
  gIndexCalls.clear();
  mx->EditRec(mxEditRecNew);
  mx->SetFieldValue(id, TVariant("3"));
  mx->SetFieldValue(name, TVariant("c"));
  EXPECT_EQ(mx->PostChanges(), Rec(2));
  EXPECT_EQ(gIndexCalls,
            (std::vector<std::string>{"id " + r2 + " null -> 3", "name " + r2 + " null -> c"}));
}

TEST_F(EditTest, IntIndexFindsTheNewKeyOnly) {
  TComPtr<IMorvex> mx = OpenView(R"(<morvex class="MX.Morvex">
      <table class="MX.TestTable" fields="id" rows="1;2;1"/>
      <indexes><index class="MX.IntIndex" on-field="id"/></indexes></morvex>)");
  const TFieldId id = mx->FieldIdByName(u"id");
  // The last of the records that share a key.
  EXPECT_EQ(mx->RecIdByKey(id, TVariant(1)), Rec(2));
  mx->EditRec(Rec(1));
  mx->SetFieldValue(id, TVariant("10"));
  mx->SetFieldValue(id, TVariant("20"));
  mx->PostChanges();
  EXPECT_EQ(mx->RecIdByKey(id, TVariant(20)), Rec(1));
  EXPECT_EQ(mx->RecIdByKey(id, TVariant(10)), -2);
  EXPECT_EQ(mx->RecIdByKey(id, TVariant(2)), -2);
  EXPECT_EQ(mx->RecIdByKey(id, TVariant("20")), Rec(1));
}

TEST_F(EditTest, KeyValuesThatCannotBeReadFailTheirMessages) {
  // At Init, by position.
  const std::string at_init = FailureOf([] {
    OpenView(R"(<morvex class="MX.Morvex"><table class="MX.TestTable" fields="id" rows="1;;3"/>
        <indexes><index class="MX.IntIndex" on-field="id"/></indexes></morvex>)");
  });
  EXPECT_EQ(at_init, std::string(u8"Не могу получить значение ключевого поля \"id\" записи 1"_w));

  // After a post, by record identifier: the record is written and stays in edit.
  TComPtr<IMorvex> mx = OpenView(R"(<morvex class="MX.Morvex" can-add-rec="1">
      <table class="MX.TestTable" fields="id,name" rows="1,a"/>
      <indexes><index class="MX.IntIndex" on-field="id"/></indexes></morvex>)");
  mx->EditRec(mxEditRecNew);
  mx->SetFieldValue(mx->FieldIdByName(u"name"), TVariant("b"));
  EXPECT_EQ(
      FailureOf([&] { mx->PostChanges(); }),
      Format(u8"Не погу получить значение ключевого поля \"%s\" записи %d"_w, {"id", Rec(1)}));
  EXPECT_EQ(mx->CurEditRecId(), mxEditRecNew);
  EXPECT_EQ(mx->RecordCount(), 2);
  EXPECT_EQ(Value(mx.Get(), Rec(1), u"name"), "b");

  // A key the index cannot take fails with the index's conversion error, after the write.
  mx->EditRec(Rec(0));
  mx->SetFieldValue(mx->FieldIdByName(u"id"), TVariant("one"));
  EXPECT_THROW(mx->PostChanges(), EConvertError);
  EXPECT_EQ(Value(mx.Get(), Rec(0), u"id"), "one");
  EXPECT_EQ(mx->RecIdByKey(mx->FieldIdByName(u"id"), TVariant(1)), Rec(0));
}

// A dBASE file of streets with house numbers, viewed through a view that stands on a view of
// the file; the key index on the house number sits in one of the two.
TEST_F(EditTest, DbfRecordEditedThroughTwoViewsIsFoundByItsNewKey) {
  testing::TTempFolder folder;
  testing::TDbfLayout layout;
  layout.Encoding = testing::TDbfEncoding::Win1251;
  layout.Fields = {{"STREET", 'C', 10}, {"HOUSE", 'N', 4}};
  layout.Records = {
      {std::string(u8"Ленина"_w), "12"}, {std::string(u8"Мира"_w), "3"}, {"Main", "7"}};
  const std::string index = R"(<indexes><index class="MX.IntIndex" on-field="house"/></indexes>)";
  for (bool in_base : {true, false}) {
    SCOPED_TRACE(in_base ? "index in the base view" : "index in the top view");
    const std::string file = folder.Write("streets.dbf", testing::DbfImage(layout)).string();
    const std::string base = R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" file=")" +
                             file + R"(" encoding="windows-1251"/>)" + (in_base ? index : "") +
                             "</morvex>";
    TComPtr<IMorvex> mx = OpenView(R"(<morvex class="MX.Morvex"><based-on>)" + base +
                                   "</based-on>" + (in_base ? "" : index) + "</morvex>");
    ASSERT_EQ(mx->Level(), 2);
    const TFieldId house = mx->FieldIdByName(u"house");
    ASSERT_EQ(mx->RecIdByKey(house, TVariant(3)), Rec(1, 1));

    mx->EditRec(Rec(1, 1));
    mx->SetFieldValue(house, TVariant(30));
    mx->SetFieldValue(house, TVariant(31));
    EXPECT_EQ(mx->PostChanges(), Rec(1, 1));
    EXPECT_EQ(mx->RecIdByKey(house, TVariant(31)), Rec(1, 1));
    EXPECT_EQ(mx->RecIdByKey(house, TVariant(3)), -2);
    EXPECT_EQ(mx->RecIdByKey(house, TVariant(30)), -2);
    EXPECT_EQ(mx->RecIdByKey(house, TVariant(12)), Rec(0, 1));

    // The record lives in the file: a view opened afresh reads it there.
    TComPtr<IMorvex> reopened = OpenView(base);
    EXPECT_EQ(Value(reopened.Get(), Rec(1), u"house"), "31");
    EXPECT_EQ(Value(reopened.Get(), Rec(1), u"street"), std::string(u8"Мира"_w));
    EXPECT_EQ(reopened->RecIdByKey(reopened->FieldIdByName(u"house"), TVariant(31)), Rec(1));
  }
}

}  // namespace
}  // namespace morvex
