// The logging service: jobs with progress, and single lines, each with a message kind.
//
// The library only reports; what becomes of a report is the installed sink's affair. Without
// a sink (the default) every report is dropped. All texts are Windows-1251.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "morvex/errors.h"
#include "morvex/export.h"

namespace morvex {

// Message kinds.
inline constexpr int32_t kLogInfo = 0;
inline constexpr int32_t kLogJobDone = 1;
inline constexpr int32_t kLogJobFailed = 2;
inline constexpr int32_t kLogFailure = 3;

// Where reports go. Calls come on the thread that reports; a sink must not report itself and
// must not fail (what it cannot write, it drops). Texts are borrowed for the call.
class MORVEX_API ILogSink {
 public:
  virtual ~ILogSink() = default;
  // Job `job_id` started: its caption, and the total its progress runs up to. Identifiers are
  // the reporter's own; a job may start again under an identifier that ended.
  virtual void OnBeginJob(int32_t job_id, std::string_view caption, int32_t total) = 0;
  // The job's progress, counted toward its total.
  virtual void OnProgress(int32_t job_id, int32_t progress) = 0;
  // The job ended with a message kind (kLogJobDone or kLogJobFailed) and a closing line.
  virtual void OnEndJob(int32_t job_id, int32_t kind, std::string_view text) = 0;
  // One line outside any job, of a message kind (kLogInfo, kLogFailure).
  virtual void OnMessage(int32_t kind, std::string_view text) = 0;
};

// Installs `sink` (nullptr: none) and returns the one installed before. The sink is not
// owned: the caller keeps it alive until it has been replaced. Install sinks before objects
// start reporting on other threads; replacing a sink does not wait for reports in flight.
MORVEX_API ILogSink* SetLogSink(ILogSink* sink);

// Starts job `job_id`, whose progress runs from 0 to `total`.
MORVEX_API void BeginJob(int32_t job_id, std::string_view caption, int32_t total = 100);
MORVEX_API void BeginJobFmt(int32_t job_id, std::string_view fmt,
                            std::initializer_list<TFormatArg> args, int32_t total = 100);
MORVEX_API void ProgressJob(int32_t job_id, int32_t progress);
// Ends job `job_id` with a message kind (kLogJobDone or kLogJobFailed) and a closing line.
MORVEX_API void EndJob(int32_t job_id, int32_t kind, std::string_view text);
MORVEX_API void EndJobFmt(int32_t job_id, int32_t kind, std::string_view fmt,
                          std::initializer_list<TFormatArg> args);
// One line outside any job.
MORVEX_API void LogMsg(int32_t kind, std::string_view text);
MORVEX_API void LogMsgFmt(int32_t kind, std::string_view fmt,
                          std::initializer_list<TFormatArg> args);

// The views' trace lines (what a view logs about its filtering and its limit index file). On
// when the process's command line holds an argument that is exactly "-debug" or "/debug",
// letter case ignored; the command line is read once per process, when first asked. A host
// turns the trace on or off for its process with SetDebugTrace (mxview does for --debug); a
// view takes the setting in force when it is created.
MORVEX_API bool DebugTrace();
MORVEX_API void SetDebugTrace(bool on);

}  // namespace morvex
