// Prints how long the git runner takes to start git, against starting the same
// git directly with the same child-process layer and a bare environment.

#include <fmt/format.h>

#include <cstdlib>
#include <vector>

#include "git/runner.hpp"
#include "platform/process.hpp"
#include "support/env_guard.hpp"
#include "timing.hpp"

using namespace quenvar;

namespace {

template <typename F>
double median_ms(int runs, F&& f) {
  std::vector<double> times;
  times.reserve(runs);
  for (int i = 0; i < runs; ++i) {
    const auto start = bench::Clock::now();
    f();
    times.push_back(bench::ms_since(start));
  }
  return bench::median(std::move(times));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 400;
  testing::IsolatedHome home;
  testing::TempDir folder;
  const auto identity = git::git_identity("ana", "Ana", "ana@example.org", "token", "http://127.0.0.1:3000");
  const std::string program = git::locate_git();

  platform::ProcessRequest direct;
  direct.program = program;
  direct.args = {"--version"};
  direct.working_dir = folder.path();
  direct.env = platform::current_environment();

  // Warm both paths (page cache, dynamic loader) before measuring.
  for (int i = 0; i < 20; ++i) {
    (void)platform::run_process(direct);
    (void)git::git_run(identity, folder.path(), {"--version"});
  }
  double bare = 0, runner = 0;
  // Interleave rounds so that a burst of other load touches both equally.
  std::vector<double> bare_rounds, runner_rounds;
  for (int round = 0; round < 5; ++round) {
    bare_rounds.push_back(median_ms(runs / 5, [&] { (void)platform::run_process(direct); }));
    runner_rounds.push_back(median_ms(runs / 5, [&] { (void)git::git_run(identity, folder.path(), {"--version"}); }));
  }
  std::ranges::sort(bare_rounds);
  std::ranges::sort(runner_rounds);
  bare = bare_rounds[2];
  runner = runner_rounds[2];
  fmt::print("git program:          {}\n", program);
  fmt::print("runs:                 {}\n", runs);
  fmt::print("bare start (median):  {:.3f} ms\n", bare);
  fmt::print("git_run (median):     {:.3f} ms\n", runner);
  fmt::print("ratio runner/bare:    {:.3f}\n", runner / bare);
  return 0;
}
