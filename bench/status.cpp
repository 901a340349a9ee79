// Prints how long a project status takes on a large project, against the one
// `git status` it is built on, and how many git processes one status starts.
//
// A status is the program's hottest path: the windowed program recomputes
// every project's status on every refresh, one project after another under
// the git lock. Usage: bench_status [runs] [files]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

#include "git/data_dirs.hpp"
#include "git/described_version.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/git_fixture.hpp"
#include "timing.hpp"

using namespace quenvar;
namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  const int file_count = argc > 2 ? std::max(100, std::atoi(argv[2])) : 20000;
  constexpr int kPerFolder = 100;

  const auto build_start = Clock::now();
  testing::GitFixture f;

  // The server's content: folders of documents, with the meta files and the
  // automation folder a real project carries.
  for (int i = 0; i < file_count; ++i) {
    const fs::path folder = f.colleague() / fmt::format("carpeta{:03}", i / kPerFolder);
    if (i % kPerFolder == 0) {
      fs::create_directories(folder);
      if (i % (kPerFolder * 20) == 0) testing::write_text(folder / ".gitignore", "*.tmp\nbuild/\n");
      if (i % (kPerFolder * 10) == 0) testing::write_text(folder / ".gitkeep", "");
    }
    testing::write_text(folder / fmt::format("documento{:05}.txt", i), fmt::format("Documento {}\n", i));
  }
  f.write_colleague(".gitattributes", "*.pdf binary\n");
  f.write_colleague(".gitea/workflows/publicar.yml", "on: workflow_dispatch\n");
  f.colleague_commit("Documentos");
  f.colleague_tag("v1.0");
  f.colleague_publish("LEEME.txt", "Léeme\n", "Léeme");
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});

  // A few hundred changes: edited, deleted and new files, and a stray .gitkeep.
  int changed = 0;
  for (int i = 0; i < 200; ++i, ++changed) {
    const int n = (i * 97) % file_count;
    testing::write_text(f.project() / fmt::format("carpeta{:03}", n / kPerFolder) / fmt::format("documento{:05}.txt", n),
                        "editado\n");
  }
  for (int i = 0; i < 20; ++i, ++changed) {
    const int n = (i * 131 + 7) % file_count;
    fs::remove(f.project() / fmt::format("carpeta{:03}", n / kPerFolder) / fmt::format("documento{:05}.txt", n));
  }
  for (int i = 0; i < 100; ++i, ++changed) {
    testing::write_text(
        f.project() / fmt::format("carpeta{:03}", i % (file_count / kPerFolder)) / fmt::format("nuevo{:03}.txt", i),
        "nuevo\n");
  }
  testing::write_text(f.project() / "carpeta000" / ".gitkeep", "");
  const double build_ms = ms_since(build_start);

  // The first status after a new HEAD also copies the committed rules.
  std::optional<testing::GitCallLog> calls;
  calls.emplace();
  auto first = git::project_status(f.user(), f.project(), false);
  const auto first_calls = calls->count();
  calls->clear();
  auto status = git::project_status(f.user(), f.project(), false);
  const auto steady_calls = calls->commands();
  calls.reset();  // back to the real git for timing

  platform::ProcessRequest bare;
  bare.program = git::locate_git();
  bare.args = {"status", "--porcelain=v2", "--branch", "--untracked-files=all"};
  bare.working_dir = f.project();
  bare.env = platform::current_environment();
  platform::env_set(bare.env, "GIT_DIR", git::history_dir_for(f.project())->string());
  platform::env_set(bare.env, "GIT_WORK_TREE", f.project().string());
  platform::env_set(bare.env, "LC_ALL", "C");

  for (int i = 0; i < 3; ++i) {  // warm the page cache and the index
    (void)git::project_status(f.user(), f.project(), false);
    (void)platform::run_process(bare);
  }
  std::vector<double> status_times, bare_times, fresh_times;
  for (int i = 0; i < runs; ++i) {  // interleaved, so that other load touches both alike
    auto start = Clock::now();
    status = git::project_status(f.user(), f.project(), false);
    status_times.push_back(ms_since(start));
    start = Clock::now();
    const auto out = platform::run_process(bare);
    bare_times.push_back(ms_since(start));
    if (!out || out->exit_code != 0) {
      fmt::print(stderr, "git status falló\n");
      return 1;
    }
    // As after a new commit or tag: the version is asked of git again.
    git::forget_described_versions();
    start = Clock::now();
    (void)git::project_status(f.user(), f.project(), false);
    fresh_times.push_back(ms_since(start));
  }
  const double status_ms = median(status_times);
  const double bare_ms = median(bare_times);

  fmt::print("files in the project:          {}\n", file_count);
  fmt::print("changed paths (expected/seen): {}/{}\n", changed, status.changes);
  fmt::print("status:                        {} ({}, version {} +{})\n", git::light_word(status.light), status.summary,
             status.version, status.since_version);
  fmt::print("set-up time:                   {:.0f} ms\n", build_ms);
  fmt::print("runs:                          {}\n", runs);
  fmt::print("project_status (median):       {:.2f} ms\n", status_ms);
  fmt::print("bare git status (median):      {:.2f} ms\n", bare_ms);
  fmt::print("ratio:                         {:.3f}\n", status_ms / bare_ms);
  fmt::print("version not remembered:        {:.2f} ms, ratio {:.3f}\n", median(fresh_times),
             median(fresh_times) / bare_ms);
  fmt::print("git processes per status:      {}\n", steady_calls.size());
  for (const auto& args : steady_calls) {
    std::string line;
    for (const auto& a : args) line += (line.empty() ? "" : " ") + a;
    fmt::print("    git {}\n", line);
  }
  fmt::print("git processes, first status after a new HEAD: {} (summary then: {})\n", first_calls, first.summary);
  return 0;
}
