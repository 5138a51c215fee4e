// Faults on the wire between a remote table and mxserve, through a fault proxy: refused
// connections, resets, answers cut short, bytes flipped in plain and in packed answers, a
// server that stops answering or trickles; mxserve killed and started again while a client
// reads, and the MariaDB under a running mxserve stopped and started again. Every fault ends
// in a failure with a clear message within the time-outs, and afterwards every value read is
// the server's. Then a hostile server (trickles without a length, endless answers, packed
// answers past the bound, endless field lists), whose answers end the call within the table's
// time-outs and bounds of memory; and two users editing one record, neither of whom overwrites
// the other unseen.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "foundation/little_endian.h"
#include "morvex/errors.h"
#include "morvex/factory.h"
#include "morvex/interfaces.h"
#include "morvex/logging.h"
#include "morvex/packer.h"
#include "morvex/text.h"
#include "morvex/values.h"
#include "support/capture_log.h"
#include "support/child_process.h"
#include "support/failure.h"
#include "support/fault_proxy.h"
#include "support/http_client.h"
#include "support/load_generator.h"
#include "support/malformed_requests.h"
#include "support/remote_client.h"
#include "support/scripted_http_server.h"
#include "support/served_database.h"

// Memory that runs out, on purpose: while gLargestAllocation is not 0, an allocation larger
// than it fails. (Under the sanitizers their own allocator stays: there the case is left out.)
std::atomic<size_t> gLargestAllocation{0};
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocationsFail = false;
#else
constexpr bool kAllocationsFail = true;

void* operator new(std::size_t size) {
  const size_t largest = gLargestAllocation.load(std::memory_order_relaxed);
  if (largest && size > largest) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The replaced new takes its memory from malloc, so free is the matching release (GCC cannot see
// the pairing across the replacement).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
#endif

namespace morvex {
namespace {

using testing::FailureOf;
using testing::TFaultProxy;
using TFault = TFaultProxy::TFault;
using TClock = std::chrono::steady_clock;

constexpr int kRecords = 600;
constexpr int kPage = 50;

testing::TDbfLayout Streets() {
  testing::TDbfLayout layout;
  layout.Encoding = testing::TDbfEncoding::Win1251;
  layout.Fields = {{"street", 'C', 24}, {"house", 'C', 12}, {"amount", 'N', 10, 2}};
  const std::string names[] = {std::string(u8"Ленина ул."_w), std::string(u8"Мира пр-т"_w),
                               "Main St."};
  for (int i = 0; i < kRecords; ++i)
    layout.Records.push_back({names[i % 3], std::to_string(i % 40 + 1) + (i % 3 ? "" : "/2"),
                              std::to_string(i * 7 % 1000) + ".50"});
  return layout;
}

// Where the pieces of the first record lie in a data answer: the type code of its first value,
// the payload of its key, a byte inside its longest text.
struct TLayout {
  size_t FirstCode = 0, KeyPayload = 0, TextByte = 0;
};
TLayout LayoutOf(const std::string& block, size_t key_field, size_t fields) {
  TLayout at;
  size_t pos = 4 + LoadLE32(block.data());
  at.FirstCode = pos;
  size_t longest = 0;
  for (size_t field = 0; field < fields && pos + 4 <= block.size(); ++field) {
    const uint32_t code = LoadLE32(block.data() + pos);
    pos += 4;
    if (field == key_field) at.KeyPayload = pos;
    if (code == 256) {
      const uint32_t n = LoadLE32(block.data() + pos);
      if (n > longest) {
        longest = n;
        at.TextByte = pos + 4 + n / 2;
      }
      pos += 4 + n;
    } else if (code == 6) {
      pos += 8;
    } else if (code != 1) {
      pos += 4;
    }
  }
  return at;
}

class RemoteFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Served = std::make_unique<testing::TServedDatabase>(testing::TBackend::Sqlite, MXSERVE_PATH,
                                                        "faults");
    Served->ImportRecords("streets", Streets());
    Plain = Served->Serve({"--pack-min", "0"});
    Packed = Served->Serve({"--pack-min", "100"});
    Truth = testing::TakeSnapshot(Plain->Url(), "streets");
    ASSERT_EQ(Truth.Records.size(), static_cast<size_t>(kRecords));
  }

  static int PortOf(const testing::TMxserveProcess& server) {
    const std::string& url = server.Url();
    return std::atoi(url.c_str() + url.rfind(':') + 1);
  }

  TComPtr<IMorvexTable> Open(const TFaultProxy& proxy) {
    testing::TRemoteDefinition def;
    def.Host = proxy.Host();
    def.GetDataAttrs = R"(connect-timeout="1" idle-timeout="1")";
    def.GetDataChildren = "<fetch-count>" + std::to_string(kPage) + "</fetch-count>";
    TComPtr<IMorvexTable> table = testing::OpenRemoteTable(def);
    Supports<IMorvexEventSender>(table)->SetEventReceiver(Notices.Get());
    return table;
  }

  // The value the server holds for the record at `rec_idx`, field `fld_idx`.
  std::string Expected(IMorvexTable* table, int32_t rec_idx, int32_t fld_idx) {
    std::string key;
    EXPECT_TRUE(table->GetFieldValue(rec_idx, -2, vtString, &key));
    return Truth.Records.at(std::atoi(key.c_str()))[static_cast<size_t>(fld_idx)];
  }

  // Every value of every record equals the server's; the first difference otherwise.
  std::string EveryValueIsTheServers(IMorvexTable* table) {
    for (int32_t rec = 0; rec < table->RecordCount(); ++rec)
      for (int32_t fld = 0; fld < table->FieldCount(); ++fld) {
        std::string text;
        if (!table->GetFieldValue(rec, fld, vtString, &text))
          return "no value at " + std::to_string(rec);
        if (text != Expected(table, rec, fld))
          return "record " + std::to_string(rec) + " field " + std::to_string(fld) + ": " +
                 Win1251ToUtf8(text);
      }
    return "";
  }

  // After a failed call: back online and reading right.
  void Recover(IMorvexTable* table) {
    table->EditRec(-2);
    table->CancelChanges();
    EXPECT_EQ(EveryValueIsTheServers(table), "");
  }

  std::unique_ptr<testing::TServedDatabase> Served;
  std::unique_ptr<testing::TMxserveProcess> Plain, Packed;
  testing::TTableSnapshot Truth;
  testing::TCaptureLog Log;
  TComPtr<testing::TNoticeRecorder> Notices = MakeObj<testing::TNoticeRecorder>();
};

TEST_F(RemoteFaultsTest, EveryFaultOnTheWireEndsInAFailureAndNothingWrongIsRead) {
  // The data answer of the first page, as the server gives it, to aim the flips.
  std::string keys;
  for (int k = 1; k <= kPage; ++k) keys += (k > 1 ? "%2C" : "") + std::to_string(k);
  const testing::THttpAnswer page =
      testing::HttpPost(Plain->Url() + "getdata.fpsp",
                        "table-name=streets&index-ver=2&type-request=GetData&params=" + keys);
  ASSERT_EQ(page.XStatus, "+OK");
  const auto id = std::find(Truth.Fields.begin(), Truth.Fields.end(), "id");
  const TLayout at =
      LayoutOf(page.Body, static_cast<size_t>(id - Truth.Fields.begin()), Truth.Fields.size());
  ASSERT_GT(at.TextByte, at.FirstCode);

  enum class TOutcome {
    // Logged, notice 4, offline until CancelChanges, EAbort with the call's message.
    FailedCall,
    // The data answer's records do not match the keys asked: a failed call, still online.
    StrayRecord,
    // The answer cannot be read: the reader's failure, still online.
    Unreadable,
    // Nothing is amiss: every value read is the server's.
    Fine,
    // A changed byte inside a value of a plain answer: no check can see it.
    Unseen,
  };
  std::mt19937 random(21);
  const size_t cut = 1 + random() % (page.Body.size() - 2);
  struct TCase {
    const char* Name;
    TFaultProxy::TPlan Plan;
    bool Packed;
    TOutcome Outcome;
    std::string Says;
  } cases[] = {
      {"connection refused", {TFault::Refuse}, false, TOutcome::FailedCall, "ESocketError"},
      {"reset before the headers",
       {TFault::ResetAtOnce},
       false,
       TOutcome::FailedCall,
       "ESocketError"},
      {"reset in the middle of the body",
       {TFault::Reset, 2000},
       false,
       TOutcome::FailedCall,
       "ESocketError"},
      {"the body cut short", {TFault::Cut, cut}, false, TOutcome::FailedCall, "ESocketError"},
      {"the body cut after its first byte",
       {TFault::Cut, 1},
       false,
       TOutcome::FailedCall,
       "ESocketError"},
      {"a server that stops answering",
       {TFault::Stall},
       false,
       TOutcome::FailedCall,
       std::string(u8"Сервер ничего не передал за 1 с"_w)},
      {"a trickle of a byte every 50 ms",
       {TFault::Trickle, 100, 1, std::chrono::milliseconds(50)},
       false,
       TOutcome::FailedCall,
       std::string(u8"Сервер передает ответ медленнее 1024 байт за 1 с"_w)},
      {"a delay under the idle time-out",
       {TFault::Delay, 0, 1, std::chrono::milliseconds(300)},
       false,
       TOutcome::Fine,
       ""},
      {"a key changed into another key asked",
       {TFault::Flip, at.KeyPayload, 0x03},
       false,
       TOutcome::StrayRecord,
       std::string(u8"получена запись с ключом 2"_w)},
      {"a key changed into one not asked",
       {TFault::Flip, at.KeyPayload + 2, 0x40},
       false,
       TOutcome::StrayRecord,
       std::string(u8"которую не запрашивали"_w)},
      {"a type code changed",
       {TFault::Flip, at.FirstCode + 1, 0x10},
       false,
       TOutcome::Unreadable,
       std::string(u8"неизвестно как сохранить данные типа"_w)},
      {"a byte inside a text", {TFault::Flip, at.TextByte, 0x01}, false, TOutcome::Unseen, ""},
      // A packed answer comes deflated (Content-Encoding): its zlib stream checks itself.
      {"a byte of a deflated answer's head",
       {TFault::Flip, 1, 0x01},
       true,
       TOutcome::FailedCall,
       "ESocketError"},
      {"a byte inside a deflated answer",
       {TFault::Flip, 40, 0x01},
       true,
       TOutcome::FailedCall,
       "ESocketError"},

  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFaultProxy proxy(PortOf(c.Packed ? *Packed : *Plain));
    TComPtr<IMorvexTable> table = Open(proxy);
    // The field list and the index come whole; the fault meets the first page of data.
    ASSERT_EQ(table->FieldCount(), static_cast<int32_t>(Truth.Fields.size()));
    std::string key;
    ASSERT_TRUE(table->GetFieldValue(0, -2, vtString, &key));  // the index, not the data
    proxy.Set(c.Plan);
    Log.Clear();
    Notices->Codes.clear();
    const auto start = TClock::now();
    std::string text, failure, failure_class;
    int32_t code = 0;
    try {
      if (!table->GetFieldValue(0, 2, vtString, &text)) failure = "not found";
    } catch (const EMorvexError& e) {
      failure = e.Message();
      failure_class = e.ClassName();
      code = e.Code();
    }
    EXPECT_LT(TClock::now() - start, std::chrono::seconds(4)) << "within the time-outs";
    const std::string shown = Win1251ToUtf8(failure);
    switch (c.Outcome) {
      case TOutcome::FailedCall:
      case TOutcome::StrayRecord: {
        EXPECT_EQ(failure_class, "EAbort") << shown;
        EXPECT_NE(failure.find(c.Says), std::string::npos) << shown;
        EXPECT_EQ(Log.Messages(kLogFailure), std::vector<std::string>{failure});
        EXPECT_EQ(Notices->Codes.back(), 4);
        const size_t connections = proxy.Connections();
        proxy.Set({});
        std::string other;
        if (c.Outcome == TOutcome::FailedCall) {
          EXPECT_TRUE(failure.starts_with(std::string(u8"Во время вызова \""_w) + proxy.Host()))
              << shown;
          EXPECT_NE(FailureOf([&] {
                      table->GetFieldValue(kRecords - 1, 2, vtString, &other);
                    }).find(u8"не загружена"_w),
                    std::string::npos)
              << "offline: a record not loaded is not read";
          EXPECT_EQ(proxy.Connections(), connections) << "offline: nothing is sent";
        } else {
          EXPECT_EQ(code, -10);
        }
        break;
      }
      case TOutcome::Unreadable:
        EXPECT_EQ(failure_class, "EServerAnswerError") << shown;
        EXPECT_NE(failure.find(c.Says), std::string::npos) << shown;
        break;
      case TOutcome::Fine:
        EXPECT_EQ(failure, "");
        EXPECT_EQ(text, Expected(table.Get(), 0, 2));
        break;
      case TOutcome::Unseen:
        EXPECT_EQ(failure, "");
        break;
    }
    proxy.Set({});
    if (c.Outcome == TOutcome::Unseen) {
      // The record read with the changed byte stays as it was read.
      std::string street;
      table->GetFieldValue(0, 2, vtString, &street);
      EXPECT_EQ(EveryValueIsTheServers(table.Get()).rfind("record 0 ", 0), 0u);
      continue;
    }
    Recover(table.Get());
  }
}

TEST_F(RemoteFaultsTest, MxserveKilledAndStartedAgainWhileAClientReads) {
  TFaultProxy proxy(PortOf(*Plain));
  TComPtr<IMorvexTable> table = Open(proxy);
  std::string text;
  for (int32_t rec = 0; rec < 2 * kPage; ++rec)
    ASSERT_TRUE(table->GetFieldValue(rec, 2, vtString, &text));
  ::kill(Plain->Pid(), SIGKILL);
  Plain->Stop();
  Log.Clear();
  EXPECT_THROW(table->GetFieldValue(2 * kPage, 2, vtString, &text), EAbort);
  EXPECT_EQ(Log.Messages(kLogFailure).size(), 1u);

  std::unique_ptr<testing::TMxserveProcess> again = Served->Serve({"--pack-min", "0"});
  proxy.SetUpstream(PortOf(*again));
  Recover(table.Get());
}

// Two users read the same record; each posts. The second post over the first's change fails
// with the conflict, the edit stays open and the table online, and the record is read again;
// a post of the value read, over a record changed meanwhile, fails alike; a change in the case
// of Latin letters is a change.
TEST_F(RemoteFaultsTest, AnEditOverARecordAnotherUserChangedFails) {
  TFaultProxy proxy(PortOf(*Plain));
  TComPtr<IMorvexTable> a = Open(proxy), b = Open(proxy);
  int32_t amount = -1, street = -1;
  ASSERT_TRUE(a->GetFieldIdx(u"amount", amount));
  ASSERT_TRUE(a->GetFieldIdx(u"street", street));
  const std::string conflict =
      std::string(u8"TRemoteTable.PostChanges: запись с ключом 1 изменена другим пользователем"_w);
  auto text = [](IMorvexTable* t, int32_t fld) { return testing::FieldText(t, 0, fld); };
  auto post = [](IMorvexTable* t, int32_t fld, std::string value) {
    t->EditRec(0);
    t->SetFieldValue(fld, TVariant(value));
    t->PostChanges();
  };
  ASSERT_EQ(text(b.Get(), amount), "0,5");

  post(a.Get(), amount, "100");
  try {
    post(b.Get(), amount, "200");
    ADD_FAILURE() << "B overwrote A's change";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Code(), 8);
    EXPECT_TRUE(e.Message().starts_with(conflict)) << e.MessageUtf8();
  }
  EXPECT_EQ(text(b.Get(), amount), "200") << "the edit stays open";
  std::string other;
  EXPECT_TRUE(b->GetFieldValue(2 * kPage, amount, vtString, &other)) << "still online";
  b->CancelChanges();
  EXPECT_EQ(text(b.Get(), amount), "100") << "read again";

  // B posts the value it read, which A has changed since.
  post(a.Get(), amount, "300");
  try {
    post(b.Get(), amount, "100");
    ADD_FAILURE() << "an unchanged post over a changed record succeeded";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Code(), 8);
  }
  b->CancelChanges();
  EXPECT_EQ(text(b.Get(), amount), "300");

  // Letter case counts; and posts follow each other without a read between them.
  post(b.Get(), street, "LENINA UL.");
  post(b.Get(), amount, "400");
  EXPECT_EQ(text(testing::OpenRemoteTable(testing::DefinitionFor(*Plain)).Get(), street),
            "LENINA UL.");
  EXPECT_EQ(text(testing::OpenRemoteTable(testing::DefinitionFor(*Plain)).Get(), amount), "400");
}

// A hostile server's answers: each ends the call within the table's idle time-out and its
// bound of an answer (max-answer-size, 32 MiB here), holding not much more memory than that,
// with a message; none ends in a hang or a bare std::bad_alloc.
TEST(RemoteHostileServerTest, EachAnswerEndsTheCallWithinItsBounds) {
  constexpr size_t kBound = 32 << 20;
  testing::TScriptedRemoteTable data({"street"}, true);
  data.AddRecord(1, {testing::TBinValue::String("Main")});
  TComPtr<IPacker> packer = Supports<IPacker>(OskanFactory().CreateByName("Packer"));
  std::mt19937 random(5);
  std::string noise(20 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string names = "<answer><fields><f>id</f>";
  for (int i = 0; i < 2000000; ++i) names += "<f>n" + std::to_string(i) + "</f>";
  names += "</fields></answer>";
  std::vector<std::string> wide_names = {"id"};
  for (int i = 0; i < 40000; ++i) wide_names.push_back("n" + std::to_string(i));
  const std::string slow(100, 'x');
  // A field name of 8 MiB of Cyrillic letters, which take twice that in UTF-8.
  const std::string cyrillic_name(8 << 20, static_cast<char>(0xC6));
  const std::string pace = std::string(u8"медленнее 1024 байт за 1 с"_w);
  // 64 MiB of zeros deflated into about 64 KiB.
  const std::string zeros(64 << 20, '\0');
  std::string bomb(compressBound(static_cast<uLong>(zeros.size())), '\0');
  uLongf bomb_size = static_cast<uLongf>(bomb.size());
  ASSERT_EQ(
      compress2(reinterpret_cast<Bytef*>(bomb.data()), &bomb_size,
                reinterpret_cast<const Bytef*>(zeros.data()), static_cast<uLong>(zeros.size()), 9),
      Z_OK);
  bomb.resize(bomb_size);
  struct TCase {
    const char* Name;
    const char* Request;  // the type-request the hostile answer meets
    testing::TScriptedAnswer Answer;
    const char* TableAttrs;
    std::string Says;
    size_t MaxGrowth;              // bytes; 0: not measured
    size_t LargestAllocation = 0;  // the largest that succeeds meanwhile; 0: any
  } cases[] = {
      {"a trickle without a length, closed at its end", "GetData",
       testing::TrickledAnswer(slow, false, std::chrono::milliseconds(100)), "", pace, 0},
      {"a chunked trickle", "GetData",
       testing::TrickledAnswer(slow, true, std::chrono::milliseconds(100)), "", pace, 0},
      {"an endless chunked answer", "GetData", testing::EndlessAnswer(), "",
       Format(u8"Ответ сервера длиннее %d байт"_w, {static_cast<long long>(kBound)}),
       kBound + kBound / 2},
      {"a packed answer that with its unpacked bytes passes the bound", "GetData",
       testing::ScriptAnswer(PackStream(*packer, noise)), "",
       std::string(u8"Ошибка распаковки. Заявленный размер (20971520 байт) больше допустимого"_w),
       kBound + kBound / 2},
      {"a deflated answer that unpacks past the bound", "GetData",
       testing::HttpAnswer(bomb, {"X-Status: +OK", "Content-Encoding: deflate"}), "",
       Format(u8"Ответ сервера длиннее %d байт"_w, {static_cast<long long>(kBound)}),
       kBound + kBound / 2},
      {"a field list of two million names", "GetFieldDef", testing::ScriptAnswer(names), "",
       std::string(u8"больше 32767 полей"_w), 3 * names.size()},
      {"a whole table of 40,000 names", "GetAll",
       testing::ScriptAnswer(testing::BinData(wide_names, {})), "init-all=\"1\"",
       std::string(u8"в ответе сервера на запрос GetAll больше 32767 полей"_w), 0},
      {"memory that runs out while the answer is read", "GetFieldDef",
       testing::ScriptAnswer(testing::FieldDefAnswer({"id", cyrillic_name})), "",
       std::string(u8"не хватило памяти, чтобы прочитать ответ сервера на запрос GetFieldDef"_w), 0,
       size_t{9} << 20},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.LargestAllocation && !kAllocationsFail) continue;
    testing::TScriptedHttpServer server([&](const testing::THttpRequest& r) {
      return r.Param("type-request") == c.Request ? c.Answer : data.Answer(r);
    });
    testing::TRemoteDefinition def;
    def.Host = server.Host();
    def.TableAttrs = c.TableAttrs;
    def.GetDataAttrs = R"(idle-timeout="1" max-answer-size=")" + std::to_string(kBound) + "\"";
    // In a child, whose peak of memory is its own.
    const std::string report = testing::RunInChild([&] {
      const long before = testing::ResetPeakResident();
      gLargestAllocation = c.LargestAllocation;
      const auto start = TClock::now();
      std::string failure = "no failure";
      try {
        TComPtr<IMorvexTable> table = testing::OpenRemoteTable(def);
        std::string value;
        table->GetFieldValue(0, 1, vtString, &value);
      } catch (const EMorvexError& e) {
        failure = e.MessageUtf8();
      }
      gLargestAllocation = 0;
      return std::to_string(testing::PeakResidentKiB() - before) + " " +
             std::to_string((TClock::now() - start) / std::chrono::milliseconds(1)) + " " + failure;
    });
    const long grown_kib = std::atol(report.c_str());
    const long ms = std::atol(report.c_str() + report.find(' ') + 1);
    EXPECT_NE(report.find(Win1251ToUtf8(c.Says)), std::string::npos) << report;
    EXPECT_LT(ms, 3000) << report;
    if (c.MaxGrowth) {
      EXPECT_LT(grown_kib, static_cast<long>(c.MaxGrowth / 1024)) << report;
    }
  }
}

// --- Streamed answers ----------------------------------------------------------------------

// Records whose whole-table and index-and-data answers pass the size from which mxserve streams
// them (256 KiB), packed or not: texts of letters that repeat little.
testing::TDbfLayout LongRecords() {
  testing::TDbfLayout layout;
  layout.Encoding = testing::TDbfEncoding::Win1251;
  layout.Fields = {{"note", 'C', 100}, {"flat", 'N', 6}};
  std::mt19937 random(5);
  for (int i = 0; i < 4000; ++i) {
    std::string note;
    for (int k = 0; k < 90; ++k) note += static_cast<char>('a' + random() % 26);
    layout.Records.push_back({note, std::to_string(i)});
  }
  return layout;
}

// A streamed answer over each backend: read whole as a whole answer is; cut at any byte, a
// failed call as a whole answer cut is, after which the table reads every value right; past the
// answer bound once its head went out, a failure with the server's code 2 for a client that
// takes trailers, a cut answer for any other.
class RemoteStreamTest : public ::testing::TestWithParam<testing::TBackend> {
 protected:
  void SetUp() override {
    if (!testing::BackendAvailable(GetParam())) GTEST_SKIP() << testing::kNoMariaDb;
    Served = std::make_unique<testing::TServedDatabase>(GetParam(), MXSERVE_PATH, "stream");
    Served->ImportRecords("streets", LongRecords());
    Plain = Served->Serve({"--pack-min", "0", "--verbose"});
    Truth = testing::TakeSnapshot(Plain->Url(), "streets");
    ASSERT_EQ(Truth.Records.size(), 4000u);
  }

  static int PortOf(const testing::TMxserveProcess& server) {
    const std::string& url = server.Url();
    return std::atoi(url.c_str() + url.rfind(':') + 1);
  }

  // Every value of every record as the server holds it; the first difference otherwise.
  std::string EveryValueIsTheServers(IMorvexTable* table) {
    if (table->RecordCount() != static_cast<int32_t>(Truth.Records.size()))
      return "records: " + std::to_string(table->RecordCount());
    for (int32_t rec = 0; rec < table->RecordCount(); ++rec) {
      std::string key;
      if (!table->GetFieldValue(rec, -2, vtString, &key)) return "no key at " + std::to_string(rec);
      const std::vector<std::string>& truth = Truth.Records.at(std::atoi(key.c_str()));
      for (int32_t fld = 0; fld < table->FieldCount(); ++fld) {
        std::string text;
        if (!table->GetFieldValue(rec, fld, vtString, &text) ||
            text != truth[static_cast<size_t>(fld)])
          return "record " + std::to_string(rec) + " field " + std::to_string(fld);
      }
    }
    return "";
  }

  testing::TRemoteDefinition Definition(const std::string& host, const char* attrs) {
    testing::TRemoteDefinition def;
    def.Host = host;
    def.TableAttrs = attrs;
    def.GetDataAttrs = R"(connect-timeout="1" idle-timeout="1")";
    return def;
  }

  std::unique_ptr<testing::TServedDatabase> Served;
  std::unique_ptr<testing::TMxserveProcess> Plain;
  testing::TTableSnapshot Truth;
};

constexpr const char* kStreamedReads[] = {"init-all=\"1\"", "fetch-index-and-data=\"1\""};

// The request of a read as the raw HTTP text a client without trailers sends.
std::string RawRequest(const char* attrs) {
  const std::string body = std::string(attrs).starts_with("init-all")
                               ? "table-name=streets&index-ver=2&type-request=GetAll"
                               : "table-name=streets&index-ver=4&type-request=GetIndexAndData";
  return "POST /cgi-bin/getdata.fpsp HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
         "application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_P(RemoteStreamTest, ReadWholeAsAWholeAnswerPackedOrNot) {
  std::unique_ptr<testing::TMxserveProcess> packed = Served->Serve({"--pack-min", "100"});
  for (const char* attrs : kStreamedReads)
    for (const testing::TMxserveProcess* server : {Plain.get(), packed.get()}) {
      SCOPED_TRACE(std::string(attrs) + (server == Plain.get() ? " plain" : " packed"));
      const std::string host = server->Url().substr(0, server->Url().find("/cgi-bin"));
      TComPtr<IMorvexTable> table = testing::OpenRemoteTable(Definition(host, attrs));
      EXPECT_EQ(EveryValueIsTheServers(table.Get()), "");
    }
  EXPECT_NE(Plain->Stderr().find("bytes streamed"), std::string::npos) << Plain->Stderr();
  EXPECT_EQ(packed->Stop(), 0);
}

TEST_P(RemoteStreamTest, ACutAtAnyByteFailsTheCallAndTheTableReadsRightAfter) {
  for (const char* attrs : kStreamedReads) {
    // The answer as it comes over the wire: chunks, then "0", the trailer and an empty line.
    const std::string raw = testing::Exchange(PortOf(*Plain), RawRequest(attrs));
    const size_t body = raw.find("\r\n\r\n") + 4;
    ASSERT_NE(raw.find("Transfer-Encoding: chunked"), std::string::npos) << raw.substr(0, 300);
    const std::string_view end = "\r\n0\r\nX-Status: +OK\r\n\r\n";
    ASSERT_TRUE(raw.ends_with(end));
    const size_t size = raw.size() - body;
    std::mt19937 random(7);
    // In the chunks' heads and bodies, where a chunk of 256 KiB ends, before the last chunk,
    // before the trailer.
    const size_t cuts[] = {1,
                           5,
                           1 + random() % (size - 100),
                           256 * 1024 + 6,
                           size / 2,
                           size - end.size(),
                           size - end.size() + 5};
    for (const size_t cut : cuts) {
      SCOPED_TRACE(std::string(attrs) + " cut at " + std::to_string(cut) + " of " +
                   std::to_string(size));
      TFaultProxy proxy(PortOf(*Plain));
      const testing::TRemoteDefinition def = Definition(proxy.Host(), attrs);
      proxy.Set({TFault::Cut, cut});
      testing::TCaptureLog log;
      std::string failure;
      try {
        TComPtr<IMorvexTable> table = testing::OpenRemoteTable(def);
        table->RecordCount();
        table->EditRec(-2);  // back online, then every value as the server holds it
        table->CancelChanges();
        proxy.Set({});
        EXPECT_EQ(EveryValueIsTheServers(table.Get()), "");
      } catch (const EMorvexError& e) {
        failure = e.Message();
      }
      EXPECT_TRUE(failure.starts_with(std::string(u8"Во время вызова \""_w) + proxy.Host()))
          << Win1251ToUtf8(failure);
      EXPECT_EQ(log.Messages(kLogFailure).size(), 1u);
      proxy.Set({});
      TComPtr<IMorvexTable> again = testing::OpenRemoteTable(def);
      EXPECT_EQ(EveryValueIsTheServers(again.Get()), "");
    }
  }
}

TEST_P(RemoteStreamTest, TheAnswerBoundPastTheHeadIsCode2OrACutAnswer) {
  std::unique_ptr<testing::TMxserveProcess> bounded =
      Served->Serve({"--pack-min", "0", "--max-answer", "300000"});
  const std::string host = bounded->Url().substr(0, bounded->Url().find("/cgi-bin"));
  for (const char* attrs : kStreamedReads) {
    SCOPED_TRACE(attrs);
    int32_t code = 0;
    std::string failure;
    try {
      TComPtr<IMorvexTable> table = testing::OpenRemoteTable(Definition(host, attrs));
      table->RecordCount();
    } catch (const EMorvexError& e) {
      failure = e.Message();
      code = e.Code();
    }
    EXPECT_EQ(code, 2) << Win1251ToUtf8(failure);
    EXPECT_NE(failure.find(std::string(u8"Ответ на запрос длиннее 300000 байт"_w)),
              std::string::npos)
        << Win1251ToUtf8(failure);
    // Without "TE: trailers" the head said +OK and the answer is cut: no last chunk.
    const std::string raw = testing::Exchange(PortOf(*bounded), RawRequest(attrs));
    EXPECT_NE(raw.find("X-Status: +OK\r\n"), std::string::npos);
    EXPECT_EQ(raw.find("\r\n0\r\n"), std::string::npos);
  }
  EXPECT_EQ(bounded->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Backends, RemoteStreamTest,
                         ::testing::Values(testing::TBackend::Sqlite, testing::TBackend::MariaDb),
                         [](const ::testing::TestParamInfo<testing::TBackend>& info) {
                           return testing::BackendName(info.param);
                         });

// The MariaDB under a running mxserve: stopped, mxserve answers code 10 (unreachable);
// started again, the next call is answered, on connections mxserve makes anew by itself.
TEST(RemoteDatabaseRestartTest, MxserveAnswersCode10MeanwhileAndReconnects) {
  const char* source = std::getenv("MORVEX_SOURCE_DIR");
  if (!source) GTEST_SKIP() << "MORVEX_SOURCE_DIR is not set (ctest sets it)";
  if (!std::filesystem::exists("/usr/sbin/mariadbd")) GTEST_SKIP() << "mariadbd is not installed";
  const std::string script = std::string(source) + "/scripts/mariadb-test-instance";
  testing::TTempFolder folder;
  const std::string dir = (folder.Path() / "mariadb").string();
  testing::TProgramRun started = testing::RunProgram(script, {"start", dir});
  ASSERT_EQ(started.Status, 0) << started.Err;
  struct TStop {
    std::string Script, Dir;
    ~TStop() { testing::RunProgram(Script, {"stop", Dir}); }
  } stop{script, dir};
  std::string url = started.Out.substr(0, started.Out.find('\n'));

  testing::TTempFolder data;
  data.Write("streets.dbf", testing::DbfImage(Streets()));
  const std::string definition =
      data.Write("streets.xml", R"(<morvex class="MX.Morvex"><table class="MX.DBFTable" )"
                                R"(file="streets.dbf" encoding="windows-1251"/></morvex>)")
          .string();
  ASSERT_EQ(testing::RunProgram(MXSERVE_PATH,
                                {"import", "--mysql", url, "--table", "streets", definition})
                .Status,
            0);
  testing::TMxserveProcess server(MXSERVE_PATH, {"--mysql", url, "--threads", "4"});
  testing::TRemoteDefinition def;
  def.Host = server.Url().substr(0, server.Url().find("/cgi-bin/"));
  def.GetDataAttrs = R"(connect-timeout="1" idle-timeout="5")";
  def.GetDataChildren = "<fetch-count>" + std::to_string(kPage) + "</fetch-count>";
  TComPtr<IMorvexTable> table = testing::OpenRemoteTable(def);
  std::string text;
  ASSERT_TRUE(table->GetFieldValue(0, 2, vtString, &text));

  ASSERT_EQ(testing::RunProgram(script, {"stop", dir, "--keep"}).Status, 0);
  try {
    table->GetFieldValue(kPage, 2, vtString, &text);
    ADD_FAILURE() << "no failure while the database is down";
  } catch (const EAbort& e) {
    EXPECT_EQ(e.Code(), 10) << e.MessageUtf8();
  }
  ASSERT_EQ(testing::RunProgram(script, {"restart", dir}).Status, 0);
  table->EditRec(-2);
  table->CancelChanges();
  EXPECT_TRUE(table->GetFieldValue(kPage, 2, vtString, &text));

  // Restarted while mxserve was idle: its connections are gone, and it finds so itself.
  ASSERT_EQ(testing::RunProgram(script, {"restart", dir}).Status, 0);
  for (int32_t rec = 2 * kPage; rec < kRecords; rec += kPage)
    EXPECT_TRUE(table->GetFieldValue(rec, 2, vtString, &text)) << rec;
  EXPECT_EQ(server.Stop(), 0) << server.Stderr();
}

}  // namespace
}  // namespace morvex
