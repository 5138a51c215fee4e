// The remote table's definition and fetch protocol against the scripted HTTP server: field
// definitions, the record index, pages of record data, the re-fetch of an outdated index, the
// checksum rule, the whole-table read and the interfaces views drive.
#include "remote/remote_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvex/base64.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "support/capture_log.h"
#include "support/failure.h"
#include "support/open_view.h"
#include "support/remote_client.h"
#include "support/remote_protocol.h"
#include "support/scripted_http_server.h"
#include "views/key_records.h"

namespace morvex {
namespace {

using testing::BinData;
using testing::FailureOf;
using testing::FieldText;
using testing::IndexAnswer;
using testing::IndexBytes;
using testing::ScriptAnswer;
using testing::TBinValue;
using testing::TCaptureLog;
using testing::THttpRequest;
using testing::TLogEntry;
using testing::TNoticeRecorder;
using testing::TRemoteDefinition;
using testing::TScriptedAnswer;
using testing::TScriptedHttpServer;
using testing::TScriptedRemoteTable;
using testing::W;

// The "params" keys of the data requests, in order.
std::vector<std::string> DataRequests(const std::vector<THttpRequest>& requests) {
  // One entry for each page asked, its keys joined by commas in the order sent. Comparing the
  // whole list therefore checks how many pages were fetched, in which order, and which record led
  // each.
  std::vector<std::string> keys;
  for (const THttpRequest& r : requests)
    if (r.Param("type-request") == "GetData") keys.push_back(r.Param("params"));
  return keys;
}

// "k1,k2,...": the keys of the positions from `first` to `last` (either way), key = 10 * pos + 7.
std::string Keys(int32_t first, int32_t last) {
  std::string keys;
  // The loop has no condition of its own and ends once `last` is added, so equal ends give one
  // key. Keys(5, 6) is "57,67", and Keys(500, 401) counts down from "5007" to "4017".
  for (int32_t p = first;; p += first <= last ? 1 : -1) {
    if (!keys.empty()) keys += ',';
    keys += std::to_string(10 * p + 7);
    if (p == last) break;
  }
  return keys;
}

// An index-and-data answer: the index of the keys, without checksums, and a record for each
// (key, name) pair.
TScriptedAnswer IndexAndDataAnswer(const std::vector<std::pair<int32_t, std::string>>& records) {
  std::vector<std::pair<int32_t, int32_t>> entries;
  std::vector<testing::TBinRecord> values;
  for (const auto& [key, name] : records) {
    // A key repeated in neighbouring records enters the index once while both its records stay:
    // {7, x} and {7, y} give one entry and two records. Only the entry before is compared, so
    // repeats must stand side by side.
    if (entries.empty() || entries.back().first != key) entries.emplace_back(key, 0);
    values.push_back({TBinValue::Integer(key), TBinValue::String(name)});
  }
  return ScriptAnswer("<answer><get-index><index>" + EncodeBase64(IndexBytes(entries)) +
                      "</index></get-index><records>" +
                      EncodeBase64(BinData({"id", "name"}, values)) + "</records></answer>");
}

// The server passes each request to Handler, which by default answers from Data. A test changes
// the server's behaviour by replacing Handler, also while a table is open, and reads back what was
// sent from Server, Log and Notices.
class RemoteTableTest : public ::testing::Test {
 protected:
  // The lambda captures the fixture and not the handler, so it looks Handler up at each request
  // and a replacement takes effect with the next one. Handler itself is filled in the body, before
  // a table can send anything.
  RemoteTableTest()
      : Data({"name"}, false), Server([this](const THttpRequest& r) { return Handler(r); }) {
    Def.Host = Server.Host();
    Handler = [this](const THttpRequest& r) { return Data.Answer(r); };
  }

  // `count` records with keys 10 * pos + 7 and names "n<pos>".
  void Fill(int32_t count) {
    // A key never equals its position: 0, 1 and 2 carry 7, 17 and 27. Code that mixes the two up
    // therefore gives a visibly wrong record.
    for (int32_t p = 0; p < count; ++p)
      Data.AddRecord(10 * p + 7, {TBinValue::String("n" + std::to_string(p))});
  }
  TComPtr<IMorvexTable> Open() {
    // The receiver is set once the table exists, so fetches made during its creation leave no
    // notices. Tables opened in one test share the same recorder and log.
    TComPtr<IMorvexTable> table = testing::OpenRemoteTable(Def);
    Supports<IMorvexEventSender>(table)->SetEventReceiver(Notices.Get());
    return table;
  }

  TScriptedRemoteTable Data;
  // Declared before Server, so that it is destroyed after it; the server calls it for as long as
  // it runs.
  std::function<TScriptedAnswer(const THttpRequest&)> Handler;
  TScriptedHttpServer Server;
  TRemoteDefinition Def;
  TCaptureLog Log;
  TComPtr<TNoticeRecorder> Notices = MakeObj<TNoticeRecorder>();
};

// Compares complete requests, so a change in the order of parameters shows as well. Reading
// position 1 of two records asks for "17,7": the record read comes first, then the one before it.
TEST_F(RemoteTableTest, TheRequestOfEveryKind) {
  Fill(2);
  struct TCase {
    const char* Name;
    std::string TableAttrs;
    std::string Settings;
    std::vector<std::string> Sent;  // method, path, query and body of each request, in order
  } cases[] = {
      {"default client, POST",
       "",
       "",
       {"POST /cgi-bin/getdata.fpsp ? table-name=streets&type-request=GetFieldDef&lim=",
        "POST /cgi-bin/getdata.fpsp ? "
        "table-name=streets&index-ver=4&type-request=GetIndex&order=&lim=",
        "POST /cgi-bin/getdata.fpsp ? "
        "table-name=streets&index-ver=2&type-request=GetData&params=17,7"}},
      {"default client, GET",
       "",
       "<get-request-http>1</get-request-http>",
       {"GET /cgi-bin/getdata.fpsp table-name=streets&type-request=GetFieldDef&lim= ",
        "GET /cgi-bin/getdata.fpsp "
        "table-name=streets&index-ver=4&type-request=GetIndex&order=&lim= ",
        "GET /cgi-bin/getdata.fpsp "
        "table-name=streets&index-ver=2&type-request=GetData&params=17,7 "}},
      {"alternative client, POST, index and data",
       "fetch-index-and-data=\"1\"",
       "<use-synapse-http>1</use-synapse-http>",
       {"POST /cgi-bin/getdata.fpsp table-name=streets&type-request=GetFieldDef&lim= ",
        "POST /cgi-bin/getdata.fpsp "
        "table-name=streets&index-ver=4&type-request=GetIndexAndData&order=&lim= "}},
      {"whole table",
       "init-all=\"1\"",
       "",
       {"POST /cgi-bin/getdata.fpsp ? table-name=streets&index-ver=2&type-request=GetAll"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Def.TableAttrs = c.TableAttrs;
    Def.GetDataChildren = c.Settings;
    // The cases share one server, so the requests of the case before must go.
    Server.ClearRequests();
    TComPtr<IMorvexTable> table = Open();
    table->FieldCount();
    // With index and data in one answer, or with the whole table read at creation, this value is
    // already there; those cases list no GetData request.
    EXPECT_EQ(FieldText(table.Get(), 1, 1), "n1");
    std::vector<std::string> sent;
    // An empty query is written as "?", so a POST whose parameters are in the body shows it in
    // place of the query. For a GET the body is empty and the text ends with a space.
    for (const THttpRequest& r : Server.Requests())
      sent.push_back(r.Method + " " + r.Path + " " + (r.Query.empty() ? "?" : r.Query) + " " +
                     r.Body);
    EXPECT_EQ(sent, c.Sent);
  }
}

// Each definition lacks one required node or holds one unacceptable value. The failure comes from
// creating the table, before a field is asked for.
TEST_F(RemoteTableTest, DefinitionFailures) {
  struct TCase {
    const char* Name;
    std::string Xml;
    std::string Message;
  } cases[] = {
      {"no table-name",
       "<table class=\"MX.RemoteTable\"><get-data><host>h</host><cgi-bin>c</cgi-bin><proxy/>"
       "<packer class=\"MX.Packer\"/></get-data></table>",
       W(u8"Не найден узел \"table-name\"")},
      {"no get-data", "<table class=\"MX.RemoteTable\"><table-name>t</table-name></table>",
       W(u8"Не найден узел \"//get-data\"")},
      {"no host",
       "<table class=\"MX.RemoteTable\"><table-name>t</table-name><get-data><cgi-bin>c</cgi-bin>"
       "<proxy/><packer class=\"MX.Packer\"/></get-data></table>",
       W(u8"Не найден узел \"host\"")},
      {"no proxy",
       "<table class=\"MX.RemoteTable\"><table-name>t</table-name><get-data><host>h</host>"
       "<cgi-bin>c</cgi-bin><packer class=\"MX.Packer\"/></get-data></table>",
       W(u8"Не найден узел \"proxy\"")},
      {"no packer",
       "<table class=\"MX.RemoteTable\"><table-name>t</table-name><get-data><host>h</host>"
       "<cgi-bin>c</cgi-bin><proxy/></get-data></table>",
       W(u8"Не найден узел \"packer\"")},
      {"a packer of another class",
       "<table class=\"MX.RemoteTable\"><table-name>t</table-name><get-data><host>h</host>"
       "<cgi-bin>c</cgi-bin><proxy/><packer class=\"MX.FalseLimit\"/></get-data></table>",
       W(u8"TRemoteTable.Init: класс элемента \"packer\" не является упаковщиком")},
      {"a scheme other than http",
       "<table class=\"MX.RemoteTable\"><table-name>t</table-name><get-data>"
       "<host>file:///etc</host><cgi-bin>c</cgi-bin><proxy/><packer class=\"MX.Packer\"/>"
       "</get-data></table>",
       W(u8"TRemoteTable.Init: схема \"file\" адреса \"file:///etc\" не поддерживается, только "
         u8"http и https")},
      {"an idle time-out of 0",
       "<table class=\"MX.RemoteTable\"><table-name>t</table-name><get-data idle-timeout=\"0\">"
       "<host>h</host><cgi-bin>c</cgi-bin><proxy/><packer class=\"MX.Packer\"/></get-data>"
       "</table>",
       W(u8"TRemoteTable.Init: \"@idle-timeout\" должно быть не меньше 1 секунды, а не 0")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Messages are compared by their beginning, which leaves room for whatever text follows it.
    const std::string message = FailureOf(
        [&] { OskanFactory().CreateFromNode(CreateDOMDocument(c.Xml)->DocumentElement().Get()); });
    EXPECT_EQ(message.substr(0, c.Message.size()), c.Message) << Win1251ToUtf8(message);
  }
  EXPECT_TRUE(Server.Requests().empty());
}

TEST_F(RemoteTableTest, FieldsFromTheFieldDefinitions) {
  // The names of the elements under "fields" play no part: their texts are the field names, in
  // order. No answer here carries an index, which the record count below has to do without.
  Handler = [](const THttpRequest&) {
    return ScriptAnswer(
        "<a><db-info><rec-count>12</rec-count><table-name>streets</table-name></db-info>"
        "<fields><x>id</x><y>Name</y><z>crc</z></fields></a>");
  };
  TComPtr<IMorvexTable> table = Open();
  EXPECT_EQ(table->FieldCount(), 3);
  EXPECT_EQ(table->FieldName(1), u"Name");
  // Two negative indexes have names too, -2 and -3. Others outside the range, such as 3 and -4
  // here, give an empty name instead of a failure.
  EXPECT_EQ(table->FieldName(-2), u"ruid");
  EXPECT_EQ(table->FieldName(-3), u"rec_time");
  EXPECT_EQ(table->FieldName(3), u"");
  EXPECT_EQ(table->FieldName(-4), u"");
  // Starts from a value no field has, so that an index which was not written is noticed.
  int32_t idx = -99;
  EXPECT_TRUE(table->GetFieldIdx(u"ruid", idx));
  EXPECT_EQ(idx, 0) << "ruid is the key field, not -2";
  EXPECT_TRUE(table->GetFieldIdx(u"rec_time", idx));
  EXPECT_EQ(idx, -3);
  EXPECT_TRUE(table->GetFieldIdx(u"Name", idx));
  EXPECT_EQ(idx, 1);
  EXPECT_FALSE(table->GetFieldIdx(u"name", idx)) << "names compare exactly";
  EXPECT_EQ(table->RecordCount(), 12) << "the count of db-info, without an index";
  TComPtr<IXmlNode> dbinfo;
  ASSERT_TRUE(Supports<IMorvexRemoteTable>(table)->GetDbInfo(dbinfo));
  EXPECT_EQ(NodeAsStr(dbinfo.Get(), "table-name", ""), "streets");
  // The field names, the record count and the db-info all come from the one answer to the first
  // call.
  EXPECT_EQ(Server.Requests().size(), 1u);
}

// The first two answers are proper XML without what a table needs and fail as errors of the
// server's answer. The last is not XML, so the parser's own failure comes through with its more
// general class.
TEST_F(RemoteTableTest, FieldDefinitionAnswersWithoutWhatTheyNeed) {
  struct TCase {
    std::string Answer;
    std::string Message;
    std::string Class = "EServerAnswerError";
  } cases[] = {
      {"<a><fields><f>key</f></fields></a>",
       W(u8"TRemoteTable.FetchFieldsIfNeeded: не найдено поле \"id\"")},
      {"<a/>", W(u8"TRemoteTable.FetchFieldsIfNeeded: в ответе нет описания полей")},
      {"<html><body>Not Found", W(u8"Текст не является документом XML"), "EMorvexError"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Answer);
    Handler = [&](const THttpRequest&) { return ScriptAnswer(c.Answer); };
    // Opening sends nothing; FieldCount makes the request, and its failure is the one caught.
    const testing::TFailure failure = testing::FailureWithClassOf([&] { Open()->FieldCount(); });
    EXPECT_EQ(failure.Message.substr(0, c.Message.size()), c.Message)
        << Win1251ToUtf8(failure.Message);
    EXPECT_EQ(failure.Class, c.Class);
  }
}

// A page of 200 around position 500 is 100 records back, 500 to 401, then 100 on, 501 to 600. At
// position 0 there is nothing before it, so the whole page runs forward, 0 to 199.
TEST_F(RemoteTableTest, PagesAroundTheRecordRead) {
  Fill(1000);
  Def.GetDataChildren = "<fetch-count>200</fetch-count>";
  TComPtr<IMorvexTable> table = Open();
  EXPECT_EQ(table->RecordCount(), 1000);
  EXPECT_EQ(FieldText(table.Get(), 500, 1), "n500");
  EXPECT_EQ(FieldText(table.Get(), 0, 1), "n0");
  EXPECT_EQ(FieldText(table.Get(), 450, 1), "n450") << "loaded already";
  EXPECT_EQ(DataRequests(Server.Requests()),
            (std::vector<std::string>{Keys(500, 401) + "," + Keys(501, 600), Keys(0, 199)}));
  // The log line of a data request counts its keys.
  bool counted = false;
  for (const std::string& line : Log.Messages(kLogInfo))
    counted = counted || line.ends_with("\"count=200...");
  EXPECT_TRUE(counted);
}

// With a page of 2, half a page back is the record itself, which leaves one to go on: position 5
// asks for keys 57 and 67.
TEST_F(RemoteTableTest, AFetchCountBelowTwoIsRaisedToTwo) {
  Fill(10);
  Def.GetDataChildren = "<fetch-count>1</fetch-count>";
  TComPtr<IMorvexTable> table = Open();
  // Logged while the table is created, hence the first line, ahead of those for its requests.
  EXPECT_EQ(Log.Messages(kLogInfo).at(0),
            W(u8"TRemoteTable.Init: fetch-count 1 меньше 2, страница будет из 2 записей"));
  EXPECT_EQ(FieldText(table.Get(), 5, 1), "n5");
  EXPECT_EQ(DataRequests(Server.Requests()), std::vector<std::string>{Keys(5, 6)});
}

// Keys stand in the index, so everything here is answered from it: position 3 gives 37, and key 27
// gives position 2. An unknown key and a text that is no number are both simply not found.
TEST_F(RemoteTableTest, TheKeyNeedsNoData) {
  Fill(5);
  TComPtr<IMorvexTable> table = Open();
  int32_t key = 0;
  EXPECT_TRUE(table->GetFieldValue(3, 0, vtInteger, &key));
  EXPECT_EQ(key, 37);
  EXPECT_EQ(FieldText(table.Get(), 4, -2), "47");
  int32_t pos = -1;
  EXPECT_TRUE(table->GetRecIdx(u"27", pos));
  EXPECT_EQ(pos, 2);
  EXPECT_FALSE(table->GetRecIdx(u"28", pos));
  EXPECT_FALSE(table->GetRecIdx(u"x", pos));
  EXPECT_TRUE(DataRequests(Server.Requests()).empty());
  // Field -2 is the key, for which no record data has to be fetched; the call answers false and
  // sends nothing.
  EXPECT_FALSE(Supports<IMorvexRemoteTable>(table)->EnsureRecordData(1, -2, nullptr, 0));
  EXPECT_EQ(FieldText(table.Get(), -1, 1), "<none>");
  EXPECT_TRUE(DataRequests(Server.Requests()).empty());
  // The whole test costs one request for the fields and one for the index.
  EXPECT_EQ(Data.RequestCounts, (std::map<std::string, int>{{"GetFieldDef", 1}, {"GetIndex", 1}}));
}

TEST_F(RemoteTableTest, NoticesOfFetches) {
  Fill(3);
  TComPtr<IMorvexTable> table = Open();
  table->FieldCount();
  EXPECT_TRUE(Notices->Codes.empty()) << "the field definitions are no fetch of the notices";
  // The index fetch gives the notices 2 and 3, and the page of data read next gives the same pair
  // again.
  table->RecordCount();
  FieldText(table.Get(), 0, 1);
  EXPECT_EQ(Notices->Codes, (std::vector<int>{2, 3, 2, 3}));
}

// The receiver is called in the middle of a fetch. A read from there must not start a second
// fetch, so it comes back without a value, while the outer read still gets its own.
TEST_F(RemoteTableTest, ANestedReadFindsNothing) {
  Fill(3);
  TComPtr<IMorvexTable> table = Open();
  table->RecordCount();
  // A receiver that reads the table while a fetch runs.
  class TReader final : public TInterfacedObject, public IMorvexEventReceiver {
   public:
    explicit TReader(IMorvexTable* t) : Table(t) {}
    bool QueryInterface(const TGUID& iid, void** obj) override {
      // Adds the receiver's interface to those of the base class, which answers for the rest.
      return QueryAs<IMorvexEventReceiver>(this, iid, obj) ||
             TInterfacedObject::QueryInterface(iid, obj);
    }
    void Notify(uint8_t) override { Seen.push_back(FieldText(Table, 1, 1)); }
    // A plain pointer suffices, because the table is declared before the reader and is released
    // after it.
    IMorvexTable* Table;
    std::vector<std::string> Seen;
  };
  TComPtr<TReader> reader = MakeObj<TReader>(table.Get());
  Supports<IMorvexEventSender>(table)->SetEventReceiver(reader.Get());
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "n1");
  EXPECT_EQ(reader->Seen, (std::vector<std::string>{"<none>", "<none>"}));
  // The reader is released before the table at the end of the test, so it is taken off first.
  Supports<IMorvexEventSender>(table)->SetEventReceiver(nullptr);
}

// Own index 7, 17, 27; a view's filtered index answers 17 and 37, a key the table lacks.
TEST_F(RemoteTableTest, AnOutdatedIndexIsFetchedAgainBetweenItsLogLines) {
  Fill(3);
  TComPtr<IMorvexTable> table = Open();
  // This page brings the data of all three keys. The test relies on it at its end, where only the
  // key added later still has to be fetched.
  EXPECT_EQ(FieldText(table.Get(), 0, 1), "n0");
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "n1");
  Data.AddRecord(37, {TBinValue::String("new")});
  // A copy of the present handler, taken before the replacement. Calling Handler from inside the
  // new one would call the new one again without end.
  const auto plain = Handler;
  Handler = [&](const THttpRequest& r) {
    if (r.Param("lim") == "flt")
      return ScriptAnswer(IndexAnswer(IndexBytes({{17, 0}, {37, 0}}, false)));
    return plain(r);
  };
  Server.ClearRequests();
  Log.Clear();
  TKeyList keys;
  TComPtr<IXmlNode> dbinfo;
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(table);
  // These belong to the table's own index and must appear in its request only; the view's filter
  // and order go out with the first request.
  remote->SetLimAndOrder(u"own", u"`name`");
  // The answer names 37, which the own index of 7, 17 and 27 lacks. That marks the own index as
  // outdated, and it is fetched again before this call returns, while the caller still gets the
  // view's keys as answered.
  ASSERT_TRUE(remote->FetchIndex(u"flt", u"`id` desc", keys, dbinfo));
  EXPECT_EQ(keys, (TKeyList{{17, 0}, {37, 0}}));

  const std::vector<THttpRequest> requests = Server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Body,
            "table-name=streets&index-ver=4&type-request=GetIndex&order=%60id%60+desc&lim=flt");
  EXPECT_EQ(requests[1].Body,
            "table-name=streets&index-ver=4&type-request=GetIndex&order=%60name%60&lim=own");
  std::vector<std::string> lines = Log.Messages(kLogInfo);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[0].find("lim=flt"), std::string::npos);
  EXPECT_EQ(lines[1], "begin: -=NeedUpdateRecordIdList=-");
  EXPECT_NE(lines[2].find("lim=own"), std::string::npos);
  EXPECT_EQ(lines[3], "end: -=NeedUpdateRecordIdList=-");

  EXPECT_EQ(table->RecordCount(), 4);
  // The slots are not reachable through the interfaces, hence the cast to the class itself.
  const TRemoteRecords& records = static_cast<TRemoteTable*>(table.Get())->Records();
  for (TRecordStore::THandle slot : *records.Slots)
    EXPECT_EQ(slot, TRecordStore::kNone) << "every slot is empty";
  Server.ClearRequests();
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "n1") << "a cached record comes back by key";
  // The page around position 1 covers 7, 17, 27 and 37. The first three are cached from before, so
  // only 37 is asked for.
  EXPECT_EQ(DataRequests(Server.Requests()), std::vector<std::string>{"37"});
}

TEST_F(RemoteTableTest, AChangedChecksumDropsTheRecord) {
  // A server whose index carries checksums, unlike Data of the fixture, which is left out of this
  // test.
  TScriptedRemoteTable data({"name"}, true);
  data.AddRecord(1, {TBinValue::String("a")});
  data.AddRecord(2, {TBinValue::String("b")});
  Handler = [&](const THttpRequest& r) { return data.Answer(r); };
  TComPtr<IMorvexTable> table = Open();
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "b");
  // Changes the name of key 2 on the server alone. The table goes on holding "b" until an index
  // brings the new checksum.
  data.Values[2][1] = TBinValue::String("b2");
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(table);
  TKeyList keys;
  TComPtr<IXmlNode> dbinfo;
  // An empty filter and order match the table's own, so the answer serves as its index. Key 2
  // comes with another checksum and loses its cached record; key 1 keeps its own.
  ASSERT_TRUE(remote->FetchIndex(u"", u"", keys, dbinfo));
  Server.ClearRequests();
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "b2");
  EXPECT_EQ(FieldText(table.Get(), 0, 1), "a");
  EXPECT_EQ(DataRequests(Server.Requests()), std::vector<std::string>{"2"})
      << "only the changed record is read again";

  // An index without checksums drops nothing.
  data.Values[2][1] = TBinValue::String("b3");
  Handler = [&](const THttpRequest& r) {
    return r.Param("type-request") == "GetIndex"
               ? ScriptAnswer(IndexAnswer(IndexBytes({{1, 0}, {2, 0}}, false)))
               : data.Answer(r);
  };
  ASSERT_TRUE(remote->FetchIndex(u"", u"", keys, dbinfo));
  EXPECT_EQ(keys, (TKeyList{{1, 0}, {2, 0}}));
  // The server holds "b3" by now, but with no checksum to compare, the cached "b2" stays.
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "b2");
}

// Each wrong answer must fail the read, leave no record under a key it does not belong to, and
// leave the table usable once the server answers properly again.
TEST_F(RemoteTableTest, ADataAnswerThatDoesNotMatchItsKeysFails) {
  Fill(3);
  // Pages of two: reading position 0 asks for 7 and 17.
  Def.GetDataChildren = "<fetch-count>2</fetch-count>";
  const TBinValue x = TBinValue::String("x"), y = TBinValue::String("y");
  // First tells which records survive the failure: a record accepted before the fault stays as
  // "x", while a key that came twice is dropped and read again as "n0".
  struct TCase {
    const char* Name;
    std::vector<testing::TBinRecord> Records;
    std::string Message;
    // The text of key 7 afterwards: "x" when the record read stays.
    std::string First;
  } cases[] = {
      {"one record short", {{TBinValue::Integer(7), x}}, ": FetchCount 2, ParseCount 1", "x"},
      // A key changed into another key of the table: its values must not stand under it.
      {"a key not asked",
       {{TBinValue::Integer(7), x}, {TBinValue::Integer(27), y}},
       W(u8": получена запись с ключом 27, которую не запрашивали или уже получили"),
       "x"},
      // Either of the two may be the changed one: neither stays.
      {"a key twice",
       {{TBinValue::Integer(7), x}, {TBinValue::Integer(7), y}},
       W(u8": получена запись с ключом 7, которую не запрашивали или уже получили"),
       "n0"},
  };
  const auto plain = Handler;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TComPtr<IMorvexTable> table = Open();
    // Fetches the fields and the index while the server still answers properly, so that the faulty
    // answer meets nothing but the data request.
    table->RecordCount();
    Handler = [&](const THttpRequest& r) {
      if (r.Param("type-request") != "GetData") return plain(r);
      return ScriptAnswer(BinData({"id", "name"}, c.Records));
    };
    // Drops the notices of the index fetch, so the list below belongs to the failing page alone: 2
    // and 3 as usual, then 4 for the failure.
    Notices->Codes.clear();
    Log.Clear();
    const std::string message = "TRemoteTable.FetchData" + c.Message;
    try {
      FieldText(table.Get(), 0, 1);
      ADD_FAILURE() << "no failure";
    } catch (const EAbort& e) {
      EXPECT_EQ(e.Message(), message);
      EXPECT_EQ(e.Code(), -10);
      EXPECT_EQ(e.HelpContext(), -10);
    }
    EXPECT_EQ(Log.Messages(kLogFailure), std::vector<std::string>{message});
    EXPECT_EQ(Notices->Codes, (std::vector<int>{2, 3, 4}));
    // The reads that follow get proper answers, which shows that one bad page did not put the
    // table offline.
    Handler = plain;
    EXPECT_EQ(FieldText(table.Get(), 0, 1), c.First) << "the table is online";
    // Position 2 has key 27, the one the second case sent without being asked. Its "y" must not
    // have been stored.
    EXPECT_EQ(FieldText(table.Get(), 2, 1), "n2") << "the stray record went nowhere";
  }
}

TEST_F(RemoteTableTest, IndexAndDataInOneAnswer) {
  Fill(4);
  Def.TableAttrs = "fetch-index-and-data=\"1\"";
  TComPtr<IMorvexTable> table = Open();
  // Asking for the count already brings the records, so reading position 3 sends nothing more.
  EXPECT_EQ(table->RecordCount(), 4);
  EXPECT_EQ(FieldText(table.Get(), 3, 1), "n3");
  EXPECT_EQ(Data.RequestCounts,
            (std::map<std::string, int>{{"GetFieldDef", 1}, {"GetIndexAndData", 1}}));

  // A record twice: neither stays under that key.
  const auto plain = Handler;
  Handler = [&](const THttpRequest& r) {
    if (r.Param("type-request") != "GetIndexAndData") return plain(r);
    return IndexAndDataAnswer({{7, "x"}, {7, "y"}});
  };
  // The answer to its first request has one index entry for key 7 and two records. The second
  // record is refused as already received, and the message names FetchIndex because no separate
  // data request was made.
  TComPtr<IMorvexTable> stray = Open();
  EXPECT_EQ(FailureOf([&] { stray->RecordCount(); }),
            W(u8"TRemoteTable.FetchIndex: получена запись с ключом 7, которую не запрашивали или "
              u8"уже получили"));
}

// With keep-full-index at 0 the table keeps no index of its own beside the view's. Whatever index
// was fetched last decides its positions and its count.
TEST_F(RemoteTableTest, WithoutTheFullIndexAViewsIndexBecomesTheTables) {
  Fill(4);
  Def.TableAttrs = "keep-full-index=\"0\"";
  TComPtr<IMorvexTable> table = Open();
  EXPECT_EQ(table->FieldCount(), 2);
  EXPECT_EQ(table->RecordCount(), 4);
  const auto plain = Handler;
  Handler = [&](const THttpRequest& r) {
    return r.Param("lim") == "x" ? ScriptAnswer(IndexAnswer(IndexBytes({{27, 0}, {7, 0}})))
                                 : plain(r);
  };
  TKeyList keys;
  TComPtr<IXmlNode> dbinfo;
  ASSERT_TRUE(Supports<IMorvexRemoteTable>(table)->FetchIndex(u"x", u"", keys, dbinfo));
  // The view's answer of 27 and 7 has replaced the four keys. Position 0 is now 27 and position 1
  // is 7, whose name is "n0", in the order the server gave.
  EXPECT_EQ(table->RecordCount(), 2);
  EXPECT_EQ(FieldText(table.Get(), 0, -2), "27");
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "n0");
  for (const std::string& line : Log.Messages(kLogInfo))
    EXPECT_NE(line, "begin: -=NeedUpdateRecordIdList=-") << "nothing is outdated";
}

// An index without entries gives an empty table and no failure. Bytes too few for another entry
// are ignored, a key given again counts once, and white space inside the Base64 text is skipped.
TEST_F(RemoteTableTest, IndexTexts) {
  struct TCase {
    const char* Name;
    std::string Index;  // Base64 text
    int32_t Count;
  } cases[] = {
      {"no bytes at all", "", 0},
      {"a flag without entries", EncodeBase64(std::string(1, '\1')), 0},
      {"keys alone, a trailing byte", EncodeBase64(IndexBytes({{5, 0}, {6, 0}}, false) + "x"), 2},
      {"a key given twice", EncodeBase64(IndexBytes({{5, 1}, {6, 2}, {5, 3}})), 2},
      {"wrapped lines", EncodeBase64(IndexBytes({{5, 1}})).insert(4, "\r\n  "), 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Only the field definitions are told apart; each other request gets the index of the case,
    // which is enough because the test asks for nothing but the count.
    Handler = [&](const THttpRequest& r) {
      return ScriptAnswer(r.Param("type-request") == "GetFieldDef"
                              ? testing::FieldDefAnswer({"id"})
                              : "<a><index>" + c.Index + "</index></a>");
    };
    EXPECT_EQ(Open()->RecordCount(), c.Count);
  }
  // A "=" followed by another character is no valid Base64, and the read fails instead of counting
  // what came before.
  Handler = [](const THttpRequest&) { return ScriptAnswer("<a><index>AQ=x</index></a>"); };
  const std::string message = FailureOf([&] { Open()->RecordCount(); });
  // In Windows-1251 each character is one byte, so 26 covers exactly the expected beginning: 23 up
  // to and including the space after the colon, and three letters.
  EXPECT_EQ(message.substr(0, 26), W(u8"Неверный текст Base64: сим")) << Win1251ToUtf8(message);
}

TEST_F(RemoteTableTest, TheWholeTableAtInit) {
  Fill(3);
  Def.TableAttrs = "init-all=\"1\"";
  TComPtr<IMorvexTable> table = Open();
  // The request is sent while the table is created, before a method is called on it. The same
  // count further down shows that fields, keys and values needed no other.
  EXPECT_EQ(Data.RequestCounts, (std::map<std::string, int>{{"GetAll", 1}}));
  EXPECT_EQ(table->FieldCount(), 2);
  EXPECT_EQ(table->RecordCount(), 3);
  EXPECT_EQ(FieldText(table.Get(), 2, 1), "n2");
  EXPECT_EQ(FieldText(table.Get(), 2, 0), "27");
  EXPECT_EQ(Data.RequestCounts, (std::map<std::string, int>{{"GetAll", 1}}));
  EXPECT_TRUE(Notices->Codes.empty());

  TScriptedRemoteTable empty({"name"}, false);
  Handler = [&](const THttpRequest& r) { return empty.Answer(r); };
  // The table is let go at once; creating it is enough to read the empty table and write the log
  // line.
  Open();
  EXPECT_EQ(Log.Messages(kLogInfo).back(),
            W(u8"TRemoteTable.FetchAll: Нет записей в таблице \"streets\""));
}

TEST_F(RemoteTableTest, PagesFollowAViewsPositions) {
  Fill(10);
  Def.GetDataChildren = "<fetch-count>4</fetch-count>";
  TComPtr<IMorvexTable> table = Open();
  // Fetches the index first, since the record numbers in a view's list are turned into keys
  // through it.
  table->RecordCount();
  // A view listing the table's records 9, 3, 5, 3, 0 (level 1), reading its position 2.
  const TRecIdList positions = {MakeCompoundId(1, 9), MakeCompoundId(1, 3), MakeCompoundId(1, 5),
                                MakeCompoundId(1, 3), MakeCompoundId(1, 0)};
  // Back from position 2 for half a page (records 5 and 3), then on: 3 again is asked for once.
  EXPECT_TRUE(Supports<IMorvexRemoteTable>(table)->EnsureRecordData(5, 1, &positions, 2));
  EXPECT_EQ(DataRequests(Server.Requests()), std::vector<std::string>{"57,37,7"});
  EXPECT_EQ(FieldText(table.Get(), 5, 1), "n5");
  EXPECT_EQ(DataRequests(Server.Requests()).size(), 1u);
  // A 0 in the list (a key the view has no record for) names no record: not the one at place 0.
  const TRecIdList gaps = {0, MakeCompoundId(1, 8), 0, MakeCompoundId(1, 6), 0};
  TComPtr<IMorvexTable> other = Open();
  other->RecordCount();
  // Position 3 holds record 6, key 67. The step back passes the gap and takes record 8, key 87;
  // nothing but a gap follows, so the page stays at two keys.
  EXPECT_TRUE(Supports<IMorvexRemoteTable>(other)->EnsureRecordData(6, 1, &gaps, 3));
  EXPECT_EQ(DataRequests(Server.Requests()).back(), "67,87");
}

TEST_F(RemoteTableTest, TheTablesOwnFilterAndOrderTravelWithItsRequests) {
  Fill(2);
  TComPtr<IMorvexTable> table = Open();
  TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(table);
  EXPECT_EQ(remote->TableName(), u"streets");
  remote->SetLimAndOrder(Win1251ToWide(W(u8"`name` = 'Мир'")), u"`name` desc");
  // Setting the filter and the order only stores them. The next read carries them to the server.
  EXPECT_TRUE(Server.Requests().empty());
  // Field 0 is the key, so the index answers it and no data request joins the two below. The
  // filter goes with both of them, the order with the index request.
  EXPECT_EQ(FieldText(table.Get(), 1, 0), "17");
  const std::vector<THttpRequest> requests = Server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Param("lim"), W(u8"`name` = 'Мир'"));
  EXPECT_EQ(requests[1].Param("order"), "`name` desc");
  EXPECT_EQ(requests[1].Param("lim"), W(u8"`name` = 'Мир'"));
}

// A view's selection is what the table holds until something asks for its order: the keys
// come to places of their own, which they keep when the own index joins them; the positions
// of a view over the table then follow the server's order, and so do its pages.
TEST_F(RemoteTableTest, ASelectionIsWhatTheTableHoldsUntilItsOrderIsAsked) {
  Fill(10);
  Def.GetDataChildren = "<fetch-count>4</fetch-count>";
  const auto plain = Handler;
  Handler = [&](const THttpRequest& r) {
    return r.Param("lim") == "sel"
               ? ScriptAnswer(IndexAnswer(IndexBytes({{77, 0}, {27, 0}, {57, 0}})))
               : plain(r);
  };
  // A whole view is opened because its positions are what asks for the order later on. Its table
  // is then taken out and driven directly, as the view itself would do.
  TComPtr<IMorvex> view = testing::OpenView(Def.ViewXml());
  TComPtr<IInterface> table_object = Supports<IMorvexInside>(view)->Table();
  TComPtr<IMorvexTable> table = Supports<IMorvexTable>(table_object);
  TComPtr<ITableKeys> keys = Supports<ITableKeys>(table_object);
  ASSERT_TRUE(keys);
  Server.ClearRequests();
  TKeyList selected;
  TComPtr<IXmlNode> dbinfo;
  ASSERT_TRUE(Supports<IMorvexRemoteTable>(table)->FetchIndex(u"sel", u"", selected, dbinfo));
  ASSERT_EQ(Server.Requests().size(), 1u) << "the selection alone";
  EXPECT_FALSE(keys->HoldsAllRecords());
  int32_t place = -1;
  ASSERT_TRUE(keys->FindHeldKey(27, place));
  // Places follow the answer of 77, 27, 57, so key 27 got place 1. The server's full order would
  // put it at position 2.
  EXPECT_EQ(place, 1);
  EXPECT_FALSE(keys->FindHeldKey(7, place)) << "a key no answer named";
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "n2");
  // The place read leads, then half a page back brings 77, and going on brings 57. Three keys are
  // all the table holds, so the page of 4 stays short.
  EXPECT_EQ(DataRequests(Server.Requests()), std::vector<std::string>{"27,77,57"});

  // The view's positions: the own index is fetched, the places stay, the order is the
  // server's.
  Server.ClearRequests();
  // The count needs every record, so the own index is fetched now. Its new keys are added behind
  // the three held, whose places do not move.
  ASSERT_EQ(view->RecordCount(), 10);
  std::vector<int32_t> ruids;
  for (int32_t i = 0; i < 10; ++i) {
    int32_t ruid = 0;
    view->GetFieldValue(view->RecIdByIdx(i), mxfRecName, vtInteger, &ruid);
    ruids.push_back(ruid);
  }
  EXPECT_EQ(ruids, (std::vector<int32_t>{7, 17, 27, 37, 47, 57, 67, 77, 87, 97}));
  EXPECT_TRUE(keys->HoldsAllRecords());
  ASSERT_TRUE(keys->FindHeldKey(77, place));
  // Key 77 keeps place 0 although it stands at position 7 of the view. Code that takes a place for
  // a position goes wrong from here on.
  EXPECT_EQ(place, 0);
  EXPECT_EQ(view->RecIdxById(MakeCompoundId(1, 1)), 2) << "key 27 stands at position 2";
  // Position 3 (key 37): half a page back in the server's order (27 is loaded), then on.
  EXPECT_EQ(FieldText(table.Get(), ExtractCompoundIdOrd(view->RecIdByIdx(3)), 1), "n3");
  std::vector<std::string> requests;
  for (const THttpRequest& r : Server.Requests())
    requests.push_back(r.Param("type-request") + " " + r.Param("lim") + r.Param("params"));
  // Loaded records do not count towards the page: back from 37, 27 is passed over and 17 taken;
  // going on, 47 is taken, 57 passed over and 67 taken. That makes the 4 keys.
  EXPECT_EQ(requests, (std::vector<std::string>{"GetIndex ", "GetData 37,17,47,67"}));
}

// Keys of a selection join those the table holds only where the selection's filter keeps to
// the table's own; under any other, the own index comes first, and the selection is checked
// against it. Index and data in one answer leave the records of the selection in place.
TEST_F(RemoteTableTest, OnlyASelectionWithinTheOwnFilterJoinsTheKeysHeld) {
  // "own and x" extends the own filter, so its keys can only be some of the table's. "owner"
  // merely begins with the same letters and is treated like the unrelated "x": the own index is
  // fetched first.
  Fill(4);
  struct TCase {
    const char* Filter;
    std::vector<std::string> Lims;  // of the index requests, in order
  } cases[] = {
      {"own", {"own"}},
      {"own and x", {"own and x"}},
      {"x", {"own", "x"}},
      {"owner", {"own", "owner"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Filter);
    TComPtr<IMorvexTable> table = Open();
    TComPtr<IMorvexRemoteTable> remote = Supports<IMorvexRemoteTable>(table);
    remote->SetLimAndOrder(u"own", u"");
    Server.ClearRequests();
    TKeyList selected;
    TComPtr<IXmlNode> dbinfo;
    ASSERT_TRUE(remote->FetchIndex(Win1251ToWide(c.Filter), u"", selected, dbinfo));
    std::vector<std::string> lims;
    for (const THttpRequest& r : Server.Requests()) lims.push_back(r.Param("lim"));
    EXPECT_EQ(lims, c.Lims);
    // Two requests mean the own index was fetched, and only then does the table hold all its
    // records. After a selection alone it cannot know the rest.
    EXPECT_EQ(Supports<ITableKeys>(table)->HoldsAllRecords(), c.Lims.size() == 2);
  }

  Def.TableAttrs = "fetch-index-and-data=\"1\"";
  const auto plain = Handler;
  Handler = [&](const THttpRequest& r) {
    if (r.Param("type-request") != "GetIndexAndData") return plain(r);
    return IndexAndDataAnswer({{27, "x"}, {7, "y"}});
  };
  TComPtr<IMorvexTable> table = Open();
  Server.ClearRequests();
  TKeyList selected;
  TComPtr<IXmlNode> dbinfo;
  ASSERT_TRUE(Supports<IMorvexRemoteTable>(table)->FetchIndex(u"sel", u"", selected, dbinfo));
  // Place 0 is key 27, the first in the answer, and its value came with the selection. The request
  // list below has no GetData, so neither read went to the server.
  EXPECT_EQ(FieldText(table.Get(), 0, 1), "x");
  EXPECT_EQ(FieldText(table.Get(), 1, 1), "y");
  std::vector<std::string> requests;
  for (const THttpRequest& r : Server.Requests()) requests.push_back(r.Param("type-request"));
  // The field list first: the records are read against it as they come.
  EXPECT_EQ(requests, (std::vector<std::string>{"GetFieldDef", "GetIndexAndData"}));
}

// A chain in in-based mode over a remote view: the server selects, and pages follow the top
// view's list.
TEST_F(RemoteTableTest, AnInBasedChainPagesThroughTheViewsList) {
  Fill(100);
  Def.GetDataChildren = "<fetch-count>4</fetch-count>";
  const auto plain = Handler;
  std::vector<std::string> filters;
  Handler = [&](const THttpRequest& r) {
    // Requests without a filter are for the table's own index and get the usual answer. Only
    // filtered ones are recorded and answered with the selection.
    if (r.Param("type-request") != "GetIndex" || r.Param("lim").empty()) return plain(r);
    filters.push_back(r.Param("lim"));
    // The server's selection: positions 90, 80, ..., 0.
    std::vector<std::pair<int32_t, int32_t>> entries;
    for (int32_t p = 90; p >= 0; p -= 10) entries.emplace_back(10 * p + 7, 0);
    return ScriptAnswer(IndexAnswer(IndexBytes(entries, false)));
  };
  // The attribute on the outer view hands its limits to the view it is based on, and that one is
  // remote, so they can reach the server as a condition.
  TComPtr<IMorvex> top = testing::OpenView(
      "<morvex class=\"MX.Morvex\" lim-and-sort-in-based-mx=\"1\"><based-on>"
      "<morvex class=\"MX.RemoteMorvex\">" +
      Def.Xml() + "</morvex></based-on></morvex>");
  top->Set_LimXML(
      u"<lim><limit class=\"MX.IntLimit\" field=\"id\" min=\"5\" not-null-meets=\"1\"/></lim>");
  // The limit on "id" arrives as a condition text, and it is sent once.
  EXPECT_EQ(filters, std::vector<std::string>{"(`id` >= 5)"});
  ASSERT_EQ(top->RecordCount(), 10);
  Server.ClearRequests();
  const TFieldId name = top->FieldIdByName(u"name");
  std::vector<std::string> names;
  for (int32_t pos = 0; pos < 10; ++pos) {
    std::string text;
    EXPECT_TRUE(GetFieldValue(top.Get(), top->RecIdByIdx(pos), name, text));
    names.push_back(text);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"n90", "n80", "n70", "n60", "n50", "n40", "n30", "n20",
                                             "n10", "n0"}));
  // Ten reads cost three pages. Position 0 brings four keys; at position 4 the records before are
  // loaded, so the page runs forward from 507 to 207; position 8 finds only 107 and 7 left.
  EXPECT_EQ(DataRequests(Server.Requests()),
            (std::vector<std::string>{"907,807,707,607", "507,407,307,207", "107,7"}));
}

// A stale read (data answers short of the keys asked) makes the view fetch its keys again once
// and read again; when that read is stale too, its failure stands.
TEST_F(RemoteTableTest, AStaleReadFetchesTheKeysAgainOnce) {
  Fill(3);
  const auto plain = Handler;
  // Switched on only after the view has its keys, so that the first stale answer meets a data
  // request and not the opening of the view.
  bool short_answers = false;
  Handler = [&](const THttpRequest& r) {
    if (!short_answers || r.Param("type-request") != "GetData") return plain(r);
    // A well-formed answer with the right fields and no records, which the table reports as fewer
    // records than keys asked.
    return ScriptAnswer(BinData({"id", "name"}, {}));
  };
  TComPtr<IMorvex> top = testing::OpenView(
      "<morvex class=\"MX.Morvex\" lim-and-sort-in-based-mx=\"1\"><based-on>"
      "<morvex class=\"MX.RemoteMorvex\">" +
      Def.Xml() + "</morvex></based-on></morvex>");
  top->Set_LimXML(u"<lim><limit class=\"MX.IntLimit\" field=\"id\" min=\"1\"/></lim>");
  ASSERT_EQ(top->RecordCount(), 3);
  Server.ClearRequests();
  short_answers = true;
  const std::string message =
      FailureOf([&] { top->FieldValue(top->RecIdByIdx(0), top->FieldIdByName(u"name")); });
  // All three keys fit on one page, hence 3 asked against 0 received. The text is that of the
  // table's own failure, passed on by both views unchanged.
  EXPECT_EQ(message, "TRemoteTable.FetchData: FetchCount 3, ParseCount 0");
  std::vector<std::string> requests;
  for (const THttpRequest& r : Server.Requests()) requests.push_back(r.Param("type-request"));
  // The first read fails, the keys are fetched again, and the second read fails as well. A third
  // attempt would add another pair here, so the list also proves that the retry does not loop.
  EXPECT_EQ(requests, (std::vector<std::string>{"GetData", "GetIndex", "GetData"}));
}

}  // namespace
}  // namespace morvex
