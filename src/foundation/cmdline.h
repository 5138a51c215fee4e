// Switches of the host process's own command line.
#pragma once

#include <string_view>

namespace morvex {

// Whether the process was started with the switch `name` written as "-name" or "/name"
// (letter case ignored), as a host passes "-debug". A host may also turn a switch on for its
// process (mxview does for its --debug).
bool FindCmdLineSwitch(std::string_view name);
void SetCmdLineSwitch(std::string_view name);

}  // namespace morvex
