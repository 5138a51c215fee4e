// Record marks of a view: single marks, marking all listed records, the marks as XML, and the
// marked-only record list with the lists it sets aside and restores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/interfaces.h"
#include "morvex/text.h"
#include "morvex/xml.h"
#include "support/open_view.h"
#include "support/test_children.h"

namespace morvex {
namespace {

using testing::ListedRecords;
using testing::OpenView;
using testing::Rec;
using TRecs = std::vector<TRecId>;

// Four records: a = 1, 1, 2, 1; names c, a, b, b.
constexpr std::string_view kTable =
    R"(<table class="MX.TestTable" fields="a,name" rows="1,c;1,a;2,b;1,b"/>)";
constexpr std::u16string_view kLimA1 =
    u"<lim><limit class=\"MX.TestLimit\" field=\"a\" eq=\"1\"/></lim>";
constexpr std::u16string_view kLimA2 =
    u"<lim><limit class=\"MX.TestLimit\" field=\"a\" eq=\"2\"/></lim>";
constexpr std::u16string_view kSortA = u"<sort><cmp class=\"MX.TestCmp\" field=\"a\"/></sort>";

class MarksTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::RegisterTestClasses(); }

  // A view over kTable with the given attributes and children of "morvex".
  static TComPtr<IMorvex2> Open(std::string_view children = "", std::string_view attrs = "") {
    return Supports<IMorvex2>(OpenView(std::string(R"(<morvex class="MX.Morvex" )") +
                                       std::string(attrs) + ">" + std::string(kTable) +
                                       std::string(children) + "</morvex>"));
  }
  // The "ruid" texts of GetAllMarks, in document order.
  static std::vector<std::string> MarkedRuids(IMorvex2* mx) {
    TComPtr<IXmlNode> doc = Supports<IXmlNode>(mx->GetAllMarks());
    EXPECT_TRUE(doc);
    if (!doc) return {};
    EXPECT_EQ(doc->NodeType(), TXmlNodeType::Document);
    EXPECT_EQ(doc->DocumentElement()->NodeName(), "marked");
    std::vector<std::string> ruids;
    for (const TComPtr<IXmlNode>& el : doc->DocumentElement()->ChildElements()) {
      EXPECT_EQ(el->NodeName(), "ruid");
      ruids.push_back(el->Text());
    }
    return ruids;
  }
};

TEST_F(MarksTest, SingleMarksNeedNoRecord) {
  TComPtr<IMorvex2> mx = Open();
  EXPECT_EQ(MarkedRuids(mx.Get()), std::vector<std::string>{});
  EXPECT_EQ(Supports<IXmlNode>(mx->GetAllMarks())->Xml(), "<marked/>");

  const TRecId nowhere = Rec(500);
  mx->ToggleMark(nowhere);
  mx->ToggleMark(Rec(2));
  mx->ToggleMark(-7);
  EXPECT_TRUE(mx->IsMarked(nowhere));
  EXPECT_TRUE(mx->IsMarked(-7));
  EXPECT_FALSE(mx->IsMarked(Rec(1)));
  EXPECT_EQ(mx->MarkedCount(), 3);
  // Only listed records appear in the XML.
  EXPECT_EQ(MarkedRuids(mx.Get()), std::vector<std::string>{"2"});
  mx->ToggleMark(nowhere);
  EXPECT_FALSE(mx->IsMarked(nowhere));
  EXPECT_EQ(mx->MarkedCount(), 2);
  mx->ClearAllMarks();
  EXPECT_EQ(mx->MarkedCount(), 0);
  EXPECT_FALSE(mx->IsMarked(Rec(2)));
}

TEST_F(MarksTest, AllListedRecordsAreMarkedInvertedAndToggled) {
  // Listed: the records with a = 1, ordered by name: 1 (a), 3 (b), 0 (c).
  TComPtr<IMorvex2> mx = Open(R"(<lim><limit class="MX.TestLimit" field="a" eq="1"/></lim>
                                 <sort><cmp class="MX.TestCmp" field="name"/></sort>)");
  ASSERT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(1), Rec(3), Rec(0)}));
  mx->ToggleMark(Rec(2));
  mx->MarkAll();
  EXPECT_EQ(mx->MarkedCount(), 3);
  EXPECT_FALSE(mx->IsMarked(Rec(2)));
  EXPECT_EQ(MarkedRuids(mx.Get()), (std::vector<std::string>{"1", "3", "0"}));

  // Inverting touches listed records only: the mark of the unlisted record 2 stays.
  mx->ToggleMark(Rec(2));
  mx->ToggleMark(Rec(3));
  mx->InverseAllMarks();
  EXPECT_EQ(mx->MarkedCount(), 2);
  EXPECT_TRUE(mx->IsMarked(Rec(2)));
  EXPECT_TRUE(mx->IsMarked(Rec(3)));
  EXPECT_FALSE(mx->IsMarked(Rec(0)));
  EXPECT_FALSE(mx->IsMarked(Rec(1)));
  mx->ToggleMark(Rec(3));
  mx->InverseAllMarks();
  mx->InverseAllMarks();
  EXPECT_EQ(mx->MarkedCount(), 1);
  mx->ToggleMark(Rec(2));
  mx->MarkAll();
  mx->InverseAllMarks();
  EXPECT_EQ(mx->MarkedCount(), 0);

  // ToggleAllMarks: with any mark it clears them all, with none it marks every listed record.
  mx->ToggleMark(Rec(2));
  mx->ToggleAllMarks();
  EXPECT_EQ(mx->MarkedCount(), 0);
  mx->ToggleAllMarks();
  EXPECT_EQ(mx->MarkedCount(), 3);
  EXPECT_EQ(MarkedRuids(mx.Get()), (std::vector<std::string>{"1", "3", "0"}));
}

TEST_F(MarksTest, MarksReadFromXmlCountEachRecordOnce) {
  TComPtr<IMorvex2> mx = Open();
  mx->ToggleMark(Rec(0));
  mx->SetAllMarks(
      u"<marked><ruid>2</ruid><ruid>0</ruid><ruid>2</ruid><ruid>99</ruid><ruid>x</ruid>"
      u"<other>1</other></marked>");
  EXPECT_EQ(mx->MarkedCount(), 2);
  EXPECT_TRUE(mx->IsMarked(Rec(0)));
  EXPECT_TRUE(mx->IsMarked(Rec(2)));
  EXPECT_FALSE(mx->IsMarked(Rec(1)));
  // Another root element selects nothing.
  mx->SetAllMarks(u"<marks><ruid>1</ruid></marks>");
  EXPECT_EQ(mx->MarkedCount(), 2);

  // What one view writes another reads back, in the writer's list order.
  TComPtr<IMorvex2> sorted = Open(R"(<sort><cmp class="MX.TestCmp" field="name"/></sort>)");
  sorted->MarkAll();
  sorted->ToggleMark(Rec(2));
  const std::vector<std::string> ruids = MarkedRuids(sorted.Get());
  EXPECT_EQ(ruids, (std::vector<std::string>{"1", "3", "0"}));
  TComPtr<IMorvex2> fresh = Open();
  fresh->SetAllMarks(Win1251ToWide(Supports<IXmlNode>(sorted->GetAllMarks())->Xml()));
  EXPECT_EQ(MarkedRuids(fresh.Get()), (std::vector<std::string>{"0", "1", "3"}));
  EXPECT_EQ(fresh->MarkedCount(), 3);
}

TEST_F(MarksTest, MarksTextThatIsNoXmlFailsAndKeepsTheMarks) {
  TComPtr<IMorvex2> mx = Open();
  mx->ToggleMark(Rec(1));
  const std::string not_xml = testing::FailureOf([&] { mx->SetAllMarks(u"<marked><ruid>2"); });
  EXPECT_EQ(not_xml.rfind(std::string(u8"Текст не является документом XML"_w), 0), 0u)
      << Win1251ToUtf8(not_xml);
  EXPECT_EQ(testing::FailureOf([&] { mx->SetAllMarks(u""); }),
            u8"TMorvex.SetAllMarks: текст отметок пуст"_w);
  EXPECT_EQ(mx->MarkedCount(), 1);
  EXPECT_TRUE(mx->IsMarked(Rec(1)));
}

TEST_F(MarksTest, MarkedRecordsPassEveryLimit) {
  TComPtr<IMorvex2> mx = Open(R"(<lim><limit class="MX.TestLimit" field="a" eq="2"/></lim>)");
  ASSERT_EQ(ListedRecords(mx.Get()), TRecs{Rec(2)});
  mx->ToggleMark(Rec(1));
  mx->Refresh();
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(1), Rec(2)}));
  mx->ToggleMark(Rec(1));
  mx->Set_LimXML(std::u16string(kLimA1));
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(0), Rec(1), Rec(3)}));
}

TEST_F(MarksTest, OnlyMarkedOverAViewWithoutListIsAscendingAndLeavesNoListBehind) {
  TComPtr<IMorvex2> mx = Open("", R"(can-add-rec="1")");
  mx->ToggleMark(Rec(3));
  mx->ToggleMark(Rec(0));
  mx->Set_ShowOnlyMarked(true);
  EXPECT_TRUE(mx->Get_ShowOnlyMarked());
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(0), Rec(3)}));
  EXPECT_EQ(mx->RecIdxById(Rec(3)), 1);
  mx->Set_ShowOnlyMarked(false);
  EXPECT_FALSE(mx->Get_ShowOnlyMarked());
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(0), Rec(1), Rec(2), Rec(3)}));
  // Without a record list a new record of the table shows at once.
  mx->EditRec(mxEditRecNew);
  mx->SetFieldValue(mx->FieldIdByName(u"a"), TVariant("5"));
  EXPECT_EQ(mx->PostChanges(), Rec(4));
  EXPECT_EQ(mx->RecordCount(), 5);
  // Off while off changes nothing.
  mx->Set_ShowOnlyMarked(false);
  EXPECT_EQ(mx->RecordCount(), 5);
}

TEST_F(MarksTest, OnlyMarkedTwiceThenOffRestoresTheFirstList) {
  TComPtr<IMorvex2> mx = Open(R"(<lim><limit class="MX.TestLimit" field="a" eq="1"/></lim>
                                 <sort><cmp class="MX.TestCmp" field="name"/></sort>)");
  const TRecs before = ListedRecords(mx.Get());
  ASSERT_EQ(before, (TRecs{Rec(1), Rec(3), Rec(0)}));
  mx->ToggleMark(Rec(0));
  mx->ToggleMark(Rec(3));
  mx->Set_ShowOnlyMarked(true);
  // The marked records keep their order in the list.
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(3), Rec(0)}));
  mx->ToggleMark(Rec(3));
  mx->Set_ShowOnlyMarked(true);
  EXPECT_EQ(ListedRecords(mx.Get()), TRecs{Rec(0)});
  // Refresh and filtering keep the marked-only list.
  mx->Refresh();
  EXPECT_EQ(ListedRecords(mx.Get()), TRecs{Rec(0)});
  mx->Set_ShowOnlyMarked(false);
  EXPECT_EQ(ListedRecords(mx.Get()), before);
  EXPECT_EQ(mx->RecIdxById(Rec(0)), 2);
}

TEST_F(MarksTest, LimitsPutWhileOnlyMarkedAreShownApplyWhenSwitchedOff) {
  TComPtr<IMorvex2> mx = Open(R"(<lim><limit class="MX.TestLimit" field="a" eq="1"/></lim>)");
  mx->ToggleMark(Rec(1));
  mx->Set_ShowOnlyMarked(true);
  mx->Set_LimXML(std::u16string(kLimA2));
  EXPECT_EQ(ListedRecords(mx.Get()), TRecs{Rec(1)});
  mx->Set_ShowOnlyMarked(false);
  // The new limit, and the marked record that passes any limit.
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(1), Rec(2)}));
  // The next round starts from a clean state: the restored list is the filtered one.
  mx->Set_ShowOnlyMarked(true);
  mx->Set_ShowOnlyMarked(false);
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(1), Rec(2)}));
}

TEST_F(MarksTest, OrderPutWhileOnlyMarkedAreShownReordersBothLists) {
  TComPtr<IMorvex2> mx = Open(R"(<sort><cmp class="MX.TestCmp" field="name"/></sort>)");
  ASSERT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(1), Rec(2), Rec(3), Rec(0)}));
  mx->ToggleMark(Rec(2));
  mx->ToggleMark(Rec(0));
  mx->Set_ShowOnlyMarked(true);
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(2), Rec(0)}));
  // Ordered by a: 1, 1, 2, 1; equal keys keep the order they came in.
  mx->Set_SortXML(std::u16string(kSortA));
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(0), Rec(2)}));
  // The saved list is ordered anew: by a, from the order it had by name.
  mx->Set_ShowOnlyMarked(false);
  EXPECT_EQ(ListedRecords(mx.Get()), (TRecs{Rec(1), Rec(3), Rec(0), Rec(2)}));
}

TEST_F(MarksTest, OnlyMarkedWithAMarkOutsideTheListFailsAndChangesNothing) {
  TComPtr<IMorvex2> mx = Open(R"(<lim><limit class="MX.TestLimit" field="a" eq="2"/></lim>)");
  const TRecs listed = ListedRecords(mx.Get());
  mx->ToggleMark(Rec(0));
  EXPECT_EQ(testing::FailureOf([&] { mx->Set_ShowOnlyMarked(true); }),
            u8"TMorvex.Set_ShowOnlyMarked: отмеченной записи (ruid 0) нет в списке записей "
            u8"представления"_w);
  EXPECT_FALSE(mx->Get_ShowOnlyMarked());
  EXPECT_EQ(ListedRecords(mx.Get()), listed);
}

}  // namespace
}  // namespace morvex
