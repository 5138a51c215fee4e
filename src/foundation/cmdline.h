// The host process's own command line, as far as the library reads it: the switch "-debug".
#pragma once

#include <string_view>

namespace morvex {

// Whether `args`, a command line as /proc/self/cmdline holds it (the program name, then every
// argument, each ended by a NUL), has an argument that is exactly "-debug" or "/debug" in any
// letter case. The program name is no argument.
bool HasDebugSwitch(std::string_view args);

}  // namespace morvex
