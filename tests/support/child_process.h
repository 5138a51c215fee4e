// Running part of a test in a child process: for what must not touch the test process itself
// (dropped privileges, resource limits, a private mount namespace).
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace morvex::testing {

// Runs `body` in a forked child and hands back the text it returned, or "raised: <message>"
// for an exception it let out; a child that a signal ends adds "killed by signal <n>". The child
// never returns into the test framework: it ends with _exit, so its EXPECTs would be lost and
// `body` reports through its text instead.
std::string RunInChild(const std::function<std::string()>& body);

// The resident size of the process `pid` in KiB (VmRSS); 0 when it cannot be read.
long ResidentKiB(pid_t pid);
// The peak of this process's resident size (VmHWM), in KiB; and its reset to the resident size
// now (the heap's free memory given back first), which it gives.
long PeakResidentKiB();
long ResetPeakResident();

// In a child: enters a mount namespace of its own (through a user namespace when the process
// lacks the privilege), so that mounts made afterwards are seen by no other process and go
// with the child. False, with the system's reason in `why`, when the system allows neither.
bool EnterPrivateMountNamespace(std::string& why);

}  // namespace morvex::testing
