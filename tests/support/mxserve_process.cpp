#include "support/mxserve_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/dbf_writer.h"

extern char** environ;

namespace morvex::testing {

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& add : extra) {
    std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(add);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

std::string TempName(const char* what) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("mxserve-" + std::string(what) + "-XXXXXX"))
          .string();
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return pattern;
}

std::string ReadAll(const std::string& path) {
  try {
    return ReadFileBytes(path);
  } catch (const std::runtime_error&) {
    return {};
  }
}

}  // namespace

TMxserveProcess::TMxserveProcess(const std::string& program, const std::vector<std::string>& args,
                                 const std::vector<std::string>& env) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  FErrFile = TempName("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, FErrFile.c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("--listen");
  argv.push_back("127.0.0.1:0");
  std::vector<std::string> envp = Environment(env);
  int rc = posix_spawn(&FPid, program.c_str(), &actions, nullptr, Pointers(argv).data(),
                       Pointers(envp).data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  FStdout = out[0];
  if (rc != 0) {
    FPid = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    pollfd p{FStdout, POLLIN, 0};
    char buffer[256];
    ssize_t n = left > 0 && ::poll(&p, 1, static_cast<int>(left)) > 0
                    ? ::read(FStdout, buffer, sizeof buffer)
                    : 0;
    if (n <= 0) {
      Stop();
      throw std::runtime_error(program + " did not start: " + Stderr());
    }
    line.append(buffer, static_cast<size_t>(n));
  }
  line.resize(line.find('\n'));
  const std::string prefix = "listening on ";
  if (line.rfind(prefix, 0) != 0) {
    Stop();
    throw std::runtime_error(program + " printed \"" + line + "\": " + Stderr());
  }
  FUrl = line.substr(prefix.size());
}

TMxserveProcess::~TMxserveProcess() {
  Stop();
  if (FStdout >= 0) ::close(FStdout);
  std::error_code ec;
  std::filesystem::remove(FErrFile, ec);
}

int TMxserveProcess::Stop() {
  if (FPid < 0) return FStatus;
  ::kill(FPid, SIGTERM);
  int status = 0;
  ::waitpid(FPid, &status, 0);
  FPid = -1;
  FStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return FStatus;
}

std::string TMxserveProcess::Stderr() const { return ReadAll(FErrFile); }

TProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env) {
  const std::string out = TempName("stdout"), err = TempName("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_TRUNC, 0);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = Environment(env);
  pid_t pid;
  TProgramRun run;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, Pointers(argv).data(),
                  Pointers(envp).data()) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.Out = ReadAll(out);
  run.Err = ReadAll(err);
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::filesystem::remove(err, ec);
  return run;
}

}  // namespace morvex::testing
