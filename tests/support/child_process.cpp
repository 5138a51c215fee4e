/*
 * Runs a function in a forked child and brings its text back over a pipe, and gives a process the
 * means to detach its mounts and to measure its memory through /proc. RunInChild reads the pipe to
 * its end before it waits for the child, since a child with more text than the pipe holds could
 * not finish otherwise. EnterPrivateMountNamespace changes the calling process for good, so it
 * belongs in a body given to RunInChild. ResetPeakResident opens a memory measurement that
 * PeakResidentKiB closes.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string_view>

#include "morvex/errors.h"

namespace morvex::testing {

namespace {

void WriteAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool WriteProcFile(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The kernel takes an id map in a single write, so a short count is a failure here and not a
  // reason to go on as WriteAll does.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::string RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      out = body();
    } catch (const EMorvexError& e) {
      out = "raised: " + e.Message();
    } catch (const std::exception& e) {
      out = std::string("raised: ") + e.what();
    }
    WriteAll(fds[1], out);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  // The read returns 0 only when no write end is left open, which is why the parent closes its own
  // copy first.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) out += "killed by signal " + std::to_string(WTERMSIG(status));
  return out;
}

bool EnterPrivateMountNamespace(std::string& why) {
  // Read before unshare: in a new user namespace without a map these calls would give the overflow
  // ids, not the caller's.
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWNS) != 0) {
    // Without the privilege: a user namespace in which this user is root may still mount.
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      why = std::string("unshare: ") + std::strerror(errno);
      return false;
    }
    // The order matters: without privilege the kernel refuses gid_map until setgroups is denied.
    // For user 1000 the map reads "0 1000 1", root inside standing for that one id outside.
    if (!WriteProcFile("/proc/self/setgroups", "deny") ||
        !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      why = std::string("user namespace map: ") + std::strerror(errno);
      return false;
    }
  }
  // Mounts of this namespace must not propagate back to the parent's.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = std::string("mount --make-rprivate /: ") + std::strerror(errno);
    return false;
  }
  return true;
}

namespace {

// The value of a line of /proc/<pid>/status, such as "VmRSS:" (in KiB).
long StatusKiB(pid_t pid, std::string_view name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // From "VmRSS:    1234 kB" atol skips the blanks and stops at the unit, giving 1234.
  while (std::getline(status, line))
    if (line.starts_with(name)) return std::atol(line.c_str() + name.size());
  return 0;
}

}  // namespace

long ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS:"); }

long PeakResidentKiB() { return StatusKiB(::getpid(), "VmHWM:"); }

long ResetPeakResident() {
  // Memory the heap holds free stays resident, and what is put there later would not count.
  ::malloc_trim(0);
  WriteProcFile("/proc/self/clear_refs", "5");
  return ResidentKiB(::getpid());
}

}  // namespace morvex::testing
