// Editing a remote table: the edit buffer, the assignment list sent to "editdata.fpsp", the
// local update after a post, and posting while offline.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "remote/http_transport.h"
#include "remote/remote_table.h"
#include "support/capture_log.h"
#include "support/failure.h"
#include "support/remote_client.h"
#include "support/remote_protocol.h"
#include "support/scripted_http_server.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::FieldText;
using testing::ScriptAnswer;
using testing::TBinValue;
using testing::TCaptureLog;
using testing::THttpRequest;
using testing::TScriptedAnswer;
using testing::TScriptedHttpServer;
using testing::TScriptedRemoteTable;
using testing::W;

// Records at positions 0, 1, 2 with keys 255, 0, -2; fields id, name, note, `odd` name.
class RemoteEditTest : public ::testing::Test {
 protected:
  // The server's lambda looks up Handler at each request, so a test can swap the answers while the
  // server runs.
  RemoteEditTest()
      : Data({"name", "note", "a`b"}, true),
        Server([this](const THttpRequest& r) { return Handler(r); }) {
    Data.AddRecord(
        255, {TBinValue::String("Road"), TBinValue::String(W(u8"Мир")), TBinValue::String("")});
    Data.AddRecord(0, {TBinValue::String("zero"), TBinValue::Null(), TBinValue::String("")});
    Data.AddRecord(-2, {TBinValue::String("minus"), TBinValue::Null(), TBinValue::String("")});
    Handler = [this](const THttpRequest& r) { return Data.Answer(r); };
    testing::TRemoteDefinition def;
    def.Host = Server.Host();
    // Opening the table already sends requests, so Handler has to be set before this. The count
    // and the value are read here to have the data loaded; the requests are then cleared, so that
    // the tests see only their own. The counts in Data are kept, and one GetData is in them.
    Table = testing::OpenRemoteTable(def);
    EXPECT_EQ(Table->RecordCount(), 3);
    EXPECT_EQ(FieldText(Table.Get(), 0, 1), "Road");
    Server.ClearRequests();
  }

  // The bodies of the edit requests, in order, with the request id of a new record's post as
  // "*" (it is random); `ids` gets the ids.
  std::vector<std::string> Edits(std::vector<std::string>* ids = nullptr) const {
    std::vector<std::string> bodies;
    for (const THttpRequest& r : Server.Requests()) {
      if (!r.Path.ends_with("editdata.fpsp")) continue;
      std::string body = r.Body;
      // 11 is the length of "request-id=". `from` has a meaning only when the text was found,
      // which the next line checks: an update carries a key and no request id.
      const size_t at = body.find("request-id="), from = at + 11;
      if (at != std::string::npos) {
        const size_t end = body.find('&', from);
        if (ids) ids->push_back(body.substr(from, end - from));
        body.replace(from, end - from, "*");
      }
      bodies.push_back(body);
    }
    return bodies;
  }
  // What the table posts for `set_value`, an assignment list, over the record with `key`
  // (hexadecimal; empty for a new record, which carries a request id): with the checksum it
  // read the record with.
  std::string Post(std::string_view key, std::string_view set_value) const {
    // The checksum is taken from the cache at the time of the call. Tests may call this after the
    // post, since a post leaves the cached checksum as it was.
    std::string body = "table-name=streets&";
    if (!key.empty()) {
      const TRemoteRecords& records = static_cast<TRemoteTable*>(Table.Get())->Records();
      // The key goes through an unsigned number because a negative one is written as its 32 bits:
      // "FFFFFFFE" is 4294967294, which becomes -2. The checksum is likewise sent unsigned, though
      // it is stored signed.
      const int32_t k = static_cast<int32_t>(std::stoul(std::string(key), nullptr, 16));
      body += "key=" + std::string(key) + "&if-crc=" +
              std::to_string(
                  static_cast<uint32_t>(records.Cache.At(records.Cache.Find(k)).Checksum())) +
              "&";
    } else {
      body += "request-id=*&";
    }
    // Only the assignment list is encoded, so that an & or = inside a value does not part the body
    // into further fields.
    return body + "set-value=" + UrlEncode(set_value);
  }

  // The order of the members matters: Data and Handler are made before the server that answers
  // through them, and outlive it. The table is released before the server stops.
  TScriptedRemoteTable Data;
  std::function<TScriptedAnswer(const THttpRequest&)> Handler;
  TScriptedHttpServer Server;
  TComPtr<IMorvexTable> Table;
  TCaptureLog Log;
};

// All cases edit one table, and a post changes its records, so their order counts: "the text read
// again" needs "Road" still in place, which the next case replaces by "ROAD". The comparison with
// the old text is exact, so a change of letter case alone is sent. A field set twice is sent once,
// with its last value.
TEST_F(RemoteEditTest, OnlyChangedFieldsAreSent) {
  struct TCase {
    const char* Name;
    int32_t Rec;
    std::vector<std::pair<int32_t, TVariant>> Sets;
    std::string Sent;  // empty: nothing is sent
    std::string Key;
  } cases[] = {
      {"nothing set", 0, {}, "", ""},
      {"the text read again", 0, {{1, TVariant("Road")}}, "", ""},
      {"Latin letter case only", 0, {{1, TVariant("ROAD")}}, "`name`=\"ROAD\"", "FF"},
      {"Cyrillic letter case", 0, {{2, TVariant(W(u8"МИР"))}}, W(u8"`note`=\"МИР\""), "FF"},
      {"two fields, in field order",
       0,
       {{2, TVariant("b")}, {1, TVariant("a")}, {2, TVariant("c")}},
       "`name`=\"a\", `note`=\"c\"",
       "FF"},
      {"a key of 0 is sent as a new record", 1, {{1, TVariant("z")}}, "`name`=\"z\"", ""},
      {"a negative key", 2, {{1, TVariant("m")}}, "`name`=\"m\"", "FFFFFFFE"},
      {"quotes, backslashes, & and =",
       0,
       {{1, TVariant("a\"b\\c&d=e'f\n")}},
       "`name`=\"a\\\"b\\\\c&d=e\\'f\\n\"",
       "FF"},
      {"a backquote in the name", 0, {{3, TVariant("q")}}, "`a``b`=\"q\"", "FF"},
      {"numbers as text", 0, {{2, TVariant(int32_t{-5})}}, "`note`=\"-5\"", "FF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Edits and the log are looked at per case, so what earlier cases left there must go first.
    Server.ClearRequests();
    Log.Clear();
    Table->EditRec(c.Rec);
    for (const auto& [fld, value] : c.Sets) Table->SetFieldValue(fld, value);
    // The result is the position of the record, the same whether or not anything was sent.
    EXPECT_EQ(Table->PostChanges(), c.Rec);
    if (c.Sent.empty()) {
      EXPECT_TRUE(Edits().empty());
      // The record is read again, to see that it is still the one read.
      EXPECT_EQ(Server.Requests().size(), 1u);
      EXPECT_EQ(Log.Messages(kLogInfo).back(),
                W(u8"TRemoteTable.PostChanges: Данные без изменений, вызов скрипта пропущен"));
    } else {
      EXPECT_EQ(Edits(), std::vector<std::string>{Post(c.Key, c.Sent)});
    }
  }
}

TEST_F(RemoteEditTest, APostedRecordKeepsItsValuesAndChecksum) {
  const TRemoteRecords& records = static_cast<TRemoteTable*>(Table.Get())->Records();
  const int32_t checksum = records.Cache.At(records.Cache.Find(255)).Checksum();
  // A checksum of 0 would make the comparisons below pass for a record that had lost its checksum.
  ASSERT_NE(checksum, 0);
  Table->EditRec(0);
  EXPECT_EQ(FieldText(Table.Get(), 0, 1), "Road") << "the record in edit reads its buffer";
  Table->SetFieldValue(1, TVariant("Lane"));
  EXPECT_EQ(FieldText(Table.Get(), 0, 1), "Lane");
  EXPECT_EQ(FieldText(Table.Get(), 0, -2), "255") << "-2 is the key field of the buffer";
  EXPECT_EQ(Table->PostChanges(), 0);
  EXPECT_EQ(FieldText(Table.Get(), 0, 1), "Lane");
  // The one request is the constructor's. A second would mean that the post had the data fetched
  // again rather than writing the buffer into the cached record.
  EXPECT_EQ(Data.RequestCounts["GetData"], 1) << "the post updates the record in place";
  EXPECT_EQ(records.Cache.At(records.Cache.Find(255)).Checksum(), checksum);
  EXPECT_EQ((*records.Index)[0].Value, checksum) << "the server's new checksum comes with an index";
}

TEST_F(RemoteEditTest, ANewRecordTakesTheKeyTheServerGives) {
  // Only edits get the new key as their answer; reads still go to Data.
  Handler = [this](const THttpRequest& r) {
    return r.Path.ends_with("editdata.fpsp") ? ScriptAnswer("57") : Data.Answer(r);
  };
  // As a record position, -2 stands for a new record. As a field position, in the calls of
  // FieldText below, it stands for the key field.
  Table->EditRec(-2);
  Table->SetFieldValue(1, TVariant(""));
  // An empty text equals a field that was not set. The post also closes the edit although it sends
  // nothing, or the next EditRec would fail as "EditRec twice" does in ChecksOfTheEdit.
  EXPECT_EQ(Table->PostChanges(), -2) << "only empty texts: nothing to send";
  EXPECT_TRUE(Edits().empty());

  Table->EditRec(-2);
  Table->SetFieldValue(2, TVariant("n"));
  Table->SetFieldValue(1, TVariant(""));
  EXPECT_EQ(FieldText(Table.Get(), -2, 2), "n");
  EXPECT_EQ(FieldText(Table.Get(), -2, 0), "") << "a field not set reads empty";
  // The new record goes after the three existing ones, to position 3, under the key 57 of the
  // answer. The name set to an empty text is left out of the assignment list.
  EXPECT_EQ(Table->PostChanges(), 3);
  EXPECT_EQ(Edits(), std::vector<std::string>{Post("", "`note`=\"n\"")});
  EXPECT_EQ(Table->RecordCount(), 4);
  EXPECT_EQ(FieldText(Table.Get(), 3, -2), "57");
  EXPECT_EQ(FieldText(Table.Get(), 3, 2), "n");
  EXPECT_EQ(FieldText(Table.Get(), 3, 1), "");
  int32_t pos = -1;
  EXPECT_TRUE(Table->GetRecIdx(u"57", pos));
  EXPECT_EQ(pos, 3);
}

TEST_F(RemoteEditTest, OfflineThePostWaitsAndCancelChangesBringsTheTableBack) {
  FieldText(Table.Get(), 0, 1);
  Supports<IMorvexEventSender>(Table)->SetOffline(1);
  Table->EditRec(0);
  Table->SetFieldValue(1, TVariant("x"));
  // Offline, a post gives the position as a successful one would, so the result does not tell that
  // nothing was sent. The open edit does.
  EXPECT_EQ(Table->PostChanges(), 0);
  EXPECT_TRUE(Edits().empty());
  EXPECT_EQ(FieldText(Table.Get(), 0, 1), "x") << "the edit stays open";
  Table->CancelChanges();
  EXPECT_EQ(FieldText(Table.Get(), 0, 1), "Road");

  // A failed call keeps the edit too; CancelChanges then ends the offline state.
  Handler = [](const THttpRequest&) { return ScriptAnswer(""); };
  Table->EditRec(1);
  Table->SetFieldValue(1, TVariant("y"));
  EXPECT_THROW(Table->PostChanges(), EAbort);
  EXPECT_EQ(FieldText(Table.Get(), 1, 1), "y");
  Table->CancelChanges();
  // The answers must be good again before the next post, as the handler above gives an empty
  // answer to every request, reads included.
  Handler = [this](const THttpRequest& r) { return Data.Answer(r); };
  Table->EditRec(1);
  Table->SetFieldValue(1, TVariant("y"));
  EXPECT_EQ(Table->PostChanges(), 1);
  // The record at position 1 has key 0 and so is posted with a request id in place of a key. Only
  // the last edit is compared, because requests have not been cleared since the failed post.
  EXPECT_EQ(Edits().back(), Post("", "`name`=\"y\""));
}

// The server's answers that a call may be made again (9 busy, 10 its database unreachable)
// are met by making it again; 11 (the outcome unknown) fails the post, which keeps the edit
// and the table online; a new record's posts carry one request id till the edit closes.
TEST_F(RemoteEditTest, RetriesOfBusyAnswersAndRequestIdsOfNewRecords) {
  testing::TRemoteDefinition def;
  def.Host = Server.Host();
  def.GetDataAttrs = R"(retries="2" retry-pause="1")";
  Table = testing::OpenRemoteTable(def);
  // Reading a value from the newly opened table loads its data while the answers still come from
  // Data alone.
  ASSERT_EQ(FieldText(Table.Get(), 0, 1), "Road");
  std::vector<std::string> edit_answers;
  int next_key = 600;
  Handler = [&](const THttpRequest& r) {
    if (!r.Path.ends_with("editdata.fpsp")) return Data.Answer(r);
    // Listed answers are used up from the front, one per edit request. When none is left, the
    // posts succeed with the keys 600, 601 and so on, each a new one.
    const std::string next =
        edit_answers.empty() ? std::to_string(next_key++) : edit_answers.front();
    if (!edit_answers.empty()) edit_answers.erase(edit_answers.begin());
    // The length tells the two sorts apart: the codes "9", "10" and "11" have at most two
    // characters, a key such as "571" has three.
    if (next.size() > 2) return ScriptAnswer(next);
    return ScriptAnswer("<error><code>" + next + "</code><message>m</message></error>", "-ERR");
  };
  // Gives 0 for a post that succeeds. Only EAbort is turned into a code; another exception ends
  // the test as a failure.
  auto failure_code = [&] {
    try {
      Table->PostChanges();
    } catch (const EAbort& e) {
      return e.Code();
    }
    return 0;
  };
  // With retries="2" a post is sent at most three times, the first try and two more. So "9", "10",
  // "571" just succeeds, and three times "9" fails with 9. Code 11 is not tried again: the server
  // may have written the record.
  struct TCase {
    const char* Name;
    std::vector<std::string> Answers;  // codes, or a key of 3 digits
    int32_t Code;                      // of the post's failure; 0: it succeeds
    size_t Sent;
  } cases[] = {
      {"busy twice, then done", {"9", "10", "571"}, 0, 3},
      {"busy past the retries", {"9", "9", "9"}, 9, 3},
      {"unreachable past the retries", {"10", "10", "10"}, 10, 3},
      {"the outcome unknown", {"11"}, 11, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Server.ClearRequests();
    edit_answers = c.Answers;
    Table->EditRec(-2);
    Table->SetFieldValue(1, TVariant("new"));
    EXPECT_EQ(failure_code(), c.Code);
    std::vector<std::string> ids;
    // The ids are masked as "*" here, so that the bodies can be compared as equal; that the ids
    // agree is checked apart, on the list Edits fills.
    EXPECT_EQ(Edits(&ids), std::vector<std::string>(c.Sent, Post("", "`name`=\"new\"")));
    ASSERT_EQ(ids.size(), c.Sent);
    for (const std::string& id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(ids[0].size(), 32u);
    // A post that succeeded has closed its edit, so there is nothing to post again.
    if (c.Code == 0) continue;
    // Posted again, the edit sends the same id: a server that did the first post answers its
    // key and writes nothing twice. Code 11 left the table online; 9 and 10 did not.
    if (c.Code != kOutcomeUnknownCode) Supports<IMorvexEventSender>(Table)->SetOffline(0);
    Server.ClearRequests();
    // The failed post used up the listed answers, so this one gets a fresh key and the record goes
    // to the end of the table.
    const int32_t pos = Table->PostChanges();
    EXPECT_EQ(pos, Table->RecordCount() - 1);
    std::vector<std::string> again;
    Edits(&again);
    EXPECT_EQ(again, std::vector<std::string>{ids[0]});
  }
  // Every new edit has an id of its own.
  Server.ClearRequests();
  // Both posts succeed, so each round opens a new edit and does not go on with the one before.
  for (int i = 0; i < 2; ++i) {
    Table->EditRec(-2);
    Table->SetFieldValue(1, TVariant("more"));
    Table->PostChanges();
  }
  std::vector<std::string> ids;
  Edits(&ids);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);

  // An update whose outcome is unknown: the record is read again, the edit kept.
  edit_answers = {"11"};
  Table->EditRec(0);
  Table->SetFieldValue(1, TVariant("Lane"));
  // Taken before the post, as earlier reads are in the count too. The edit was answered by the
  // handler and did not reach Data, so reading the record again gives "Road", at the cost of
  // exactly one more request.
  const int data_requests = Data.RequestCounts["GetData"];
  EXPECT_NE(FailureOf([&] { Table->PostChanges(); }).find(u8"неизвестно"_w), std::string::npos);
  Table->CancelChanges();
  EXPECT_EQ(FieldText(Table.Get(), 0, 1), "Road");
  EXPECT_EQ(Data.RequestCounts["GetData"], data_requests + 1);
}

TEST_F(RemoteEditTest, AnAnswerThatIsNoKeyFailsAndKeepsTheEdit) {
  Handler = [this](const THttpRequest& r) {
    return r.Path.ends_with("editdata.fpsp") ? ScriptAnswer("ok") : Data.Answer(r);
  };
  Table->EditRec(0);
  Table->SetFieldValue(1, TVariant("x"));
  // The answer to an edit must be the key of the record, for an update as well. The text "ok"
  // fails in the conversion, and the buffer still holds "x" afterwards.
  EXPECT_EQ(FailureOf([&] { Table->PostChanges(); }), W(u8"\"ok\" не является целым числом"));
  EXPECT_EQ(FieldText(Table.Get(), 0, 1), "x");
}

TEST_F(RemoteEditTest, ChecksOfTheEdit) {
  // Where an action makes two calls, the first opens the edit and the second is the one to fail.
  // Position 3 is one past the last record, and field 5 is past the four fields.
  struct TCase {
    const char* Name;
    std::function<void()> Action;
    std::string Message;
  } cases[] = {
      {"EditRec twice", [&] { Table->EditRec(0), Table->EditRec(1); },
       "TRemoteTable.EditRec EditRec <> nil"},
      {"EditRec of no record", [&] { Table->EditRec(3); }, "TRemoteTable.EditRec bad rec_idx"},
      {"SetFieldValue without an edit", [&] { Table->SetFieldValue(1, TVariant("x")); },
       "TRemoteTable.SetFieldValue EditRec = nil"},
      {"SetFieldValue of no field", [&] { Table->EditRec(0), Table->SetFieldValue(5, {}); },
       "TRemoteTable.SetFieldValue fld_idx"},
      {"PostChanges without an edit", [&] { Table->PostChanges(); },
       "TRemoteTable.PostChanges EditRec = nil"},
      {"CancelChanges without an edit", [&] { Table->CancelChanges(); },
       "TRemoteTable.CancelChanges EditRec = nil"},
      {"rec_time of the record in edit",
       [&] {
         // The record has to be in edit for this failure: its values then come from the buffer,
         // which answers -2, the key, but not -3.
         std::string s;
         Table->EditRec(0), Table->GetFieldValue(0, -3, vtString, &s);
       },
       "TRemoteTable.GetFieldValue fld_idx"},
      {"CurEditRecIdx", [&] { Table->CurEditRecIdx(); },
       W(u8"TRemoteTable.CurEditRecIdx: Не реализовано, только чтение")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = FailureOf(c.Action);
    // Only the start is compared, so a message may go on after the expected text.
    EXPECT_EQ(message.substr(0, c.Message.size()), c.Message) << Win1251ToUtf8(message);
    try {
      // The cases share the table, and an edit left open would fail the next EditRec. Where a case
      // left none open, CancelChanges itself fails, which is expected and ignored.
      Table->CancelChanges();
    } catch (const EAssertionFailed&) {
    }
  }
}

}  // namespace
}  // namespace morvex
