// Published versions from the page, through the dispatcher: the tags as the
// fake Gitea serves them, the proposal, and publishing with real git.
#include <functional>

#include <gtest/gtest.h>

#include "app_world.hpp"
#include "project_command_checks.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;

// Refusal given when publish_version runs before any refresh_status; the "no status yet" case
// below triggers it by preparing nothing.
constexpr const char* kStatusPending = "Aún se está comprobando el proyecto. Inténtalo en unos segundos.";

TEST(VersionCommands, ListsTheServersTagsNewestFirstAndProposesTheNext) {
  AppWorld world;
  // With no tags on the server, latest is null and the proposal starts from v0.0.1, v0.1.0 and
  // v1.0.0.
  EXPECT_EQ(world.call_ok("list_versions", {{"id", "ana/informe"}}), json::array());
  EXPECT_EQ(world.call_ok("version_proposal", {{"id", "ana/informe"}}),
            json::parse(R"({"latest":null,"patch":"v0.0.1","minor":"v0.1.0","major":"v1.0.0"})"));

  // Tags are pushed out of order, and "notas" is not a version, so the listing's order comes from
  // sorting rather than from the push.
  for (const char* tag : {"v1.9.0", "notas", "v1.10.0"}) world.fixture.colleague_tag(tag);

  // v1.10.0 comes before v1.9.0, so the parts compare as numbers, not as text; the non-version tag
  // "notas" goes last.
  EXPECT_EQ(world.call_ok("list_versions", {{"id", "ana/informe"}}), (json{"v1.10.0", "v1.9.0", "notas"}));
  const auto proposal = world.call("version_proposal", {{"id", "ana/informe"}});
  ASSERT_TRUE(proposal && *proposal);
  // From latest v1.10.0, the patch bump gives v1.10.1, the minor bump v1.11.0 and the major bump
  // v2.0.0.
  EXPECT_EQ(**proposal, R"({"latest":"v1.10.0","patch":"v1.10.1","minor":"v1.11.0","major":"v2.0.0"})");
  // Reading versions queues no event.
  EXPECT_TRUE(world.harness->queued_events().empty());
}

TEST(VersionCommands, ReadingVersionsFailsWithoutProjectOrSessionAndRecordsNothing) {
  AppWorld world;
  for (const char* command : {"list_versions", "version_proposal"}) {
    // The unknown id is refused while the session is still saved, so the project check is what
    // fails here.
    EXPECT_EQ(world.call_error(command, {{"id", "ana/otro"}}), kUnknownProject) << command;
  }
  forget_token(world);
  for (const char* command : {"list_versions", "version_proposal"}) {
    // A known project without a saved token gives the session error instead.
    EXPECT_EQ(world.call_error(command, {{"id", "ana/informe"}}), kNoSavedSession) << command;
  }
  EXPECT_TRUE(world.harness->queued_events().empty());
}

TEST(VersionCommands, EveryRefusalToPublishIsRecorded) {
  struct Case {
    std::string name;
    std::function<void(AppWorld&)> prepare;
    std::string id;
    std::string error;
  };
  const Case cases[] = {
      {"unknown project", [](AppWorld&) {}, "ana/otro", kUnknownProject},
      {"no status yet", [](AppWorld&) {}, "ana/informe", kStatusPending},
      {"on a work branch",
       [](AppWorld& w) {
         // A new branch plus a refresh makes the status report a work branch rather than the main
         // version.
         w.fixture.in_project({"switch", "--quiet", "-c", "capitulo-2"});
         w.refresh_status();
       },
       "ana/informe", "Las versiones se publican desde la versión principal."},
      {"not green",
       [](AppWorld& w) {
         // An uncommitted file leaves the project not green.
         w.fixture.write_project("README.md", "# Sin subir\n");
         w.refresh_status();
       },
       "ana/informe", "El proyecto tiene que estar al día (en verde) para publicar una versión."},
      {"signed out",
       [](AppWorld& w) {
         // The status is refreshed before the token is dropped, so only the missing session can
         // cause the refusal.
         w.refresh_status();
         forget_token(w);
       },
       "ana/informe", kNoSavedSession},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh world, so one case's preparation cannot leak into the next.
    AppWorld world;
    c.prepare(world);
    // Clearing here keeps what the preparation did out of the checks below.
    world.host().clear();

    EXPECT_EQ(world.call_error("publish_version", {{"id", c.id}, {"version", "v1.0.0"}, {"notes", " Notas "}}),
              c.error)
        << c.name;

    const auto events = world.harness->queued_events_of("version_publicada");
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0]["ok"], false) << c.name;
    EXPECT_EQ(events[0]["error"], c.error) << c.name;
    // The notes " Notas " are trimmed to "Notas" even when publishing is refused.
    EXPECT_EQ(events[0]["mensaje"], "Notas") << c.name;
    EXPECT_EQ(events[0]["detalle"], (json{{"version", "v1.0.0"}})) << c.name;
    // Refused before any git work: no tag, no status computed, no list sent.
    EXPECT_EQ(world.fixture.git(world.fixture.server(), {"tag", "--list"}), "") << c.name;
    EXPECT_EQ(lists_sent(world), 0u) << c.name;
  }
}

TEST(VersionCommands, PublishingTagsTheServerAndRecordsTheVersionAsSent) {
  AppWorld world;
  // Without this refresh, publishing would be refused with kStatusPending.
  world.refresh_status();

  EXPECT_EQ(world.call_ok("publish_version",
                          {{"id", "ana/informe"}, {"version", " v1.0.0 "}, {"notes", "  Primera entrega\n"}}),
            outcome(true, "Versión v1.0.0 publicada."));

  EXPECT_EQ(world.call_ok("list_versions", {{"id", "ana/informe"}}), (json{"v1.0.0"}));
  // The tag's message is the trimmed notes; the trailing newline comes from git's output.
  EXPECT_EQ(world.fixture.git(world.fixture.server(), {"tag", "--list", "--format=%(contents)", "v1.0.0"}),
            "Primera entrega\n");
  // A successful publish sends the list exactly once.
  EXPECT_EQ(lists_sent(world), 1u);
  const auto events = world.harness->queued_events_of("version_publicada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["versionTrabajo"], "Principal");
  EXPECT_EQ(events[0]["mensaje"], "Primera entrega");
  // The event keeps the version exactly as sent, spaces included, while the tag itself is v1.0.0.
  EXPECT_EQ(events[0]["detalle"].dump(), R"({"version":" v1.0.0 "})");
}

TEST(VersionCommands, BlankNotesGiveAnEmptyMessageAndTheDefaultTagText) {
  AppWorld world;
  world.refresh_status();

  world.call_ok("publish_version", {{"id", "ana/informe"}, {"version", "v2.0.0"}, {"notes", "   "}});

  // With notes that are only spaces, the tag's subject falls back to "Versión " followed by the
  // version.
  EXPECT_EQ(world.fixture.git(world.fixture.server(), {"tag", "--list", "--format=%(contents:subject)", "v2.0.0"}),
            "Versión v2.0.0\n");
  const auto events = world.harness->queued_events_of("version_publicada");
  ASSERT_EQ(events.size(), 1u);
  // The event's message is then empty, not the default tag text.
  EXPECT_EQ(events[0]["mensaje"], "");
}

}  // namespace
}  // namespace quenvar::commands::testing
