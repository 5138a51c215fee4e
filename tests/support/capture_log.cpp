/*
 * Records log reports as entries in order of arrival, copying each text because a string_view does
 * not own its characters. The constructor installs the object as the sink and the destructor
 * reinstalls the one it replaced, so nested captures must end in reverse order.
 */
#include "support/capture_log.h"

#include "morvex/text.h"

namespace morvex::testing {

void PrintTo(const TLogEntry& entry, std::ostream* os) {
  // Indexed by the enumerator's value, so the names must follow the order of TEvent: Progress is 1
  // and picks the second.
  static constexpr const char* kEvents[] = {"BeginJob", "Progress", "EndJob", "Message"};
  *os << kEvents[static_cast<int>(entry.Event)] << "{job " << entry.JobId << ", kind " << entry.Kind
      << ", value " << entry.Value << ", \"" << Win1251ToUtf8(entry.Text) << "\"}";
}

TCaptureLog::TCaptureLog() : FPrevious(SetLogSink(this)) {}

TCaptureLog::~TCaptureLog() { SetLogSink(FPrevious); }

std::vector<std::string> TCaptureLog::Messages(int32_t kind) const {
  std::vector<std::string> out;
  for (const TLogEntry& e : FEntries)
    if (e.Event == TLogEntry::TEvent::Message && e.Kind == kind) out.push_back(e.Text);
  return out;
}

void TCaptureLog::OnBeginJob(int32_t job_id, std::string_view caption, int32_t total) {
  // The total goes into Value; Kind has no meaning here and stays 0.
  FEntries.push_back({TLogEntry::TEvent::BeginJob, job_id, 0, total, std::string(caption)});
}

void TCaptureLog::OnProgress(int32_t job_id, int32_t progress) {
  FEntries.push_back({TLogEntry::TEvent::Progress, job_id, 0, progress, {}});
}

void TCaptureLog::OnEndJob(int32_t job_id, int32_t kind, std::string_view text) {
  FEntries.push_back({TLogEntry::TEvent::EndJob, job_id, kind, 0, std::string(text)});
}

void TCaptureLog::OnMessage(int32_t kind, std::string_view text) {
  FEntries.push_back({TLogEntry::TEvent::Message, 0, kind, 0, std::string(text)});
}

}  // namespace morvex::testing
