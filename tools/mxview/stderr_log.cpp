/*
 * Turns the library's log events into stderr output: text lines in UTF-8 and, where asked for, a
 * progress bar on the last line. The job events keep a table of running jobs, and the bar shows
 * the latest one. Writing a line first erases the bar, and the job-end and message handlers redraw
 * it afterwards. A failed job's end may be held back until the next event shows whether a better
 * explanation follows.
 */
#include "stderr_log.h"

#include <algorithm>
#include <cstdio>

#include "error_text.h"
#include "morvex/text.h"

namespace mxview {

namespace {

constexpr int kBarWidth = 30;

void Put(std::string_view s) { std::fwrite(s.data(), 1, s.size(), stderr); }

bool IsFailure(int32_t kind) {
  return kind == morvex::kLogJobFailed || kind == morvex::kLogFailure;
}

}  // namespace

TStderrLog::TStderrLog(bool everything, bool progress_bar)
    : FEverything(everything), FProgressBar(progress_bar) {}

TStderrLog::~TStderrLog() {
  ShowPendingFailure();
  ClearBar();
}

void TStderrLog::OnBeginJob(int32_t job_id, std::string_view caption, int32_t total) {
  ShowPendingFailure();
  FJobs[job_id] = TJob{morvex::Win1251ToUtf8(caption), std::max(total, 1), 0, -1};
  FLatestJob = job_id;
  DrawBar();
}

void TStderrLog::OnProgress(int32_t job_id, int32_t progress) {
  auto it = FJobs.find(job_id);
  if (it == FJobs.end()) return;
  it->second.Progress = progress;
  if (job_id == FLatestJob) DrawBar();
}

void TStderrLog::OnEndJob(int32_t job_id, int32_t kind, std::string_view text) {
  ShowPendingFailure();
  FJobs.erase(job_id);
  if (job_id == FLatestJob) {
    ClearBar();
    // Job ids are the map's keys, so the bar falls back to the running job with the highest id.
    FLatestJob = FJobs.empty() ? 0 : FJobs.rbegin()->first;
  }
  if (kind == morvex::kLogJobFailed && !FEverything)
    FPendingFailure = std::string(text);
  else if (IsFailure(kind))
    Failure(text);
  else if (FEverything)
    Line(text);
  DrawBar();
}

void TStderrLog::OnMessage(int32_t kind, std::string_view text) {
  // The failure that a failed job's end announced says it all.
  if (kind == morvex::kLogFailure) FPendingFailure.reset();
  ShowPendingFailure();
  if (IsFailure(kind))
    Failure(text);
  else if (FEverything)
    Line(text);
  DrawBar();
}

void TStderrLog::ShowPendingFailure() {
  if (!FPendingFailure) return;
  const std::string text = std::move(*FPendingFailure);
  FPendingFailure.reset();
  Failure(text);
}

void TStderrLog::Failure(std::string_view win1251) {
  ClearBar();
  FFailures.emplace(win1251);
  const std::string line = FailureLine(win1251) + "\n";
  Put(line);
}

void TStderrLog::Line(std::string_view win1251) {
  ClearBar();
  Put(morvex::Win1251ToUtf8(win1251));
  Put("\n");
}

void TStderrLog::DrawBar() {
  auto it = FJobs.find(FLatestJob);
  if (!FProgressBar || it == FJobs.end()) return;
  TJob& job = it->second;
  // Widened to 64 bits before multiplying; Total is at least 1. Progress 7 of 20 gives 35 percent,
  // and 35 * 30 / 100 fills 10 of the 30 cells.
  const int percent =
      static_cast<int>(std::clamp<int64_t>(int64_t{job.Progress} * 100 / job.Total, 0, 100));
  // Skips rewriting an unchanged bar when progress arrives in small steps.
  if (FBarDrawn && percent == job.Percent) return;
  job.Percent = percent;
  const int filled = percent * kBarWidth / 100;
  std::string bar = "\r\033[K" + job.Caption + " [" + std::string(filled, '#') +
                    std::string(kBarWidth - filled, '.') + "] " + std::to_string(percent) + "%";
  Put(bar);
  FBarDrawn = true;
}

void TStderrLog::ClearBar() {
  if (!FBarDrawn) return;
  Put("\r\033[K");
  FBarDrawn = false;
  for (auto& [id, job] : FJobs) job.Percent = -1;
}

}  // namespace mxview
