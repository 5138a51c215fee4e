// In-based mode: limit and sort texts handed down a chain of views to the bottom view, which
// answers with the keys of the records; the top builds its list and keeps its marks by key.
#include <gtest/gtest.h>

#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "morvex/xml.h"
#include "support/capture_log.h"
#include "support/memory_table.h"
#include "support/open_view.h"
#include "support/test_children.h"
#include "views/morvex.h"

namespace morvex {
namespace {

using testing::OpenView;

// The bottom of the chain as a remote view is to the chain: it records what it is asked and
// answers with the keys it was given.
struct TServer {
  std::vector<std::string> Limits, Sorts;
  TKeyList Keys;
  std::vector<std::pair<int32_t, int32_t>> Ensured;  // (record index, position)
};
TServer* g_server = nullptr;

class TFakeRemoteView : public TMorvex {
 public:
  const char* ClassName() const override { return "TFakeRemoteView"; }

 protected:
  bool FetchRecordIdList(const std::string& lim, const std::string& sort, TComPtr<IXmlNode>&,
                         TKeyList& keys) override {
    g_server->Limits.push_back(lim);
    g_server->Sorts.push_back(sort);
    keys = g_server->Keys;
    return true;
  }
};

class TFakeRemoteTable : public testing::TMemoryTable, public IMorvexRemoteTable {
 public:
  TFakeRemoteTable() : TMemoryTable({"id", "name"}, {}) {
    Load({"id", "name"}, {{"10", "a"}, {"11", "b"}, {"12", "c"}, {"13", "d"}});
  }
  bool QueryInterface(const TGUID& iid, void** obj) override {
    return QueryAs<IMorvexRemoteTable>(this, iid, obj) || TMemoryTable::QueryInterface(iid, obj);
  }
  bool FetchIndex(const std::u16string&, const std::u16string&, TKeyList&,
                  TComPtr<IXmlNode>&) override {
    return false;
  }
  bool EnsureRecordData(int32_t rec_idx, int32_t, const TRecIdList*, int32_t position) override {
    g_server->Ensured.emplace_back(rec_idx, position);
    return true;
  }
  bool GetDbInfo(TComPtr<IXmlNode>&) override { return false; }
  std::u16string TableName() override { return u"t"; }
  void SetLimAndOrder(const std::u16string&, const std::u16string&) override {}
};

constexpr std::string_view kChain = R"(<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1">
  <based-on><morvex class="MX.Morvex" lim-and-sort-in-based-mx="1">
    <lim><limit class="MX.TestLimit" field="name" eq="L"/></lim>
    <based-on><morvex class="MX.TestRemoteView">
      <table class="MX.TestRemoteTable"/>
      <lim><limit class="MX.NotLimit" tag="B"><limit class="MX.FalseLimit"/></limit></lim>
    </morvex></based-on>
  </morvex></based-on>
</morvex>)";

class InBasedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::RegisterTestClasses();
    OskanFactory().Register("TestRemoteView",
                            [] { return TComPtr<IInterface>(MakeObj<TFakeRemoteView>()); });
    OskanFactory().Register("TestRemoteTable",
                            [] { return TComPtr<IInterface>(MakeObj<TFakeRemoteTable>()); });
    g_server = &server;
    top = Supports<IMorvex2>(OpenView(kChain));
    ASSERT_TRUE(top);
  }
  void TearDown() override { g_server = nullptr; }
  std::string Name(int32_t pos) {
    std::string s;
    top->GetFieldValue(top->RecIdByIdx(pos), top->FieldIdByName(u"name"), vtString, &s);
    return s;
  }

  TServer server;
  TComPtr<IMorvex2> top;
};

const char* kX = R"(<lim><limit class="MX.TestLimit" field="name" eq="X"/></lim>)";

TEST_F(InBasedTest, AfterInitTheViewShowsItsAllRecordsSequence) {
  EXPECT_TRUE(server.Limits.empty());
  EXPECT_EQ(top->RecordCount(), 4);
  EXPECT_EQ(Name(3), "d");
}

TEST_F(InBasedTest, LimitsOfEveryLevelReachTheBottomInOrder) {
  server.Keys = {{2, 0}, {0, 0}, {99, 0}};
  testing::TCaptureLog log;
  top->Set_LimXML(Win1251ToWide(kX));
  ASSERT_EQ(server.Limits.size(), 1u);
  const std::string& text = server.Limits[0];
  size_t b = text.find("tag=\"B\""), l = text.find("eq=\"L\""), x = text.find("eq=\"X\"");
  ASSERT_NE(b, std::string::npos) << text;
  EXPECT_LT(b, l);
  EXPECT_LT(l, x);
  EXPECT_EQ(text.rfind("<lim>", 0), 0u);
  // The keys come back in the server's order; an unknown key leaves 0 at its place.
  ASSERT_EQ(top->RecordCount(), 3);
  EXPECT_EQ(Name(0), "c");
  EXPECT_EQ(Name(1), "a");
  EXPECT_EQ(top->RecIdByIdx(2), 0);
  EXPECT_EQ(WideToWin1251(top->Get_LimXML()), kX);
  EXPECT_EQ(log.Messages(kLogInfo),
            std::vector<std::string>{std::string(u8"Получено 3 записей"_w)});
  // The same texts again: no fetch.
  top->Set_LimXML(Win1251ToWide(kX));
  EXPECT_EQ(server.Limits.size(), 1u);
}

TEST_F(InBasedTest, MarkedRecordsAreKeptByAGeneratedOrAndSurviveTheFetch) {
  server.Keys = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  top->Set_LimXML(Win1251ToWide(kX));
  top->ToggleMark(top->RecIdByIdx(3));  // ruid 3
  server.Keys = {{1, 0}};
  const std::string y = R"(<lim><limit class="MX.TestLimit" field="name" eq="Y"/></lim>)";
  top->Set_LimXML(Win1251ToWide(y));
  // The top keeps its marks through the generated "or"; the views below add their own limits
  // in front of it.
  const std::string& text = server.Limits.back();
  EXPECT_NE(text.find("<limit class=\"MX.BooleanLimit\" op=\"or\"><limit "
                      "class=\"MX.IntSetLimit\" field=\"id\" values=\"3\" not-null-meets=\"1\"/>"
                      "<limit class=\"MX.BooleanLimit\" op=\"and\"><limit class=\"MX.TestLimit\" "
                      "field=\"name\" eq=\"Y\"/></limit></limit>"),
            std::string::npos)
      << text;
  // The record whose key was marked is marked again, though the server did not return it.
  EXPECT_EQ(top->MarkedCount(), 1);
  ASSERT_EQ(top->RecordCount(), 1);
  EXPECT_EQ(Name(0), "b");
}

TEST_F(InBasedTest, MarksWithoutALimitTextHandDownTheEmptyText) {
  server.Keys = {{0, 0}, {1, 0}};
  top->Set_LimXML(Win1251ToWide(kX));
  top->ToggleMark(top->RecIdByIdx(0));
  top->Set_LimXML(u"");
  // Nothing is generated, and the views below add nothing to an empty text.
  EXPECT_EQ(server.Limits.back(), "");
  EXPECT_EQ(top->MarkedCount(), 1);
}

TEST_F(InBasedTest, ReadsTellTheRemoteTableWhereTheRecordStands) {
  server.Keys = {{2, 0}, {0, 0}};
  top->Set_LimXML(Win1251ToWide(kX));
  EXPECT_EQ(Name(1), "a");
  ASSERT_FALSE(server.Ensured.empty());
  EXPECT_EQ(server.Ensured.back(), std::make_pair(0, 1));
}

TEST(InBasedLocalTest, ReadsOverALocalTableNeedNoFetch) {
  testing::RegisterTestClasses();
  TComPtr<IMorvex2> mx = Supports<IMorvex2>(
      OpenView(R"(<morvex class="MX.Morvex" lim-and-sort-in-based-mx="1">)"
               R"(<table class="MX.TestTable" fields="name" rows="a;b"/></morvex>)"));
  mx->ToggleMark(mx->RecIdByIdx(1));
  mx->Set_ShowOnlyMarked(true);
  std::string name;
  ASSERT_TRUE(mx->GetFieldValue(mx->RecIdByIdx(0), mx->FieldIdByName(u"name"), vtString, &name));
  EXPECT_EQ(name, "b");
}

}  // namespace
}  // namespace morvex
