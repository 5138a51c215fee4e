#include "foundation/cmdline.h"

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include "morvex/text.h"

namespace morvex {

namespace {

struct TSwitches {
  std::mutex Lock;
  std::set<std::string> Names;  // lower case
};

// Read once from /proc/self/cmdline, the process's own arguments.
TSwitches& Switches() {
  static TSwitches* switches = [] {
    auto* s = new TSwitches;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t start = all.find('\0');  // skip the program name
    while (start != std::string::npos && start + 1 < all.size()) {
      size_t end = all.find('\0', start + 1);
      std::string arg = all.substr(start + 1, end - start - 1);
      if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/'))
        s->Names.insert(AsciiLowerCase(arg.substr(1)));
      start = end;
    }
    return s;
  }();
  return *switches;
}

}  // namespace

bool FindCmdLineSwitch(std::string_view name) {
  TSwitches& s = Switches();
  std::lock_guard lock(s.Lock);
  return s.Names.count(AsciiLowerCase(name)) != 0;
}

void SetCmdLineSwitch(std::string_view name) {
  TSwitches& s = Switches();
  std::lock_guard lock(s.Lock);
  s.Names.insert(AsciiLowerCase(name));
}

}  // namespace morvex
