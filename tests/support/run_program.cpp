/*
 * Forks and execs a program with its standard streams redirected, then collects its output and the
 * way it ended. RunProgram sends stdout to a file, so it can wait first and read afterwards.
 * TRunningProgram uses a pipe, so Finish has to drain it before waiting, or a program blocked on a
 * full pipe would never end.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "support/dbf_writer.h"

extern char** environ;

namespace morvex::testing {

namespace {

// In the child: stdin from /dev/null, stdout to `out`, stderr to the file `err`, then exec.
[[noreturn]] void Exec(const std::string& program, const std::vector<std::string>& args, int out,
                       const std::string& err, const TRunOptions& options) {
  const int in = ::open("/dev/null", O_RDONLY);
  const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // dup2 leaves the new descriptors without close-on-exec, so they stay open in the program. _exit
  // skips the exit handlers and stdio buffers that the child copied from the test.
  if (in < 0 || err_fd < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err_fd, 2) < 0)
    ::_exit(127);
  // The size limit and the alarm below are set before exec because both survive it.
  if (options.FileSizeLimit) {
    rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    // The hard limit stays as read; asking for more than it makes setrlimit fail, and the child
    // ends with 127.
    limit.rlim_cur = *options.FileSizeLimit;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
  }
  ::alarm(options.TimeLimit);
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into `all`, which must not change from here on.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execve(program.c_str(), argv.data(), environ);
  ::_exit(127);
}

void Wait(pid_t pid, TRun& run) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace

TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& folder, const TRunOptions& options) {
  const std::string out = (folder / "stdout.txt").string();
  const std::string err = (folder / "stderr.txt").string();
  TRun run;
  const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Code -1 together with Signal 0 marks a program that was never started.
  if (out_fd < 0) return run;
  const pid_t pid = ::fork();
  if (pid == 0) Exec(program, args, out_fd, err, options);
  ::close(out_fd);
  if (pid < 0) return run;
  Wait(pid, run);
  run.Out = ReadFileBytes(out);
  run.Err = ReadFileBytes(err);
  return run;
}

TRunningProgram::TRunningProgram(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& folder)
    : FErr(folder / "stderr.txt") {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  FPid = ::fork();
  if (FPid == 0) Exec(program, args, fds[1], FErr.string(), TRunOptions{});
  ::close(fds[1]);
  // With the parent's write end closed, reading meets the end of the stream once the program's own
  // copies are gone.
  FOut = fds[0];
}

TRunningProgram::~TRunningProgram() {
  if (FOut >= 0) ::close(FOut);
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    TRun ignored;
    Wait(FPid, ignored);
  }
}

bool TRunningProgram::WaitUntilStalled() {
  const int capacity = ::fcntl(FOut, F_GETPIPE_SZ);
  for (int i = 0; i < 1000; ++i) {
    int queued = 0;
    if (::ioctl(FOut, FIONREAD, &queued) == 0 && queued >= capacity) return true;
    siginfo_t info{};
    // WNOWAIT leaves an ended program unreaped, so Finish can still collect its status. While the
    // program runs, waitid also returns 0 but leaves si_pid at 0, hence the comparison.
    if (::waitid(P_PID, FPid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == FPid)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TRun TRunningProgram::Finish() {
  TRun run;
  char buffer[65536];
  for (ssize_t n; (n = ::read(FOut, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    run.Out.append(buffer, static_cast<size_t>(n));
  }
  ::close(FOut);
  FOut = -1;
  Wait(FPid, run);
  // The pid has been reaped and may be reused, so the destructor must not signal it.
  FPid = -1;
  run.Err = ReadFileBytes(FErr.string());
  return run;
}

}  // namespace morvex::testing
