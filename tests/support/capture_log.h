// A logging sink for tests: records every report while it lives, then puts back the sink that
// was installed before.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "morvex/logging.h"

namespace morvex::testing {

struct TLogEntry {
  enum class TEvent { BeginJob, Progress, EndJob, Message };

  TEvent Event = TEvent::Message;
  int32_t JobId = 0;  // jobs only
  int32_t Kind = 0;   // EndJob and Message
  int32_t Value = 0;  // BeginJob: the total; Progress: the progress
  std::string Text;   // Windows-1251: caption, closing line or message

  friend bool operator==(const TLogEntry&, const TLogEntry&) = default;
};
// Renders an entry readably (texts in UTF-8) in test failures.
void PrintTo(const TLogEntry& entry, std::ostream* os);

class TCaptureLog final : public ILogSink {
 public:
  TCaptureLog();
  ~TCaptureLog() override;
  TCaptureLog(const TCaptureLog&) = delete;
  TCaptureLog& operator=(const TCaptureLog&) = delete;

  const std::vector<TLogEntry>& Entries() const { return FEntries; }
  // The texts of the single lines of `kind`, in order.
  std::vector<std::string> Messages(int32_t kind) const;
  void Clear() { FEntries.clear(); }

  void OnBeginJob(int32_t job_id, std::string_view caption, int32_t total) override;
  void OnProgress(int32_t job_id, int32_t progress) override;
  void OnEndJob(int32_t job_id, int32_t kind, std::string_view text) override;
  void OnMessage(int32_t kind, std::string_view text) override;

 private:
  ILogSink* FPrevious;
  std::vector<TLogEntry> FEntries;
};

// Turns the views' trace lines on while it lives (as the switch "-debug" does), then puts back
// the setting that was in force before.
class TDebugTraceScope {
 public:
  TDebugTraceScope() : FPrevious(DebugTrace()) { SetDebugTrace(true); }
  ~TDebugTraceScope() { SetDebugTrace(FPrevious); }
  TDebugTraceScope(const TDebugTraceScope&) = delete;
  TDebugTraceScope& operator=(const TDebugTraceScope&) = delete;

 private:
  bool FPrevious;
};

}  // namespace morvex::testing
