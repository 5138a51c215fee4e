// run_pairs [--runs R] [--warmup W] 'COMMAND A' 'COMMAND B': times two commands in
// interleaved pairs (A B, then B A, ...), each run by /bin/sh -c with its output thrown away,
// and prints one tab-separated line:
//
//   A's median seconds, B's median seconds, the median of the ratios A/B pair by pair, their
//   least and their greatest, A's and B's largest peak memory in KiB
//
// Pairs make a ratio that holds on a machine whose speed drifts; the spread of the ratios
// says how noisy the run was. A command that exits with a status other than 0 ends the
// program with status 1 and its status on stderr.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct TRun {
  double Seconds = 0;
  long PeakKiB = 0;
};

TRun RunOnce(const std::string& command) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  if (posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    std::perror("run_pairs: posix_spawn");
    std::exit(1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "run_pairs: status %d: %s\n", status, command.c_str());
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int Usage() {
  std::fputs("usage: run_pairs [--runs R] [--warmup W] 'COMMAND A' 'COMMAND B'\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10, warmup = 1;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
      runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--warmup") == 0 && i + 1 < argc)
      warmup = std::atoi(argv[++i]);
    else
      commands.emplace_back(argv[i]);
  }
  if (commands.size() != 2 || runs < 1 || warmup < 0) return Usage();
  for (int w = 0; w < warmup; ++w)
    for (const std::string& c : commands) RunOnce(c);
  std::vector<double> a, b, ratios;
  long peak_a = 0, peak_b = 0;
  for (int r = 0; r < runs; ++r) {
    TRun ra, rb;
    if (r % 2 == 0) {
      ra = RunOnce(commands[0]);
      rb = RunOnce(commands[1]);
    } else {
      rb = RunOnce(commands[1]);
      ra = RunOnce(commands[0]);
    }
    a.push_back(ra.Seconds);
    b.push_back(rb.Seconds);
    ratios.push_back(ra.Seconds / rb.Seconds);
    peak_a = std::max(peak_a, ra.PeakKiB);
    peak_b = std::max(peak_b, rb.PeakKiB);
  }
  std::printf("%.6f\t%.6f\t%.4f\t%.4f\t%.4f\t%ld\t%ld\n", Median(a), Median(b), Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()), peak_a, peak_b);
  return 0;
}
