// Filtering and ordering through views over dBASE files: the record list that limits and
// comparators make, the candidate phase of limits that name their records at once, the trace
// of a filtering, and what a failing text or a failing pass leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/child_object.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/capture_log.h"
#include "support/failure.h"
#include "support/memory_table.h"
#include "support/order_views.h"
#include "views/morvex.h"

namespace morvex {
namespace {

using testing::FailureOf;

using testing::Column;
using testing::ExpectPositionsInverse;
using testing::Ordinals;
using testing::OwnRecId;
using testing::TCaptureLog;
using testing::TDbfViewFile;
using testing::TDebugTraceScope;
using testing::TLogEntry;

using TOrdinals = std::vector<int32_t>;
using TLabels = std::vector<std::string>;

// Global because the limits are built by the class factory from definition text, so a test has no
// object of its own to ask. A test that wants the count of one step sets the counter back to zero
// just before that step.
int gMeetsCalls = 0;
int gRecIdMeetsCalls = 0;

// "MX.TestSetLimit": lets through the records whose ordinals "@ids" lists (comma separated).
// With "@answers" true it also names them at once through RecIdMeets; "@fails" names an
// ordinal whose Meets fails. Calls are counted in gMeetsCalls and gRecIdMeetsCalls.
class TSetLimit : public TMorvexChildObject, public IMorvexLimit {
 public:
  // IMorvexLimit is tried first; other interfaces are left to the base class.
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexLimit>(this, iid, obj) || TMorvexChildObject::QueryInterface(iid, obj);
  }
  // Only the ordinal of the identifier is compared, not its level. The call is counted before the
  // failure check, so a call that throws is counted too.
  bool Meets(TRecId rec_id) override {
    ++gMeetsCalls;
    const int32_t ordinal = ExtractCompoundIdOrd(rec_id);
    if (ordinal == FFails) throw EMorvexError("test limit failed");
    return FIds.count(ordinal) != 0;
  }
  // Returning false leaves the tree untouched and tells the view to fall back on Meets for this
  // limit. Returning true makes the added identifiers the whole answer, and Meets is then not
  // called for this limit.
  bool RecIdMeets(TIntKeyAVLtree& rec_ids) override {
    ++gRecIdMeetsCalls;
    if (!FAnswers) return false;
    // The ordinals from the text are turned into identifiers of the view that owns the limit,
    // because the view works with record identifiers and not with bare ordinals.
    for (int32_t ordinal : FIds) rec_ids.Add(OwnRecId(GetMorvex(), ordinal));
    return true;
  }
  // The trace test expects this exact text in the job titles, with the ordinals as they were
  // written and not sorted.
  std::u16string LimitInfo() override { return Win1251ToWide("TSetLimit " + FText); }
  std::u16string SQLLimit() override { return {}; }

 protected:
  // For "5,0,2,3" the loop cuts at positions 1, 3 and 5 and then at the end of the text. An empty
  // text skips the loop and gives a limit that passes nothing. A piece that does not start with a
  // number makes std::stoi throw, so the limit fails to initialise.
  void OwnInit(IXmlNode* node) override {
    FText = NodeAsStr(node, "@ids", "");
    for (size_t start = 0; start < FText.size();) {
      // After the last comma find returns npos, the largest size_t. Clamping it to the text's
      // length gives the right length for the last piece and lets start pass the end, which stops
      // the loop; adding 1 to npos itself would wrap to 0 and start over.
      size_t comma = std::min(FText.find(',', start), FText.size());
      FIds.insert(std::stoi(FText.substr(start, comma - start)));
      start = comma + 1;
    }
    FAnswers = NodeAsBoolean(node, "@answers", false);
    FFails = NodeAsInt(node, "@fails", -1);
  }

 private:
  std::string FText;
  // A set drops repeated ordinals and iterates in ascending order, so "5,0,2,3" is handed over by
  // RecIdMeets as 0, 2, 3, 5.
  std::set<int32_t> FIds;
  bool FAnswers = false;
  // -1 equals no record ordinal, so by default Meets does not fail.
  int32_t FFails = -1;
};

// Six records; "n" has ties, "s" is no number for record 4.
constexpr std::string_view kSource = R"(
  field label C 2
  field n N 4
  field s C 4
  record a | 3 | 1
  record b | 1 | 2
  record c | 2 | 3
  record d | 1 | 4
  record e | 3 | x
  record f | 2 | 6
)";

// On the source records this gives b, d (1), c, f (2), a, e (3). The three pairs of ties are what
// let the tests see which order the records had before a sort.
constexpr std::u16string_view kByN = uR"(<sort><cmp class="MX.IntCmp" field="n"/></sort>)";
// The labels are all different, so this order has no ties: it is the exact reverse of the
// sequence, whatever order the list had before.
constexpr std::u16string_view kByLabelDesc =
    uR"(<sort><cmp class="MX.StrCmp" field="label" order="desc"/></sort>)";

class ViewsFilterTest : public ::testing::Test {
 protected:
  // Registration is needed once per suite and has to come before the first definition that names
  // the class. The factory gets the name without the "MX." prefix that the definitions use.
  static void SetUpTestSuite() {
    OskanFactory().Register("TestSetLimit",
                            [] { return TComPtr<IInterface>(MakeObj<TSetLimit>()); });
  }
  // The counters outlive a test, so without this reset the exact counts would depend on which
  // tests ran earlier.
  void SetUp() override { gMeetsCalls = gRecIdMeetsCalls = 0; }

  // Gives the tests access to the limits and comparators held by a view, through Lim, LimCount and
  // SortCount.
  TComPtr<IMorvexInside> Inside(IMorvex* view) { return Supports<IMorvexInside>(view); }

  // The framework builds a new fixture object for each test, so each test has its own file object.
  TDbfViewFile file{kSource};
};

TEST_F(ViewsFilterTest, WithoutLimitsAndComparatorsPositionsFollowTheSequence) {
  TComPtr<IMorvex> view = file.Open();
  EXPECT_EQ(view->RecordCount(), 6);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 2, 3, 4, 5}));
  ExpectPositionsInverse(view.Get());
}

TEST_F(ViewsFilterTest, RecordListOnlyWithLimitsOrComparators) {
  // Without a record list the view follows its table's records as they come and go.
  TComPtr<testing::TMemoryTable> table = testing::MakeTable({"n"}, {{"2"}, {"1"}});
  TComPtr<TMorvex> view = MakeObj<TMorvex>();
  view->Assemble(nullptr, table, {});
  view->Refresh();
  // No Refresh follows, so the third record can show up only because the count is taken from the
  // table itself.
  table->Load({"n"}, {{"2"}, {"1"}, {"3"}});
  EXPECT_EQ(view->RecordCount(), 3);

  view->Set_SortXML(std::u16string(kByN));
  // The added record has the lowest key and would come first in a list made now. The expected 1,
  // 0, 2 therefore shows the list of three records that the sort text built.
  table->Load({"n"}, {{"2"}, {"1"}, {"3"}, {"0"}});
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{1, 0, 2}));

  // Ordering without comparators keeps the list as it stands; a filtering with neither limits
  // nor comparators drops it, and an ordering makes one again.
  view->Set_SortXML(u"");
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{1, 0, 2}));
  // Dropping the list brings back all four records, including the one loaded after the list was
  // made.
  view->Refresh();
  EXPECT_EQ(view->RecordCount(), 4);
  table->Load({"n"}, {{"2"}, {"1"}});
  EXPECT_EQ(view->RecordCount(), 2);
  // The ordering makes a list of the two records present at this moment, so the third record
  // loaded next stays out of it.
  view->RefreshSort();
  table->Load({"n"}, {{"2"}, {"1"}, {"3"}});
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1}));
}

TEST_F(ViewsFilterTest, ComparatorsWithoutLimits) {
  TComPtr<IMorvex> view = file.Open(R"(<sort><cmp class="MX.IntCmp" field="n"/></sort>)");
  // Ties keep the sequence order.
  const TOrdinals by_n = {1, 3, 2, 5, 0, 4};
  EXPECT_EQ(Ordinals(view.Get()), by_n);
  // With false the view filters but does not order. The comparators are kept, which the later
  // Refresh shows by returning to the sorted order.
  view->SetLimXmlEx(u"", false);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 2, 3, 4, 5}));
  ExpectPositionsInverse(view.Get());
  view->Refresh();
  EXPECT_EQ(Ordinals(view.Get()), by_n);
  ExpectPositionsInverse(view.Get());
  view->SetLimXmlEx(uR"(<lim><limit class="MX.TestSetLimit" ids="0,2,3"/></lim>)", false);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 2, 3}));
  // The same text with true also orders: records 3, 2 and 0 have n = 1, 2 and 3.
  view->SetLimXmlEx(uR"(<lim><limit class="MX.TestSetLimit" ids="0,2,3"/></lim>)", true);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{3, 2, 0}));
}

TEST_F(ViewsFilterTest, LimitsTestEachRecordOnceInSequenceOrder) {
  TComPtr<IMorvex> view = file.Open(R"(<lim><limit class="MX.TestSetLimit" ids="5,0,2,3"/></lim>)");
  // One call for each of the six records, made while the view was opened.
  EXPECT_EQ(gMeetsCalls, 6);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 2, 3, 5}));
  ExpectPositionsInverse(view.Get());
  int32_t position;
  // A record that the limit stopped has no position: the lookup returns false, and position is not
  // read.
  EXPECT_FALSE(view->GetRecIdxById(OwnRecId(view.Get(), 1), position));
}

TEST_F(ViewsFilterTest, SortXmlPutReordersWithoutFilteringAgain) {
  TComPtr<IMorvex> view = file.Open(
      R"(<lim><limit class="MX.TestSetLimit" ids="0,2,3,5"/></lim>
         <sort><cmp class="MX.IntCmp" field="n"/></sort>)");
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{3, 2, 5, 0}));
  // Drops the calls made while opening, so the zero expected at the end covers the sort steps
  // alone.
  gMeetsCalls = 0;
  view->Set_SortXML(std::u16string(kByLabelDesc));
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{5, 3, 2, 0}));
  // Records that the new comparators hold equal keep the order of the list they came in.
  view->Set_SortXML(std::u16string(kByN));
  // The list came in as 5, 3, 2, 0. Records 5 and 2 both have n = 2 and keep that order, whereas a
  // new filtering would have started from the sequence and put 2 before 5.
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{3, 5, 2, 0}));
  view->RefreshSort();
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{3, 5, 2, 0}));
  EXPECT_EQ(gMeetsCalls, 0);
  ExpectPositionsInverse(view.Get());
  EXPECT_EQ(view->Get_SortXML(), kByN);
}

// Locally both texts at once are the two calls: the new order breaks its ties in the order
// the definition's comparators gave.
TEST_F(ViewsFilterTest, BothTextsAtOnceAreTheLimitThenTheSort) {
  // The descending order of the definition is what makes the tie order visible. After the limit
  // the list is 5, 4, 2, 1, 0, and sorting it by n gives 1, 5, 2, 4, 0; from the plain sequence it
  // would be 1, 2, 5, 0, 4.
  const char* definition = R"(<sort><cmp class="MX.StrCmp" field="label" order="desc"/></sort>)";
  const std::u16string lim = uR"(<lim><limit class="MX.TestSetLimit" ids="0,1,2,4,5"/></lim>)";
  TComPtr<IMorvex> one_by_one = file.Open(definition);
  one_by_one->Set_LimXML(lim);
  one_by_one->Set_SortXML(std::u16string(kByN));
  TComPtr<IMorvex> at_once = file.Open(definition);
  Supports<IMorvexTexts>(at_once)->SetLimAndSortXML(lim, std::u16string(kByN));
  EXPECT_EQ(Ordinals(at_once.Get()), Ordinals(one_by_one.Get()));
  EXPECT_EQ(Ordinals(at_once.Get()), (TOrdinals{1, 5, 2, 4, 0}));
  EXPECT_EQ(at_once->Get_LimXML(), lim);
  EXPECT_EQ(at_once->Get_SortXML(), kByN);
}

TEST_F(ViewsFilterTest, LimXmlPutWithTheTextHeldRefreshesTheSameLimits) {
  TComPtr<IMorvex> view = file.Open(R"(<lim><limit class="MX.TestSetLimit" ids="1,2"/></lim>)");
  // Holding a reference keeps the first limit alive, so a new limit cannot be given the same
  // address and the later inequality check stays meaningful.
  TComPtr<IInterface> limit = Inside(view.Get())->Lim(0);
  gMeetsCalls = 0;
  view->Set_LimXML(view->Get_LimXML());
  EXPECT_EQ(Inside(view.Get())->Lim(0).Get(), limit.Get());
  // Keeping the limit objects does not skip the work: all six records are tested again.
  EXPECT_EQ(gMeetsCalls, 6);
  // The texts are what is compared, not their meaning: "2,1" lets the same records through as
  // "1,2" but still leads to a new limit object.
  view->Set_LimXML(uR"(<lim><limit class="MX.TestSetLimit" ids="2,1"/></lim>)");
  EXPECT_NE(Inside(view.Get())->Lim(0).Get(), limit.Get());
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{1, 2}));
}

TEST_F(ViewsFilterTest, LimitTextWithAnotherRootDefinesNoLimits) {
  TComPtr<IMorvex> view = file.Open(R"(<lim><limit class="MX.TestSetLimit" ids="1"/></lim>)");
  const std::u16string text = uR"(<limits><limit class="MX.TestSetLimit" ids="1"/></limits>)";
  view->Set_LimXML(text);
  EXPECT_EQ(Inside(view.Get())->LimCount(), 0);
  // The text is kept and returned as it was put, although no limit came from it.
  EXPECT_EQ(view->Get_LimXML(), text);
  EXPECT_EQ(view->RecordCount(), 6);
}

TEST_F(ViewsFilterTest, FailingTextLeavesNoLimitsOrComparatorsAndEveryRecord) {
  struct TCase {
    std::string_view name;
    bool sort;  // the text goes to SortXML put, otherwise to LimXML put
    std::u16string_view text;
    std::string_view message_start;
  };
  // The cases cover a text that cannot be parsed, a class that is unknown, a known class that is
  // no limit, and a comparator list whose first entry is valid and second is not. In the last one
  // the count must still be zero, so the valid first comparator is not kept either.
  const TCase cases[] = {
      {"limit text not XML", false, u"<lim><limit", u8"Текст не является документом XML"_w},
      {"unknown limit class", false, uR"(<lim><limit class="MX.NoSuchLimit"/></lim>)",
       u8"Неизвестный класс \"MX.NoSuchLimit\""_w},
      {"limit without the interface", false,
       uR"(<lim><limit class="MX.StrCmp" field="label"/></lim>)", "Assertion failure"},
      {"sort text not XML", true, u"<sort", u8"Текст не является документом XML"_w},
      {"comparator without a field", true,
       uR"(<sort><cmp class="MX.IntCmp" field="label"/><cmp class="MX.IntCmp" field="zz"/></sort>)",
       u8"Не найдено поле zz"_w},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TComPtr<IMorvex> view = file.Open(
        R"(<lim><limit class="MX.TestSetLimit" ids="4,1"/></lim>
           <sort><cmp class="MX.IntCmp" field="n"/></sort>)");
    // Confirms that the view starts both filtered and ordered, so the full sequence expected after
    // the failure is a real change.
    ASSERT_EQ(Ordinals(view.Get()), (TOrdinals{1, 4}));
    const std::string failure = FailureOf([&] {
      if (c.sort)
        view->Set_SortXML(std::u16string(c.text));
      else
        view->Set_LimXML(std::u16string(c.text));
    });
    // Only the start is compared; a message may go on with details.
    EXPECT_TRUE(failure.starts_with(c.message_start)) << Win1251ToUtf8(failure);
    // The failing text is still the one that the getter returns.
    EXPECT_EQ(c.sort ? view->Get_SortXML() : view->Get_LimXML(), c.text);
    EXPECT_EQ(c.sort ? Inside(view.Get())->SortCount() : Inside(view.Get())->LimCount(), 0);
    // A failing sort text also undoes the effect of the limit on the list: all six records are
    // back, in sequence order.
    EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 2, 3, 4, 5}));
    ExpectPositionsInverse(view.Get());
  }
}

TEST_F(ViewsFilterTest, SetLimXmlExWithAFailingTextFailsTheSameWay) {
  TComPtr<IMorvex> view = file.Open(R"(<lim><limit class="MX.TestSetLimit" ids="1"/></lim>)");
  EXPECT_TRUE(FailureOf([&] {
                view->SetLimXmlEx(u"<lim", true);
              }).starts_with(u8"Текст не является документом XML"_w));
  EXPECT_EQ(Inside(view.Get())->LimCount(), 0);
  EXPECT_EQ(view->RecordCount(), 6);
}

TEST_F(ViewsFilterTest, FailureDuringAPassLeavesEveryRecord) {
  TComPtr<IMorvex> view = file.Open(R"(<lim><limit class="MX.TestSetLimit" ids="0,1"/></lim>)");
  // A limit that fails while filtering.
  EXPECT_EQ(
      FailureOf([&] {
        // Records 0 to 2 are tested before record 3 fails, yet the list shows no partial result.
        view->Set_LimXML(uR"(<lim><limit class="MX.TestSetLimit" ids="0,1" fails="3"/></lim>)");
      }),
      "test limit failed");
  // The text itself was valid, so its limit stays in place, unlike after a text that cannot be
  // read.
  EXPECT_EQ(Inside(view.Get())->LimCount(), 1);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 2, 3, 4, 5}));

  // A comparator that fails while ordering, on SortXML put and on Refresh.
  view->Set_LimXML(uR"(<lim><limit class="MX.TestSetLimit" ids="0,1,3,4"/></lim>)");
  ASSERT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 3, 4}));
  // This is the "s" value of record 4. The limits used for the ordering checks let that record
  // through, so the comparator does meet it.
  const std::string not_a_number = std::string(u8"\"x\" не является числом"_w);
  EXPECT_EQ(FailureOf([&] {
              view->Set_SortXML(uR"(<sort><cmp class="MX.SingleCmp" field="s"/></sort>)");
            }),
            not_a_number);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 2, 3, 4, 5}));
  // Passing false filters without running the comparator that is still held, so this step succeeds
  // and gives the Refresh a filtered list to lose.
  view->SetLimXmlEx(uR"(<lim><limit class="MX.TestSetLimit" ids="0,1,3,4"/></lim>)", false);
  ASSERT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 3, 4}));
  EXPECT_EQ(FailureOf([&] { view->Refresh(); }), not_a_number);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 1, 2, 3, 4, 5}));
  ExpectPositionsInverse(view.Get());
}

TEST_F(ViewsFilterTest, CandidatesFromRecordListAnswers) {
  TComPtr<IMorvex> view = file.Open();
  // The last limit is asked first; limits that answer are not asked Meets; the others test
  // only the candidates, which come in ascending order.
  view->SetLimXmlEx(
      uR"(<lim>
      <limit class="MX.TestSetLimit" ids="5,3,2,1,0" answers="1"/>
      <limit class="MX.TestSetLimit" ids="1,2,5"/>
      <limit class="MX.TestSetLimit" ids="5,2,3,4" answers="1"/></lim>)",
      false);
  // All three limits are asked, including the middle one, which returns false.
  EXPECT_EQ(gRecIdMeetsCalls, 3);
  // The answers {2,3,4,5} and {0,1,2,3,5} leave 2, 3 and 5 as candidates. The middle limit tests
  // just these three and stops 3.
  EXPECT_EQ(gMeetsCalls, 3);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{2, 5}));
  view->Set_SortXML(std::u16string(kByLabelDesc));
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{5, 2}));
  ExpectPositionsInverse(view.Get());
}

TEST_F(ViewsFilterTest, DisjointRecordListAnswersEndTheCandidatePhase) {
  TComPtr<IMorvex> view = file.Open(
      R"(<lim><limit class="MX.TestSetLimit" ids="0,1" answers="1"/>
              <limit class="MX.TestSetLimit" ids="2,3" answers="1"/>
              <limit class="MX.TestSetLimit" ids="3,4" answers="1"/>
              <limit class="MX.TestSetLimit" ids="2,4" answers="1"/></lim>)");
  // {2,4} and then {3,4} leave {4}; {2,3} empties it, and the first limit is not asked.
  EXPECT_EQ(gRecIdMeetsCalls, 3);
  EXPECT_EQ(gMeetsCalls, 0);
  // An empty result is an ordinary outcome here and not a failure, so the view shows no records
  // instead of all of them, and its limits stay.
  EXPECT_EQ(view->RecordCount(), 0);
  EXPECT_EQ(Inside(view.Get())->LimCount(), 4);
}

TEST_F(ViewsFilterTest, MarkedRecordsAlwaysPass) {
  TComPtr<IMorvex> view = file.Open(R"(<lim><limit class="MX.TestSetLimit" ids="1,2"/></lim>)");
  TComPtr<IMorvex2> marks = Supports<IMorvex2>(view);
  // Record 4 is one that the limit stops, so its place in the refreshed list comes from the mark
  // alone.
  marks->ToggleMark(OwnRecId(view.Get(), 4));
  view->Refresh();
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{1, 2, 4}));

  // In the candidate path the marked records that were not taken follow the candidates, in
  // ascending order: 3 is a candidate that the second limit stops.
  for (int32_t ordinal : {0, 5, 3}) marks->ToggleMark(OwnRecId(view.Get(), ordinal));
  const std::u16string lim =
      uR"(<lim><limit class="MX.TestSetLimit" ids="1,3,5" answers="1"/>
      <limit class="MX.TestSetLimit" ids="1,5"/></lim>)";
  view->SetLimXmlEx(lim, false);
  // The candidates are 1, 3 and 5, of which 1 and 5 are taken. The marked records are 0, 3, 4 and
  // 5; since 5 is already listed, 0, 3 and 4 follow.
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{1, 5, 0, 3, 4}));
  ExpectPositionsInverse(view.Get());
  view->Set_SortXML(std::u16string(kByLabelDesc));
  view->Refresh();
  // Once comparators are set, the marked records are sorted together with the rest and no longer
  // form a group at the end.
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{5, 4, 3, 1, 0}));

  // Disjoint answers leave no candidate; the marked records are still listed.
  view->Set_SortXML(u"");
  view->SetLimXmlEx(
      uR"(<lim><limit class="MX.TestSetLimit" ids="0,1" answers="1"/>
      <limit class="MX.TestSetLimit" ids="2,3" answers="1"/></lim>)",
      true);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{0, 3, 4, 5}));
  EXPECT_EQ(Inside(view.Get())->LimCount(), 2);
}

TEST_F(ViewsFilterTest, RefreshWhileOnlyMarkedAreShownKeepsTheList) {
  TComPtr<IMorvex> view = file.Open(R"(<lim><limit class="MX.TestSetLimit" ids="1,2,3"/></lim>)");
  TComPtr<IMorvex2> marks = Supports<IMorvex2>(view);
  marks->ToggleMark(OwnRecId(view.Get(), 2));
  marks->Set_ShowOnlyMarked(true);
  // Set after the view was opened and switched to marked records, so the count covers only the
  // Refresh.
  gMeetsCalls = 0;
  view->Refresh();
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{2}));
  EXPECT_EQ(gMeetsCalls, 0);
}

TEST_F(ViewsFilterTest, DebugTraceOfAFiltering) {
  TDebugTraceScope trace;
  // The view is opened before the log is created, so the captured entries start with the limit
  // text put below.
  TComPtr<IMorvex> view = file.Open();
  TCaptureLog log;
  const std::u16string text =
      uR"(<lim><limit class="MX.TestSetLimit" ids="0,1" answers="1"/>
      <limit class="MX.TestSetLimit" ids="1,2,3"/><limit class="MX.TestSetLimit" ids="1,2" answers="1"/></lim>)";
  view->Set_LimXML(text);
  EXPECT_EQ(Ordinals(view.Get()), (TOrdinals{1}));

  const std::vector<TLogEntry>& e = log.Entries();
  // One message, the start and end of the filtering, and a start and end for each of the three
  // limits make nine. The assertion also guards the indexed reads that follow.
  ASSERT_EQ(e.size(), 9u);
  // The identifiers are read from the log instead of being fixed in the test. The expected entries
  // then require that every limit uses the same second job.
  const int32_t filter_job = e[1].JobId, meets_job = e[2].JobId;
  EXPECT_NE(filter_job, meets_job);
  using TEvent = TLogEntry::TEvent;
  const std::string begin = "TMorvex.RefreshFilterAndOrder: Begin RecIdMeets: TSetLimit ";
  const std::string found = "TMorvex.RefreshFilterAndOrder: End RecIdMeets. Found recs: ";
  // The last limit finds 1 and 2. The middle one gives no answer but still gets its pair of
  // entries, with the count unchanged at 2. The first one leaves only record 1.
  const std::vector<TLogEntry> expected = {
      {TEvent::Message, 0, kLogInfo, 0, "TMorvex.Set_LimXML: " + WideToWin1251(text)},
      {TEvent::BeginJob, filter_job, 0, 100, "TMorvex.RefreshFilterAndOrder start"},
      {TEvent::BeginJob, meets_job, 0, 100, begin + "1,2"},
      {TEvent::EndJob, meets_job, kLogJobDone, 0, found + "2"},
      {TEvent::BeginJob, meets_job, 0, 100, begin + "1,2,3"},
      {TEvent::EndJob, meets_job, kLogJobDone, 0, found + "2"},
      {TEvent::BeginJob, meets_job, 0, 100, begin + "0,1"},
      {TEvent::EndJob, meets_job, kLogJobDone, 0, found + "1"},
      {TEvent::EndJob, filter_job, kLogJobDone, 0, "TMorvex.RefreshFilterAndOrder end"},
  };
  EXPECT_EQ(e, expected);

  // A candidate phase that ends early ends its jobs all the same.
  log.Clear();
  view->Set_LimXML(
      uR"(<lim><limit class="MX.TestSetLimit" ids="0" answers="1"/>
      <limit class="MX.TestSetLimit" ids="0" answers="1"/>
      <limit class="MX.TestSetLimit" ids="1" answers="1"/></lim>)");
  // Record 1 is found first and the next answer, 0, leaves nothing, so the first limit has no
  // entries. The job identifiers of the earlier filtering are expected again.
  const std::vector<TLogEntry> early = {
      {TEvent::BeginJob, filter_job, 0, 100, "TMorvex.RefreshFilterAndOrder start"},
      {TEvent::BeginJob, meets_job, 0, 100, begin + "1"},
      {TEvent::EndJob, meets_job, kLogJobDone, 0, found + "1"},
      {TEvent::BeginJob, meets_job, 0, 100, begin + "0"},
      {TEvent::EndJob, meets_job, kLogJobDone, 0, found + "0"},
      {TEvent::EndJob, filter_job, kLogJobDone, 0, "TMorvex.RefreshFilterAndOrder end"},
  };
  ASSERT_EQ(log.Entries().size(), 7u);
  // The first entry, which comes before the filtering starts, is left out of the comparison.
  EXPECT_EQ(std::vector<TLogEntry>(log.Entries().begin() + 1, log.Entries().end()), early);
}

}  // namespace
}  // namespace morvex
