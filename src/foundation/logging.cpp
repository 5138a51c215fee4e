/*
 * Passes job and message events to one process-wide sink and drops them when none is set. Each
 * call reads the pointer once, so the null check and the call use the same sink even while
 * SetLogSink exchanges it.
 */
#include "morvex/logging.h"

#include <atomic>

namespace morvex {

namespace {

// Not owned: SetLogSink returns the previous sink without deleting it or waiting for calls still
// running in it. The release half of the exchange pairs with the acquire load, so other threads
// see a sink's setup completed before it was installed.
std::atomic<ILogSink*> gSink{nullptr};

ILogSink* Sink() { return gSink.load(std::memory_order_acquire); }

}  // namespace

ILogSink* SetLogSink(ILogSink* sink) { return gSink.exchange(sink, std::memory_order_acq_rel); }

void BeginJob(int32_t job_id, std::string_view caption, int32_t total) {
  if (ILogSink* sink = Sink()) sink->OnBeginJob(job_id, caption, total);
}

// The text is formatted only when a sink is set.
void BeginJobFmt(int32_t job_id, std::string_view fmt, std::initializer_list<TFormatArg> args,
                 int32_t total) {
  if (ILogSink* sink = Sink()) sink->OnBeginJob(job_id, Format(fmt, args), total);
}

void ProgressJob(int32_t job_id, int32_t progress) {
  if (ILogSink* sink = Sink()) sink->OnProgress(job_id, progress);
}

void EndJob(int32_t job_id, int32_t kind, std::string_view text) {
  if (ILogSink* sink = Sink()) sink->OnEndJob(job_id, kind, text);
}

void EndJobFmt(int32_t job_id, int32_t kind, std::string_view fmt,
               std::initializer_list<TFormatArg> args) {
  if (ILogSink* sink = Sink()) sink->OnEndJob(job_id, kind, Format(fmt, args));
}

void LogMsg(int32_t kind, std::string_view text) {
  if (ILogSink* sink = Sink()) sink->OnMessage(kind, text);
}

void LogMsgFmt(int32_t kind, std::string_view fmt, std::initializer_list<TFormatArg> args) {
  if (ILogSink* sink = Sink()) sink->OnMessage(kind, Format(fmt, args));
}

}  // namespace morvex
