// The git lock between a full refresh and a command: the refresh takes it for
// one project's status at a time, so a command's git work on another project
// waits for at most the status computation in progress, never for the whole
// refresh, and nothing deadlocks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app_world.hpp"
#include "commands/account.hpp"

namespace quenvar::commands::testing {
namespace {

TEST(RefreshLockTest, ACommandRunsBetweenTwoStatusesOfARunningRefresh) {
  AppWorld world;
  constexpr int kProjects = 20;
  world.harness->state().config.with([&](store::Config& config) {
    for (int i = 0; i < kProjects; ++i) {
      const auto folder = world.fixture.root() / ("copia-" + std::to_string(i));
      world.fixture.clone_as_project(folder, quenvar::testing::GitFixture::Layout::History);
      config.projects.push_back(store::Project{"ana/copia-" + std::to_string(i), "copia", "ana", "informe",
                                               world.project.cloneUrl, folder.string()});
    }
  });
  world.fixture.colleague_publish("novedad.txt", "nuevo\n", "Novedad");

  std::atomic<bool> refresh_done = false;
  std::thread refresh([&] {
    full_refresh(world.app(), true);
    refresh_done = true;
  });
  // Once the refresh is under way, download into the first project.
  ASSERT_TRUE(wait_until([&] { return world.harness->state().statuses.copy().size() >= 2; }));
  const auto outcome = world.call_ok("update_project", {{"id", world.project.id}});
  const auto computed = world.harness->state().statuses.copy().size();
  const bool finished_first = !refresh_done;
  refresh.join();

  EXPECT_EQ(outcome["message"], "Proyecto actualizado.");
  EXPECT_TRUE(finished_first);
  // One project and the twenty copies: the download did not wait for them all.
  EXPECT_LT(computed, static_cast<std::size_t>(kProjects + 1));
  EXPECT_EQ(world.harness->state().statuses.copy().size(), static_cast<std::size_t>(kProjects + 1));
}

}  // namespace
}  // namespace quenvar::commands::testing
