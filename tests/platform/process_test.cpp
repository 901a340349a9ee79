/*
 * Tests run_process and find_on_path. The sh helper builds a request that runs a script through
 * /bin/sh -c with the caller's current environment, and each test adjusts the arguments, working
 * folder or environment before running it. The checks cover draining both output pipes at once, an
 * empty stdin, arguments passed without shell splitting, telling a missing program from other
 * spawn failures, the code reported for a signalled child, and which PATH entries are searched.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include "support/env_guard.hpp"

namespace quenvar::platform {
namespace {

ProcessRequest sh(const std::string& script) {
  ProcessRequest r;
  r.program = "/bin/sh";
  // Arguments added after the script become $0, $1 and so on inside it.
  r.args = {"-c", script};
  r.env = current_environment();
  return r;
}

TEST(RunProcess, DrainsLargeOutputOnBothPipesWithoutBlocking) {
  // Far beyond a pipe's buffer on both streams at once: a reader that drained
  // one pipe at a time would deadlock here.
  auto r = run_process(sh("i=0; while [ $i -lt 4 ]; do head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; "
                          "i=$((i+1)); done; exit 3"));
  ASSERT_TRUE(r.has_value()) << r.error().detail;
  EXPECT_EQ(r->out.size(), 4u * 1048576u);
  EXPECT_EQ(r->err.size(), 4u * 1048576u);
  EXPECT_EQ(r->exit_code, 3);
}

TEST(RunProcess, StdinIsEmptyAndArgumentsAreNotSplit) {
  // cat reads stdin; since stdin is empty, "end" follows the arguments directly.
  auto req = sh("printf '%s|' \"$@\"; cat; echo end");
  // "sh" fills $0, so "$@" holds only the two arguments after it, each kept whole with its spaces
  // and shell characters.
  req.args.push_back("sh");
  req.args.push_back("a b");
  req.args.push_back("$HOME; rm -rf x");
  auto r = run_process(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "a b|$HOME; rm -rf x|end\n");
}

TEST(RunProcess, RunsInTheWorkingFolderWithTheGivenEnvironment) {
  testing::TempDir dir;
  auto req = sh("pwd; echo \"$QV_ONLY\"");
  req.working_dir = dir.path();
  // The environment is replaced, not added to: only these two variables reach the child.
  req.env = {"QV_ONLY=si", "PATH=/usr/bin:/bin"};
  auto r = run_process(req);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, dir.path().string() + "\nsi\n");
}

TEST(RunProcess, TellsAMissingProgramFromOtherFailures) {
  testing::TempDir dir;
  ProcessRequest missing;
  // A nonexistent absolute path must be reported as ProgramNotFound.
  missing.program = (dir.path() / "no-such-program").string();
  auto r = run_process(missing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SpawnFailure::ProgramNotFound);

  // A missing working folder is not a missing program.
  auto req = sh("true");
  req.working_dir = dir.path() / "gone";
  r = run_process(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SpawnFailure::Other);
  EXPECT_NE(r.error().detail.find("código 2"), std::string::npos) << r.error().detail;
}

TEST(RunProcess, ASignalledChildReportsAFailureCode) {
  // The shell kills itself with signal 9, which is reported as exit code 128 + 9 = 137.
  auto r = run_process(sh("kill -9 $$"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 128 + 9);
}

TEST(FindOnPath, SkipsRelativeAndEmptyEntries) {
  testing::TempDir dir;
  testing::EnvGuard env;
  std::filesystem::create_directories(dir / "bin");
  auto tool = dir / "bin" / "qv-tool";
  {
    FILE* f = std::fopen(tool.c_str(), "w");
    std::fputs("#!/bin/sh\n", f);
    std::fclose(f);
  }
  // owner_all sets the execute bit, so the script counts as a runnable program.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  // Of "bin", an empty entry, "." and the absolute folder, only the absolute folder may be
  // searched.
  env.set("PATH", "bin::.:" + (dir / "bin").string());
  EXPECT_EQ(find_on_path("qv-tool"), tool);
  env.set("PATH", "bin:.");
  EXPECT_TRUE(find_on_path("qv-tool").empty());
}

}  // namespace
}  // namespace quenvar::platform
