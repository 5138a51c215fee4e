// The remote table's exchanges with its server scripts: the URL text routines, the answer
// check, the requests both clients send, the log lines of a call, and every way a call fails,
// against the scripted HTTP server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "morvex/base64.h"
#include "morvex/errors.h"
#include "morvex/logging.h"
#include "morvex/text.h"
#include "remote/http_transport.h"
#include "support/capture_log.h"
#include "support/failure.h"
#include "support/remote_client.h"
#include "support/scripted_http_server.h"
#include "support/temp_folder.h"

namespace morvex {
namespace {

using testing::FailureOf;
using testing::ScriptAnswer;
using testing::TCaptureLog;
using testing::THttpRequest;
using testing::TLogEntry;
using testing::TNoticeRecorder;
using testing::TRemoteDefinition;
using testing::TScriptedAnswer;
using testing::TScriptedHttpServer;
using testing::W;

// The answer body most tests use. It names two fields, so a table that has read it reports a
// FieldCount of 2. Its 44 bytes are also the count that the closing log line of a call reports.
const std::string kFields = "<a><fields><f>id</f><f>name</f></fields></a>";
// The parameters of a field request without a limit. The text ends right after "lim=", so whatever
// a test expects behind it, such as the authentication parameters, can simply be appended.
const std::string kFieldDefQuery = "table-name=streets&type-request=GetFieldDef&lim=";

// Each pair is checked in both directions. The texts are Windows-1251, so a Cyrillic letter is one
// byte and gives one escape: the three letters of the first word become %CC%E8%F0, and the space
// becomes a plus sign.
TEST(UrlTextTest, EncodeAndDecode) {
  struct TCase {
    std::string Text;
    std::string Encoded;
  } cases[] = {
      {W(u8"Мир дом"), "%CC%E8%F0+%E4%EE%EC"},
      {"a-b.c_d~e/f", "a-b.c_d%7Ee%2Ff"},
      {"x=1&y=`2`", "x%3D1%26y%3D%602%60"},
      {"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Encoded);
    EXPECT_EQ(UrlEncode(c.Text), c.Encoded);
    EXPECT_EQ(UrlDecode(c.Encoded), c.Text);
  }
  // Decoding accepts more than encoding produces: lower-case hex digits, and escapes of characters
  // that need none, such as %41 for the letter A.
  EXPECT_EQ(UrlDecode("a%2fb+c%41"), "a/b cA");
  // An escape needs two hex digits after its percent sign. These have one digit, none at the end
  // of the text, a letter outside A to F, and a second percent sign in the place of a digit.
  for (const char* bad : {"%4", "abc%", "%G1", "%%41"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FailureOf([&] { UrlDecode(bad); }), "Invalid hex digit in URL");
  }
}

// Runs the check on a header text and a body without any server. A row either passes or names the
// class, message and code of the exception it must raise; only the row whose error document
// carries code 3 expects a code other than 0.
TEST(AnswerCheckTest, StatusHeaderAndBody) {
  // Longer than the 100 bytes that the message quotes, so the first failing row proves the cut.
  // The short HTML body in the next row proves that nothing is padded or lost below that length.
  const std::string long_body(150, 'b');
  struct TCase {
    const char* Name;
    std::string Headers;
    std::string Body;
    std::string Class;  // empty: the answer passes
    std::string Message;
    int32_t Code = 0;
  } cases[] = {
      {"+OK", "Content-Length: 2\r\nX-Status: +OK", "ok", "", ""},
      {"+ok in any case", "x-status:   +ok  ", "ok", "", ""},
      {"no X-Status", "Content-Type: text/html", long_body, "EHTTPResponseError",
       W(u8"В заголовке ответа сервера нет поля \"X-Status\"\r\nЗаголовок:\r\n\r\n"
         u8"Content-Type: text/html\r\nПервые 100 байт ответа:\r\n\r\n") +
           std::string(100, 'b') + "\r\n\r\n"},
      {"a short body shown whole", "Server: x", "<html/>", "EHTTPResponseError",
       W(u8"В заголовке ответа сервера нет поля \"X-Status\"\r\nЗаголовок:\r\n\r\nServer: "
         u8"x\r\nПервые 100 байт ответа:\r\n\r\n<html/>\r\n\r\n")},
      {"neither +OK nor -ERR", "X-Status: maybe", "x", "EHTTPResponseError",
       W(u8"CheckAndGetResponseDataNode: В ответе сервера не получен (+OK|-ERR)\r\n")},
      {"empty +OK", "X-Status: +OK", "", "EMorvexError",
       W(u8"CheckAndGetResponseDataNode: Скрипт вернул пустой ответ")},
      {"empty -ERR", "X-Status: -ERR", "", "EMorvexError",
       W(u8"CheckAndGetResponseDataNode: Скрипт вернул пустой ответ")},
      {"-ERR with its code", "X-Status: -ERR",
       "<error><code>3</code><message>refused</message></error>", "EMorvexError",
       W(u8"CheckAndGetResponseDataNode: Скрипт вернул ошибку:\r\n") +
           "<error><code>3</code><message>refused</message></error>",
       3},
      {"-ERR that is no XML", "X-Status: -ERR", "<html>oops", "EMorvexError",
       W(u8"CheckAndGetResponseDataNode: Скрипт вернул ошибку \"X-Status: -ERR\", и невозможно "
         u8"создать xml-документ из \"<html>oops\"")},
      {"-ERR without a code", "X-Status: -ERR", "<error/>", "EMorvexError",
       W(u8"Не найден узел \"//error/code\"")},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      CheckAndGetResponseDataNode(c.Headers, c.Body);
      // Reached only when the check accepted the answer, so a row that names an exception class
      // fails here.
      EXPECT_EQ(c.Class, "");
    } catch (const EMorvexError& e) {
      EXPECT_EQ(e.ClassName(), c.Class);
      // Compares only as many bytes as the row gives. A row can therefore stop before a part of
      // the message that it does not want to fix.
      EXPECT_EQ(e.Message().substr(0, c.Message.size()), c.Message) << e.MessageUtf8();
      EXPECT_EQ(e.Code(), c.Code);
    }
  }
}

// A table over a scripted server whose answers the test sets.
class TransportTest : public ::testing::Test {
 protected:
  // The server gets a lambda that looks up Handler at each request, not a copy of it. That is why
  // a test can assign a new Handler while the server is already running.
  TransportTest() : Server([this](const THttpRequest& r) { return Handler(r); }) {
    Def.Host = Server.Host();
  }

  // Builds the table from Def as it stands now, so a test has to change its settings before this
  // call. All tables of a test report to the same recorder, whose codes add up until the test
  // clears them.
  TComPtr<IMorvexTable> Open() {
    TComPtr<IMorvexTable> table = testing::OpenRemoteTable(Def);
    Supports<IMorvexEventSender>(table)->SetEventReceiver(Notices.Get());
    return table;
  }
  // The single lines of `kind` that the log received.
  std::vector<std::string> Lines(int32_t kind) const { return Log.Messages(kind); }

  // Declared before Server because members are built in this order and destroyed in reverse: the
  // handler exists before the server can call it and outlives the server. By default every request
  // is answered with the two fields.
  std::function<TScriptedAnswer(const THttpRequest&)> Handler = [](const THttpRequest&) {
    return ScriptAnswer(kFields);
  };
  TScriptedHttpServer Server;
  TRemoteDefinition Def;
  TCaptureLog Log;
  TComPtr<TNoticeRecorder> Notices = MakeObj<TNoticeRecorder>();
};

// The four combinations of client and method differ in where the parameters travel. Only the
// default client's POST puts them in the body; the alternative client's POST appends them to the
// URL and sends an empty body.
TEST_F(TransportTest, RequestsOfBothClients) {
  struct TCase {
    const char* Name;
    std::string Settings;
    std::string Method;
    bool QueryInUrl;
  } cases[] = {
      {"default client, POST", "", "POST", false},
      {"default client, GET", "<get-request-http>1</get-request-http>", "GET", true},
      {"alternative client, POST", "<use-synapse-http>1</use-synapse-http>", "POST", true},
      {"alternative client, GET",
       "<use-synapse-http>1</use-synapse-http><get-request-http>1</get-request-http>", "GET", true},
  };
  // Holds characters that would break the query if sent as they are: an ampersand, an equals sign,
  // spaces, quotes and Cyrillic letters. The server must see them escaped, while the log line
  // shows them readable.
  const std::string filter = W(u8"`улица` = 'Мир дом' & 1");
  const std::string query = "table-name=streets&type-request=GetFieldDef&lim=" + UrlEncode(filter);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Def.GetDataChildren = c.Settings;
    // One server and one log serve all rows, so both are emptied before each; otherwise the count
    // of one request and the exact list of log entries would include earlier rows.
    Server.ClearRequests();
    Log.Clear();
    TComPtr<IMorvexTable> table = Open();
    // The limit has to be set before the first question to the table, because FieldCount below
    // sends the request that carries it.
    Supports<IMorvexRemoteTable>(table)->SetLimAndOrder(Win1251ToWide(filter), u"");
    EXPECT_EQ(table->FieldCount(), 2);

    const std::vector<THttpRequest> requests = Server.Requests();
    // An assertion, not an expectation, because the next lines read element 0.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Method, c.Method);
    EXPECT_EQ(requests[0].Path, "/cgi-bin/getdata.fpsp");
    EXPECT_EQ(requests[0].Query, c.QueryInUrl ? query : "");
    EXPECT_EQ(requests[0].Body, c.QueryInUrl ? "" : query);

    const std::string url = Server.Host() + "/cgi-bin/getdata.fpsp";
    // The whole log of one call, in order: the job opens, the URL is shown, the job closes under
    // the same number, 84375012. The URL is shown with its parameters behind a question mark even
    // when they were sent in the body. The byte count is that of the body alone, 44 here.
    const std::vector<TLogEntry> expected = {
        {TLogEntry::TEvent::BeginJob, 84375012, 0, 100, W(u8"Получение данных с сервера...")},
        {TLogEntry::TEvent::Message, 0, kLogInfo, 0,
         W(u8"Вызов \"") + url + "?table-name=streets&type-request=GetFieldDef&lim=" + filter +
             "\"..."},
        {TLogEntry::TEvent::EndJob, 84375012, kLogJobDone, 0,
         W(u8"Вызов завершен, получено ") + std::to_string(kFields.size()) + W(u8" байт")},
    };
    EXPECT_EQ(Log.Entries(), expected);
  }
}

// The parameters follow the request's own ones, and the log shows them with the session number
// replaced by asterisks. The session number is sent in hexadecimal: 255 becomes FF, -2 becomes the
// 32-bit FFFFFFFE, and a missing one becomes 0, which the log hides as well.
TEST_F(TransportTest, AuthenticationParametersFollowTheDocument) {
  testing::TTempFolder folder;
  // The variable names a path inside this test's own temporary folder, and it is set before the
  // first table is opened.
  const std::string storage = (folder.Path() / "storage.xml").string();
  ::setenv("MORVEX_STORAGE_FILE", storage.c_str(), 1);
  // The login travels as Base64 of its Windows-1251 bytes. Base64 can contain plus, slash and
  // equals signs, so the expected request escapes it once more for the URL; the log shows the
  // plain Base64.
  const std::string login = EncodeBase64(W(u8"иванов"));
  struct TCase {
    const char* Name;
    std::string Aaa;     // inside get-data
    std::string Around;  // elsewhere in the document
    std::string Sent;    // after the request's own parameters
    std::string Shown;   // as the log line shows it
  } cases[] = {
      {"off", "", "", "", ""},
      {"elsewhere in the document", "",
       W(u8"<aaa enabled=\"1\"><login>иванов</login><sid>255</sid></aaa>"),
       "&login=" + UrlEncode(login) + "&sid=FF&", "&login=" + login + "&sid=***&"},
      {"negative session number", "", "<aaa enabled=\"1\"><login>a</login><sid>-2</sid></aaa>",
       "&login=" + UrlEncode(EncodeBase64("a")) + "&sid=FFFFFFFE&",
       "&login=" + EncodeBase64("a") + "&sid=***&"},
      {"with the identity",
       "<aaa enabled=\"1\"><uid>6F9619FF-8B86-D011-B42D-00C04FC964FF</uid></aaa>", "",
       "&login=&sid=0&uid=6F9619FF-8B86-D011-B42D-00C04FC964FF&cid=",
       "&login=&sid=***&uid=6F9619FF-8B86-D011-B42D-00C04FC964FF&cid="},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The two places of the "aaa" element: among the children of the data request, or elsewhere in
    // the table's definition. A row fills one of them, and the second row shows that the element
    // is found outside the request settings too.
    Def.GetDataChildren = c.Aaa;
    Def.TableChildren = c.Around;
    Server.ClearRequests();
    Log.Clear();
    // The table lives only for this statement, which is enough for the one request that the row
    // examines.
    Open()->FieldCount();
    const std::vector<THttpRequest> requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The identity's computer part is Base64 of this machine's text: compared by its start.
    EXPECT_EQ(requests[0].Body.substr(0, kFieldDefQuery.size() + c.Sent.size()),
              kFieldDefQuery + c.Sent);
    // The first information line is the one with the URL. If there is none, at() throws and the
    // test fails here instead of reading past the end.
    const std::string line = Lines(kLogInfo).at(0);
    EXPECT_NE(line.find(kFieldDefQuery + c.Shown), std::string::npos) << Win1251ToUtf8(line);
  }
  ::unsetenv("MORVEX_STORAGE_FILE");
}

// Counts connections and requests of the scripted server. Both counters run through the whole
// test, so the second half is judged by what it adds to the first.
TEST_F(TransportTest, TheDefaultClientKeepsItsConnection) {
  TComPtr<IMorvexTable> table = Open();
  // Assigned after the table was opened, which works because nothing has been requested yet and
  // the server looks up the handler at each request.
  Handler = [](const THttpRequest& r) {
    // FieldCount asks for the field definition; the other request, made by RecordCount, gets an
    // index holding the Base64 of a single zero byte. The test looks only at the traffic, not at
    // the counts returned.
    return ScriptAnswer(r.Param("type-request") == "GetFieldDef"
                            ? kFields
                            : "<a><index>" + EncodeBase64(std::string(1, '\0')) + "</index></a>");
  };
  table->FieldCount();
  table->RecordCount();
  EXPECT_EQ(Server.Requests().size(), 2u);
  EXPECT_EQ(Server.Connections(), 1);

  // The client is chosen by the definition, so a second table is opened for the alternative one.
  Def.GetDataChildren = "<use-synapse-http>1</use-synapse-http>";
  TComPtr<IMorvexTable> alternative = Open();
  alternative->FieldCount();
  alternative->RecordCount();
  // One connection from the default client plus two from this one, one for each call, make three.
  EXPECT_EQ(Server.Connections(), 3) << "the alternative client connects for every call";
}

// How a call fails: the answer (or its absence) and what the caller sees.
struct TFailureCase {
  const char* Name;
  // The children of the data request element in the definition; here they choose the client.
  std::string Settings;
  std::function<TScriptedAnswer()> Answer;  // null: nothing listens
  // The class of the inner failure. The table raises EAbort in every row and names this class in
  // the text.
  std::string Class;
  std::string Inner;  // the start of the caught failure's message
  int32_t Code;       // -1: any code but 0
};

// Each row opens a table of its own, since a failed call puts a table offline. The failure
// surfaces as an EAbort whose text quotes the URL, the class and the message of the inner failure;
// the log gets the same text, and the event receiver gets code 4.
TEST_F(TransportTest, EveryFailureIsLoggedNotifiedAndPutsTheTableOffline) {
  using TEnd = TScriptedAnswer::TEnd;
  const std::string alt = "<use-synapse-http>1</use-synapse-http>";
  // The default client reports connection troubles as ESocketError with the "TRemoteTable.GetURL:
  // " prefix, the alternative one as EMorvexError with "SockError". An answer that arrives but is
  // refused keeps the class and message of the check that refused it. Code 111 is the Linux errno
  // for a refused connection.
  const TFailureCase cases[] = {
      {"nothing listens", "", nullptr, "ESocketError", "TRemoteTable.GetURL: ", 111},
      {"nothing listens, alternative client", alt, nullptr, "EMorvexError", "SockError: \"", 0},
      {"no status line", "",
       [] {
         // Bytes arrive, but they do not begin with an HTTP status line, and the connection closes
         // after them.
         return TScriptedAnswer{"garbage\r\n\r\n", TEnd::Close};
       },
       "ESocketError", "TRemoteTable.GetURL: ", -1},
      {"status 500", "",
       [] { return testing::HttpAnswer("x", {"X-Status: +OK"}, 500, "Internal Server Error"); },
       "EMorvexError", "500 (Internal Server Error)", 0},
      {"no X-Status", "", [] { return testing::HttpAnswer("<html/>"); }, "EHTTPResponseError",
       W(u8"В заголовке ответа сервера нет поля \"X-Status\""), 0},
      {"empty body", "", [] { return ScriptAnswer(""); }, "EMorvexError",
       W(u8"CheckAndGetResponseDataNode: Скрипт вернул пустой ответ"), 0},
      {"server error", "",
       [] { return ScriptAnswer("<error><code>1</code><message>t</message></error>", "-ERR"); },
       "EMorvexError", W(u8"CheckAndGetResponseDataNode: Скрипт вернул ошибку:"), 1},
      {"reset in the middle of the body", "",
       [] {
         // The body is large so that half of the answer still contains the complete header. The
         // reset therefore hits the client while it reads the body.
         TScriptedAnswer a = ScriptAnswer(std::string(100000, 'x'));
         a.Bytes.resize(a.Bytes.size() / 2);
         a.End = TEnd::Reset;
         return a;
       },
       "ESocketError", "TRemoteTable.GetURL: ", -1},
      {"closed in the middle of the body", "",
       [] {
         TScriptedAnswer a = ScriptAnswer(kFields);
         // Drops the last five bytes of the answer. The early close must count as a failure and
         // not as the end of a shorter body.
         a.Bytes.resize(a.Bytes.size() - 5);
         a.End = TEnd::Close;
         return a;
       },
       "ESocketError", "TRemoteTable.GetURL: ", -1},
      {"never answers", "",
       [] {
         // No byte is sent and the connection stays open, so only the client's own timeout can end
         // the call.
         return TScriptedAnswer{"", TEnd::Hang};
       },
       "ESocketError", "TRemoteTable.GetURL: ", -1},
      {"never answers, alternative client", alt,
       [] {
         return TScriptedAnswer{"", TEnd::Hang};
       },
       "EMorvexError", "SockError: \"", 0},
      {"an answer of more than 1 GiB", "",
       [] {
         // Announces 2000000000 bytes, more than the limit of 1073741824, but sends two and
         // closes. The expected message is the one about the length, not about an early close, so
         // the announced length alone is enough to refuse the answer.
         return TScriptedAnswer{
             "HTTP/1.1 200 OK\r\nX-Status: +OK\r\nContent-Length: 2000000000\r\n\r\nxx",
             TEnd::Close};
       },
       "EMorvexError", W(u8"Ответ сервера длиннее 1073741824 байт"), 0},
  };
  // Gives the clients a short timeout, which ends the rows where the server stays silent.
  Def.GetDataAttrs = "idle-timeout=\"1\"";
  for (const TFailureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Def.GetDataChildren = c.Settings;
    std::unique_ptr<TScriptedHttpServer> closed;
    if (!c.Answer) {
      // A port that was free a moment ago: nothing listens there.
      int port;
      {
        // Listens just long enough to learn a port number. The probe is destroyed at the end of
        // this block, which frees the port, so the number has to be copied out before that.
        TScriptedHttpServer probe([](const THttpRequest&) { return TScriptedAnswer{}; });
        port = probe.Port();
      }
      Def.Host = "http://127.0.0.1:" + std::to_string(port);
    } else {
      Def.Host = Server.Host();
      // The handler stays in place until the next row with an answer replaces it. Rows without an
      // answer point Def.Host at another port, so an old handler is not reached through them.
      Handler = [&](const THttpRequest&) { return c.Answer(); };
    }
    // The log and the recorder are shared by all rows; the checks below demand exactly one failure
    // line and exactly one code.
    Log.Clear();
    Notices->Codes.clear();
    TComPtr<IMorvexTable> table = Open();
    const std::string url = Def.Host + "/cgi-bin/getdata.fpsp";
    try {
      table->FieldCount();
      // Without this a row whose call succeeds would pass unnoticed, because the checks of the
      // failure stand in the catch block.
      ADD_FAILURE() << "no failure";
    } catch (const EAbort& e) {
      // The text is expected up to the start of the inner message, whose opening quote it
      // includes. The rest may vary, but the whole must end with the closing quote, which is
      // checked separately.
      const std::string start = W(u8"Во время вызова \"") + url + W(u8"\" произошла ошибка ") +
                                c.Class + ": \"" + c.Inner;
      EXPECT_EQ(e.Message().substr(0, start.size()), start) << e.MessageUtf8();
      EXPECT_TRUE(e.Message().ends_with("\"")) << e.MessageUtf8();
      if (c.Code >= 0)
        EXPECT_EQ(e.Code(), c.Code);
      else
        EXPECT_NE(e.Code(), 0);
      // One line and no more, with exactly the text that the caller catches.
      EXPECT_EQ(Lines(kLogFailure), std::vector<std::string>{e.Message()});
      EXPECT_EQ(Notices->Codes, std::vector<int>{4});
    }
    // Offline now: nothing is sent, nothing logged.
    const size_t requests = Server.Requests().size();
    // Removes the entries of the failed call, so that an empty log below speaks for the second
    // call alone.
    Log.Clear();
    // An offline table does not raise the failure again: it answers that it has no fields.
    EXPECT_EQ(table->FieldCount(), 0);
    EXPECT_EQ(Server.Requests().size(), requests);
    EXPECT_TRUE(Log.Entries().empty());
  }
}

// Follows a table through both ways of being offline: by a failed call, and by an explicit
// request.
TEST_F(TransportTest, OfflineUntilCancelChanges) {
  TComPtr<IMorvexTable> table = Open();
  // A +OK answer with an empty body is refused, so the first call fails and takes the table
  // offline.
  Handler = [](const THttpRequest&) { return ScriptAnswer(""); };
  EXPECT_THROW(table->FieldCount(), EAbort);
  // The server answers properly again, but the table does not find out: it returns 0 and the
  // request count stays at 1.
  Handler = [](const THttpRequest&) { return ScriptAnswer(kFields); };
  EXPECT_EQ(table->FieldCount(), 0);
  EXPECT_EQ(Server.Requests().size(), 1u);

  // Once the edit is begun and cancelled the table is online again, and the next question goes to
  // the server as the second request.
  table->EditRec(-2);
  table->CancelChanges();
  EXPECT_EQ(table->FieldCount(), 2);
  EXPECT_EQ(Server.Requests().size(), 2u);

  // Offline by request, after the fields were read but before any index was. The field name comes
  // from what is held; the record count was never fetched and is given as -1 instead of causing a
  // request.
  Supports<IMorvexEventSender>(table)->SetOffline(1);
  EXPECT_EQ(table->FieldName(0), u"id") << "what was read stays readable";
  EXPECT_EQ(table->RecordCount(), -1);
  EXPECT_EQ(Server.Requests().size(), 2u);
  // Going online sends nothing by itself; a request waits for the next question that needs one.
  Supports<IMorvexEventSender>(table)->SetOffline(0);
  EXPECT_EQ(Server.Requests().size(), 2u);
}

TEST_F(TransportTest, ProxyWithBasicAuthentication) {
  // The scripted server stands in for the proxy: it receives the full URL of the script.
  struct TCase {
    const char* Name;
    std::string Settings;
  } cases[] = {{"default client", ""},
               {"alternative client", "<use-synapse-http>1</use-synapse-http>"}};
  // Names under "invalid" are reserved and do not resolve, so a request for this host can reach
  // the test server only through the proxy setting.
  Def.Host = "http://scripts.invalid";
  Def.Proxy = "<proxy enabled=\"1\"><host>127.0.0.1</host><port>" + std::to_string(Server.Port()) +
              "</port><login>user</login><password>s3cr3t</password></proxy>";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Def.GetDataChildren = c.Settings;
    Server.ClearRequests();
    Log.Clear();
    Open()->FieldCount();
    const std::vector<THttpRequest> requests = Server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // A client that talks to a proxy puts the absolute URL in the request line, where a direct
    // request has only the path.
    EXPECT_EQ(requests[0].Path, "http://scripts.invalid/cgi-bin/getdata.fpsp");
    // Basic authentication is the Base64 of login and password joined by a colon. Base64 is no
    // encryption, but the password does not appear in the log line checked next.
    EXPECT_EQ(requests[0].Header("Proxy-Authorization"), "Basic " + EncodeBase64("user:s3cr3t"));
    // The proxy is announced before the call itself, so it is the first information line. It names
    // the login and leaves out the password.
    EXPECT_EQ(Lines(kLogInfo).at(0), W(u8"Используется Proxy: host=127.0.0.1, port=") +
                                         std::to_string(Server.Port()) + ", login=user");
  }
}

TEST_F(TransportTest, TheProxyPasswordIsNeverShown) {
  // Without a port the proxy is at port 80, where nothing answers here.
  Def.Proxy =
      "<proxy enabled=\"1\"><host>127.0.0.1</host><login>user</login>"
      "<password>s3cr3t</password></proxy>";
  // The call is expected to fail, which gives two places to search for the password: the message
  // of the failure and the log.
  const std::string message = FailureOf([&] { Open()->FieldCount(); });
  EXPECT_EQ(Lines(kLogInfo).at(0), W(u8"Используется Proxy: host=127.0.0.1, port=80, login=user"));
  EXPECT_EQ(message.find("s3cr3t"), std::string::npos);
  // Covers all kinds of entries, the failure line included, and not only the information lines.
  for (const TLogEntry& e : Log.Entries()) EXPECT_EQ(e.Text.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace morvex
