// The full refresh through `refresh_now`: the time it counts from, the
// statuses fetched and announced, the two lists sent to the page, and what
// it does signed out.
#include <gtest/gtest.h>

#include <chrono>

#include "app_world.hpp"
#include "commands/account.hpp"
#include "commands/projects.hpp"
#include "git/status.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;
using std::chrono::steady_clock;

// The refresh sets `last_refresh` to the present, so starting from a point an hour back lets each
// test see the time move forward without depending on how fine the clock is.
steady_clock::time_point an_hour_ago() { return steady_clock::now() - std::chrono::hours(1); }

TEST(FullRefreshTest, SignedOutSetsTheTimeComputesNothingAndSendsNothing) {
  AppWorld world;
  world.refresh_status();
  // Logout replies null; the host's record is then cleared so that any event, tray or notification
  // seen afterwards can only come from `refresh_now`.
  ASSERT_EQ(world.call_ok("logout"), json(nullptr));
  world.host().clear();
  const auto old = an_hour_ago();
  world.harness->state().last_refresh.set(old);

  // Even signed out, the reply lists the configured project, with null status and review, while
  // the statuses cache stays empty.
  const json reply = world.call_ok("refresh_now");
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_EQ(reply[0].at("id"), world.project.id);
  EXPECT_TRUE(reply[0].at("status").is_null());
  EXPECT_TRUE(reply[0].at("review").is_null());
  EXPECT_GT(world.harness->state().last_refresh.copy(), old);
  EXPECT_TRUE(world.host().events().empty());
  EXPECT_TRUE(world.host().trays().empty());
  EXPECT_TRUE(world.harness->state().statuses.copy().empty());
}

TEST(FullRefreshTest, SignedInWithNoProjectsSendsTheEmptyListTwice) {
  AppWorld world;
  world.harness->state().config.with([](store::Config& config) { config.projects.clear(); });
  world.host().clear();
  const auto old = an_hour_ago();
  world.harness->state().last_refresh.set(old);

  // With no projects the reply is an empty array, yet the project-list event still goes out twice,
  // each time carrying "[]".
  EXPECT_EQ(world.call_ok("refresh_now"), json::array());
  EXPECT_GT(world.harness->state().last_refresh.copy(), old);
  const auto changed = world.host().events_named(std::string(kProjectsChanged));
  ASSERT_EQ(changed.size(), 2u);
  for (const auto& event : changed) EXPECT_EQ(event.payload, "[]");
}

TEST(FullRefreshTest, NewsOnTheServerIsAnnouncedOnlyWhenTheLightTurnsBlue) {
  // Whether the colleague publishes before the first refresh of the run.
  for (const bool news_before_first : {false, true}) {
    SCOPED_TRACE(news_before_first);
    AppWorld world;
    // In the true case the colleague's commit is on the server before the first refresh, so the
    // first light is already blue; otherwise it is green.
    if (news_before_first) world.fixture.colleague_publish("antes.txt", "a\n", "Antes");

    const json first = world.call_ok("refresh_now");
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].at("status").at("light"), news_before_first ? "azul" : "verde");
    // The first status of the run has nothing to compare with.
    EXPECT_TRUE(world.host().notifications().empty());
    // Each refresh sends the project list twice, as in the empty case.
    EXPECT_EQ(world.host().events_named(std::string(kProjectsChanged)).size(), 2u);

    // A second publication puts the server ahead in both cases, so the second light is blue; a
    // notification is expected only when the light went from green to blue between the two
    // refreshes.
    world.fixture.colleague_publish("nuevo.txt", "hola\n", "Novedad");
    const json second = world.call_ok("refresh_now");
    EXPECT_EQ(second[0].at("status").at("light"), "azul");
    const auto notifications = world.host().notifications();
    if (news_before_first) {
      // Still blue: nothing new to say.
      EXPECT_TRUE(notifications.empty());
    } else {
      ASSERT_EQ(notifications.size(), 1u);
      EXPECT_EQ(notifications[0].title, world.project.name);
      EXPECT_EQ(notifications[0].body, kNewsOnServer);
    }
    // The tray follows the fresh light.
    ASSERT_FALSE(world.host().trays().empty());
    // The last tray update carries one light per project, here the single blue one.
    EXPECT_EQ(world.host().trays().back().lights, std::vector<git::Light>{git::Light::Azul});
  }
}

TEST(FullRefreshTest, ANewSignOutLeavesTheListWithoutStatuses) {
  AppWorld world;
  // The refresh fills a cached status, which logout must drop so that `list_projects` shows null
  // status and null review again.
  world.call_ok("refresh_now");
  ASSERT_FALSE(world.call_ok("list_projects")[0].at("status").is_null());
  world.call_ok("logout");
  const json listed = world.call_ok("list_projects");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed[0].at("status").is_null());
  EXPECT_TRUE(listed[0].at("review").is_null());
}

}  // namespace
}  // namespace quenvar::commands::testing
