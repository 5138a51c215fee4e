// Running a built program (mxview, the example's dBASE maker) as a user runs it: its own
// process, stdin empty, stdout and stderr caught.
#pragma once

#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvex::testing {

struct TRun {
  int Code = -1;    // the exit status; -1 when a signal ended the program
  int Signal = 0;   // the signal that ended it, 0 when it exited
  std::string Out;  // stdout (UTF-8)
  std::string Err;  // stderr
};

struct TRunOptions {
  // RLIMIT_FSIZE of the program: writes behind this size fail (SIGXFSZ unless ignored).
  std::optional<rlim_t> FileSizeLimit;
  // Seconds after which SIGALRM ends the program, so that a program that hangs fails its test
  // instead of stopping it; 0: no limit.
  unsigned TimeLimit = 60;
};

// Runs `program` with `args` and waits for it; stdout and stderr go through files in `folder`.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                const std::filesystem::path& folder, const TRunOptions& options = {});

// A program started with its stdout on a pipe that the test reads when it wants: the program
// stops in its writes while the pipe is full.
class TRunningProgram {
 public:
  TRunningProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::filesystem::path& folder);
  ~TRunningProgram();
  TRunningProgram(const TRunningProgram&) = delete;
  TRunningProgram& operator=(const TRunningProgram&) = delete;

  // Waits (up to about ten seconds) until the program has filled the pipe, so that its next
  // write blocks; false when it ended or did not fill it in time.
  bool WaitUntilStalled();
  // Reads stdout to its end and waits for the program.
  TRun Finish();

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::filesystem::path FErr;
};

}  // namespace morvex::testing
