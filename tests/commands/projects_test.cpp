// The project list, the status cache and the notifications of a project that
// turns blue or red.
#include <gtest/gtest.h>

#include "app_world.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;

// Fields in the order id, name, owner, repo, clone URL, path, the same order the payload writes
// them; only the id changes between samples.
store::Project sample_project(const std::string& id) {
  return store::Project{id, "informe", "ana", "informe", "http://h/ana/informe.git", "/home/ana/informe"};
}

TEST(ProjectListTest, NoProjectsGivesAnEmptyListAndAnUnlitTray) {
  AppHarness harness;
  // Even with no projects, the list is sent as "[]" and the tray is updated once, with no lights
  // and a count of zero.
  emit_projects_changed(harness.app());
  const auto events = harness.host().events_named("projects-changed");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload, "[]");
  ASSERT_EQ(harness.host().trays().size(), 1u);
  EXPECT_TRUE(harness.host().trays()[0].lights.empty());
  EXPECT_EQ(harness.host().trays()[0].count, 0u);
}

TEST(ProjectListTest, WritesEachProjectWithItsStatusAndReviewInTheFixedOrder) {
  store::Config config;
  config.projects = {sample_project("ana/informe"), sample_project("ana/otro")};
  AppHarness harness(config);
  git::ProjectStatus status;
  status.light = git::Light::Azul;
  status.branch = "main";
  status.default_branch = "main";
  status.summary = "Hay novedades";
  // Only ana/informe gets a status, and only ana/otro gets a review, so each project has one part
  // missing.
  harness.state().statuses.with([&](auto& map) { map["ana/informe"] = status; });
  ReviewSummary review;
  // A negative number passes through unchanged into the payload.
  review.number = -3;
  review.title = "Cambios";
  review.state = "open";
  harness.state().reviews.with([&](auto& map) { map["ana/otro"] = review; });

  emit_projects_changed(harness.app());
  const auto payload = harness.host().events_named("projects-changed").at(0).payload;
  // Cutting at the first "status" key checks the exact order of the fixed fields, which parsing
  // into JSON would hide.
  EXPECT_EQ(payload.substr(0, payload.find("\"status\"")),
            R"([{"id":"ana/informe","name":"informe","owner":"ana","repo":"informe",)"
            R"("cloneUrl":"http://h/ana/informe.git","path":"/home/ana/informe",)");
  const json list = json::parse(payload);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["status"]["light"], "azul");
  EXPECT_TRUE(list[0]["review"].is_null());
  EXPECT_TRUE(list[1]["status"].is_null());
  // A review with only three fields set still writes every other field with its default value.
  EXPECT_NE(payload.find(R"("review":{"number":-3,"title":"Cambios","state":"open","headSha":"","approvals":0,)"
                         R"("required":0,"changesRequested":false,"mergeable":false,"canMerge":false,)"
                         R"("reviewers":[]})"),
            std::string::npos);
  // The project without a status counts in the tray but adds no light.
  const auto tray = harness.host().trays().at(0);
  EXPECT_EQ(tray.lights, std::vector<git::Light>{git::Light::Azul});
  EXPECT_EQ(tray.count, 2u);
  // list_projects answers the same text the event carries.
  EXPECT_EQ(**harness.call("list_projects"), payload);
}

TEST(ProjectListTest, LookupsCompareIdsExactly) {
  store::Config config;
  config.projects = {sample_project("ana/informe")};
  AppHarness harness(config);
  // The id match is case-sensitive: "Ana/Informe" is not found.
  EXPECT_EQ(find_project(harness.app(), "ana/informe")->path, "/home/ana/informe");
  EXPECT_EQ(find_project(harness.app(), "Ana/Informe").error(), kProjectNotFound);
  // With nothing cached yet, the status lookup answers kStatusPending instead of computing one.
  EXPECT_EQ(cached_project_status(harness.app(), "ana/informe").error(), kStatusPending);
}

// A real project whose light moves: the first status is silent, later changes
// to azul or rojo are announced once, other changes and notify=false are not.
TEST(StatusNotificationTest, AnnouncesTurningBlueOrRedAfterTheFirstStatus) {
  AppWorld world;
  auto session = load_session(world.app());
  ASSERT_TRUE(session);
  const auto identity = session_identity(*session);
  // The third argument is always true here; only notify changes between calls.
  auto refresh = [&](bool notify) { refresh_project_status(world.app(), identity, world.project, true, notify); };
  auto light = [&] { return cached_project_status(world.app(), world.project.id)->light; };

  // The first status is verde and, being the first, is never announced.
  refresh(true);
  EXPECT_EQ(light(), git::Light::Verde);
  EXPECT_TRUE(world.host().notifications().empty());

  // The colleague's published commit turns the light azul, which is announced once; the second
  // refresh at azul adds nothing.
  world.fixture.colleague_publish("notas.txt", "de Luis\n", "Notas");
  refresh(true);
  EXPECT_EQ(light(), git::Light::Azul);
  refresh(true);  // azul to azul: nothing new
  // A local unsaved file turns it rojo, which gives the second notification.
  world.fixture.write_project("mio.txt", "mío\n");
  refresh(true);
  EXPECT_EQ(light(), git::Light::Rojo);

  const auto notes = world.host().notifications();
  ASSERT_EQ(notes.size(), 2u);
  // The title is the project's name, while the body depends on the light.
  EXPECT_EQ(notes[0].title, "informe");
  EXPECT_EQ(notes[0].body, "Hay novedades en el servidor.");
  EXPECT_EQ(notes[1].body, "Este proyecto necesita tu atención.");

  // Without notify the cache still changes, and the next notifying refresh
  // compares against that newer entry.
  std::filesystem::remove(world.fixture.project() / "mio.txt");
  // Removing the file brings the light back to azul silently, so the notifying refresh that
  // follows finds azul already cached and stays at two notifications.
  refresh(false);
  EXPECT_EQ(light(), git::Light::Azul);
  refresh(true);
  EXPECT_EQ(world.host().notifications().size(), 2u);
}

TEST(ActivityTest, ProjectEventTakesTheWorkVersionFromTheCachedStatus) {
  AppWorld world;
  // Before any status is cached, the event has the project id but an empty work version.
  auto before = project_operation_event(world.app(), "subir", world.project.id);
  EXPECT_EQ(before.proyecto, "ana/informe");
  EXPECT_EQ(before.versionTrabajo, "");
  world.refresh_status();
  auto after = project_operation_event(world.app(), "subir", world.project.id);
  // Once the status shows main, the work version is recorded as "Principal".
  EXPECT_EQ(after.versionTrabajo, "Principal");
  EXPECT_EQ(current_user_name(world.app()), "ana");
}

}  // namespace
}  // namespace quenvar::commands::testing
