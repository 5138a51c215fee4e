/*
 * Runs the logging functions against a recording sink and compares the entries it received, then
 * checks the debug switch on command lines given as text. A TCaptureLog makes itself the sink when
 * it is created and gives the previous one back when it goes, so captures have to be nested. The
 * sink and the trace flag belong to the whole process, and a test that changes one of them by hand
 * restores it.
 */
#include "morvex/logging.h"

#include <gtest/gtest.h>

#include <vector>

#include "foundation/cmdline.h"
#include "morvex/text.h"
#include "support/capture_log.h"

namespace morvex {
namespace {

using testing::TCaptureLog;
using testing::TLogEntry;
using TEvent = TLogEntry::TEvent;

TEST(LoggingTest, TheSinkSeesEveryReportInOrder) {
  TCaptureLog log;
  // No maximum is given, so 100 is recorded; the formatted call below passes its own 10.
  BeginJob(7, u8"Загрузка"_w);
  ProgressJob(7, 40);
  EndJob(7, kLogJobDone, u8"Готово"_w);
  BeginJobFmt(252, u8"Вычисление контрольной суммы (%d байт) . . ."_w, {999}, 10);
  EndJobFmt(252, kLogJobFailed, "%s: %d", {"crc", 3});
  LogMsg(kLogInfo, "plain");
  LogMsgFmt(kLogFailure, u8"Открыт файл %s"_w, {"a.xml"});

  EXPECT_EQ(log.Entries(),
            (std::vector<TLogEntry>{
                {TEvent::BeginJob, 7, 0, 100, std::string(u8"Загрузка"_w)},
                {TEvent::Progress, 7, 0, 40, ""},
                {TEvent::EndJob, 7, kLogJobDone, 0, std::string(u8"Готово"_w)},
                {TEvent::BeginJob, 252, 0, 10,
                 std::string(u8"Вычисление контрольной суммы (999 байт) . . ."_w)},
                {TEvent::EndJob, 252, kLogJobFailed, 0, "crc: 3"},
                {TEvent::Message, 0, kLogInfo, 0, "plain"},
                {TEvent::Message, 0, kLogFailure, 0, std::string(u8"Открыт файл a.xml"_w)},
            }));
  EXPECT_EQ(log.Messages(kLogFailure),
            std::vector<std::string>{std::string(u8"Открыт файл a.xml"_w)});
  // An EndJob entry carries this code, but Messages looks at plain messages only.
  EXPECT_TRUE(log.Messages(kLogJobDone).empty());
}

TEST(LoggingTest, WithoutASinkNothingIsWritten) {
  TCaptureLog log;
  EXPECT_EQ(SetLogSink(nullptr), &log);
  LogMsg(kLogFailure, "dropped");
  BeginJob(1, "dropped");
  EndJobFmt(1, kLogJobDone, "%s", {"dropped"});
  // Puts the capture back before it is destroyed, and proves that no sink was set in between.
  EXPECT_EQ(SetLogSink(&log), nullptr);
  EXPECT_TRUE(log.Entries().empty());
}

TEST(LoggingTest, ACaptureGivesBackThePreviousSink) {
  TCaptureLog outer;
  {
    TCaptureLog inner;
    LogMsg(kLogInfo, "inner");
    EXPECT_EQ(inner.Messages(kLogInfo), std::vector<std::string>{"inner"});
  }
  LogMsg(kLogInfo, "outer");
  EXPECT_EQ(outer.Messages(kLogInfo), std::vector<std::string>{"outer"});
}

// The first argument is skipped as the program's name. Each later one must match as a whole,
// without regard to case, after a single "-" or "/".
TEST(DebugSwitchTest, OnlyAnArgumentThatIsExactlyTheSwitch) {
  using namespace std::string_literals;
  const struct {
    std::string args;  // as /proc/self/cmdline holds them
    bool on;
  } rows[] = {
      {"host\0-debug\0"s, true},    {"host\0/debug\0"s, true},
      {"host\0-DeBuG\0"s, true},    {"host\0a.xml\0/DEBUG\0"s, true},
      {"host\0-debug"s, true},  // no NUL after the last argument
      {"host\0"s, false},           {""s, false},
      {"-debug\0"s, false},  // the program's own name
      {"host\0--debug\0"s, false},  {"host\0-debugger\0"s, false},
      {"host\0-debug=1\0"s, false}, {"host\0debug\0"s, false},
      {"host\0 -debug\0"s, false},  {"host\0-\0debug\0"s, false},
      {"host\0x-debug\0"s, false},
  };
  for (const auto& row : rows) {
    // Prints the NULs as escapes, so a failing row can be read.
    SCOPED_TRACE(::testing::PrintToString(row.args));
    EXPECT_EQ(HasDebugSwitch(row.args), row.on);
  }
}

TEST(DebugSwitchTest, AHostTurnsTheTraceOnAndOff) {
  const bool before = DebugTrace();
  SetDebugTrace(true);
  EXPECT_TRUE(DebugTrace());
  SetDebugTrace(false);
  EXPECT_FALSE(DebugTrace());
  SetDebugTrace(before);
}

}  // namespace
}  // namespace morvex
