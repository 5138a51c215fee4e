/*
 * Finds the debug switch in the process's command line and keeps the answer in one atomic flag,
 * which SetDebugTrace can override for the whole process.
 */
#include "foundation/cmdline.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

#include "morvex/logging.h"
#include "morvex/text.h"

namespace morvex {

bool HasDebugSwitch(std::string_view args) {
  size_t start = args.find('\0');  // past the program name
  // `start` stands on the NUL before an argument: in "host\0-debug\0" it is 4, the next NUL is 11,
  // and the six characters between are compared.
  while (start != std::string_view::npos && start + 1 < args.size()) {
    size_t end = args.find('\0', start + 1);
    std::string_view arg =
        args.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    if (arg.size() == 6 && (arg[0] == '-' || arg[0] == '/') &&
        SameAsciiText(arg.substr(1), "debug"))
      return true;
    start = end;
  }
  return false;
}

namespace {

bool ProcessHasDebugSwitch() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return HasDebugSwitch(all);
}

// The command line is read once, by the first view (or host) that asks.
std::atomic<bool>& DebugTraceFlag() {
  // Initialised on first use, even by SetDebugTrace, whose store then replaces the value read.
  static std::atomic<bool> flag{ProcessHasDebugSwitch()};
  return flag;
}

}  // namespace

bool DebugTrace() { return DebugTraceFlag().load(std::memory_order_relaxed); }

void SetDebugTrace(bool on) { DebugTraceFlag().store(on, std::memory_order_relaxed); }

}  // namespace morvex
