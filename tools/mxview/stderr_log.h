// mxview's logging sink: the library's reports on stderr, in UTF-8.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "morvex/logging.h"

namespace mxview {

// Failures (kinds 2 and 3) always go to stderr as lines, each as FailureLine shows it; with
// `everything` the other single lines and the closing lines of jobs do too. Without it, a job
// that ends failed and is followed at once by the failure that says why (the remote table logs
// its calls so) shows only that failure. With `progress_bar` (stderr is a terminal) the latest
// running job is drawn as a bar on the last line, cleared before any line is written.
class TStderrLog final : public morvex::ILogSink {
 public:
  TStderrLog(bool everything, bool progress_bar);
  ~TStderrLog() override;

  // Whether a failure with this message (Windows-1251) was shown already: a failure that the
  // library logs and then raises is printed once.
  bool WasShown(std::string_view failure) const {
    return FFailures.count(std::string(failure)) > 0;
  }
  // Shows a failed job's end that is still held back.
  void ShowPendingFailure();

  void OnBeginJob(int32_t job_id, std::string_view caption, int32_t total) override;
  void OnProgress(int32_t job_id, int32_t progress) override;
  void OnEndJob(int32_t job_id, int32_t kind, std::string_view text) override;
  void OnMessage(int32_t kind, std::string_view text) override;

 private:
  struct TJob {
    std::string Caption;  // UTF-8
    int32_t Total = 100;
    int32_t Progress = 0;
    int Percent = -1;  // as last drawn
  };

  void Line(std::string_view win1251);
  void Failure(std::string_view win1251);
  void DrawBar();
  void ClearBar();

  bool FEverything;
  bool FProgressBar;
  bool FBarDrawn = false;
  std::map<int32_t, TJob> FJobs;
  int32_t FLatestJob = 0;
  std::optional<std::string> FPendingFailure;  // a failed job's end, held back
  std::set<std::string> FFailures;
};

}  // namespace mxview
