// A running mxserve for tests: started on a free loopback port, its URL read from the line it
// prints, stopped by SIGTERM when the object goes.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace morvex::testing {

class TMxserveProcess {
 public:
  // Starts `program` with `args` and "--listen 127.0.0.1:0", plus the `env` entries
  // ("NAME=value") over the test's own environment, and waits up to 20 seconds for its
  // "listening on URL" line. Fails (std::runtime_error with what the program wrote on stderr)
  // when it exits or stays silent instead.
  TMxserveProcess(const std::string& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env = {});
  ~TMxserveProcess();
  TMxserveProcess(const TMxserveProcess&) = delete;
  TMxserveProcess& operator=(const TMxserveProcess&) = delete;

  // "http://127.0.0.1:PORT/cgi-bin/" (the folder as the program was told).
  const std::string& Url() const { return FUrl; }
  pid_t Pid() const { return FPid; }
  // Sends SIGTERM and waits: the exit status, -1 when a signal ended it. Once only; later
  // calls give the same status.
  int Stop();
  // What the program wrote on stderr so far.
  std::string Stderr() const;

 private:
  pid_t FPid = -1;
  int FStdout = -1;
  int FStatus = -1;
  std::string FErrFile;
  std::string FUrl;
};

// Runs `program` with `args` to its end: its exit status, with stdout and stderr caught.
struct TProgramRun {
  int Status = -1;
  std::string Out;
  std::string Err;
};
TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env = {});

}  // namespace morvex::testing
