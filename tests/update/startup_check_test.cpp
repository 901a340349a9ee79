/*
 * Tests the update check made when the program starts. startup_update_check asks the feed and
 * installs any newer version, writing each failure as one prefixed line to the given stream.
 * start_update_check runs the same thing later on the worker pool. exec_program replaces the
 * running process with the installed program. Each test uses its own UpdateWorld, so the feed,
 * key, install root and recorded host events are not shared.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "support/closed_port.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "update/install_tree.hpp"
#include "update/updater.hpp"
#include "update_world.hpp"

namespace quenvar::update {
namespace {

using namespace std::chrono_literals;
using testing::good_package;
using testing::UpdateWorld;

TEST(StartupUpdateCheckTest, SaysNothingWhenThereIsNothingNewer) {
  UpdateWorld world;
  // Offering the running version 1.0.12 leaves the stream empty and emits no event.
  world.server.offer("1.0.12", world.key);
  std::ostringstream err;
  startup_update_check(world.app(), err);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(world.host().events().empty());
}

TEST(StartupUpdateCheckTest, WritesOneLineWhenTheFeedCannotBeAsked) {
  UpdateWorld world;
  auto settings = world.settings();
  // closed_base_url gives a base URL that nothing answers, so the check fails while downloading.
  // Exactly one newline and no events show that nothing was attempted after the failed check.
  settings.feed_url = quenvar::testing::closed_base_url() + "/quenvar/latest.json";
  world.use(settings);
  std::ostringstream err;
  startup_update_check(world.app(), err);
  EXPECT_TRUE(err.str().starts_with(
      "Actualización automática: No se pudo comprobar si hay una versión nueva de Quenvar: no se pudo descargar"))
      << err.str();
  const std::string text = err.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  EXPECT_TRUE(world.host().events().empty());
}

TEST(StartupUpdateCheckTest, WritesTheInstallFailureAfterTheErrorEvent) {
  UpdateWorld world;
  world.server.set_package(good_package("1.0.13"));
  // The package is signed by a freshly made key that the updater does not trust. The install fails
  // after an error-state event, which must be the last one recorded.
  world.server.offer("1.0.13", testing::SigningKey());  // not the key the program trusts
  std::ostringstream err;
  startup_update_check(world.app(), err);
  EXPECT_TRUE(err.str().starts_with(
      "Actualización automática: No se pudo actualizar Quenvar: el paquete está firmado con otra clave"))
      << err.str();
  ASSERT_FALSE(world.host().events().empty());
  EXPECT_EQ(world.host().events().back().payload["state"], "error");
}

TEST(StartupUpdateCheckTest, WithoutAnUpdaterWritesTheCheckFailure) {
  UpdateWorld world;
  // A context with a host but no updater. The whole output must be the single prefixed line.
  auto context = std::make_shared<commands::AppContext>();
  context->host = std::make_shared<testing::RecordingHost>();
  std::ostringstream err;
  startup_update_check(commands::App(context), err);
  EXPECT_EQ(err.str(),
            "Actualización automática: No se pudo comprobar si hay una versión nueva de Quenvar: "
            "Las actualizaciones no están disponibles en esta versión.\n");
}

// Started as the set-up starts it: later, on the worker pool, installing
// without asking.
TEST(StartupUpdateCheckTest, InstallsANewerVersionOnItsOwnAfterTheDelay) {
  UpdateWorld world;
  world.server.set_package(good_package("1.0.13"));
  world.server.offer("1.0.13", world.key);
  // The 20 ms delay runs on the pool. await_state gives the install up to 30 s to emit an
  // installing event before the restart log is read.
  start_update_check(world.app(), 20ms);
  ASSERT_TRUE(world.host().await_state("installing"));
  // The restart callback runs on a pool thread, so the log is read under its own mutex and waited
  // on through its condition variable.
  std::unique_lock lock(world.restarts->mutex);
  ASSERT_TRUE(world.restarts->changed.wait_for(lock, 30s, [&] { return !world.restarts->programs.empty(); }));
  EXPECT_EQ(world.restarts->programs, std::vector<fs::path>{world.install_root() / "current" / "quenvar-app"});
  // Exactly one notification is sent for the automatic install.
  EXPECT_EQ(world.host().notifications().size(), 1u);
}

// The real restart: the installed program replaces the process that asked
// for it, which keeps its process id (so it was not started beside it).
TEST(RestartTest, ExecKeepsTheProcessAndItsArguments) {
  quenvar::testing::TempDir dir;
  const fs::path out = dir / "salida.txt";
  // The script writes its process id ($$) and its argument count ($#) to the output file.
  const std::string script = "#!/bin/sh\necho \"$$ $#\" > '" + out.string() + "'\n";
  const auto program =
      install_version(dir / "instalaciones", "1.0.13",
                      testing::make_tar({{.name = "quenvar-app", .data = script, .mode = 0755}}), "quenvar-app");
  ASSERT_TRUE(program.has_value()) << program.error();
  // Counted in the parent. The forked child has the same arguments, and the script's count must
  // equal this, so exec_program must pass the process's own arguments on.
  const auto arguments = own_arguments().size();

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // In the child, exec_program only returns on failure. _exit(99) then ends the copy without
  // running the test framework's exit handlers, and the parent's status check fails.
  if (child == 0) {
    (void)exec_program(*program);
    ::_exit(99);  // exec failed
  }
  int wstatus = 0;
  ASSERT_EQ(::waitpid(child, &wstatus, 0), child);
  ASSERT_TRUE(WIFEXITED(wstatus));
  EXPECT_EQ(WEXITSTATUS(wstatus), 0);
  // The same pid in the file as the forked child proves the program replaced the process instead
  // of starting beside it.
  EXPECT_EQ(quenvar::testing::read_text(out), std::to_string(child) + " " + std::to_string(arguments) + "\n");
}

TEST(RestartTest, AProgramThatCannotBeRunIsAFailure) {
  // A path that does not exist makes exec_program return an error naming the program, rather than
  // ending the process.
  const auto result = exec_program("/nonexistent/quenvar-app");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("no se pudo abrir la versión nueva /nonexistent/quenvar-app"))
      << result.error();
}

}  // namespace
}  // namespace quenvar::update
