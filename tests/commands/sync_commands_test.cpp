// Uploading, downloading and bringing the main version's news from the page,
// through the dispatcher, with real git over HTTP against the fake Gitea.
#include <gtest/gtest.h>

#include "app_world.hpp"
#include "git/outcome.hpp"
#include "project_command_checks.hpp"
#include "support/files.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;

class SyncCommands : public ::testing::Test {
 protected:
  AppWorld world;
};

// The message is trimmed both in the commit subject and in the recorded event, and the "subir"
// event is the only one queued.
TEST_F(SyncCommands, SaveAndPushUploadsTellsThePageFirstAndRecordsTheTrimmedMessage) {
  world.refresh_status();
  world.fixture.write_project("notas.txt", "hola\n");

  const json reply = world.call_ok("save_and_push", {{"id", "ana/informe"}, {"message", "  Primer borrador \n"}});

  EXPECT_EQ(reply, outcome(true, "Cambios guardados y subidos."));
  EXPECT_EQ(world.fixture.server_file("main", "notas.txt"), "hola\n");
  EXPECT_EQ(world.fixture.server_head("main"), world.fixture.project_head());
  EXPECT_EQ(world.fixture.in_project({"log", "-1", "--format=%s"}), "Primer borrador\n");
  // The list went to the page before the reply, with the status after the upload.
  const auto lists = world.host().events_named("projects-changed");
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(json::parse(lists[0].payload)[0]["status"]["light"], "verde");
  const auto events = world.harness->queued_events_of("subir");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");
  // On the main branch the recorded work version is "Principal".
  EXPECT_EQ(events[0]["versionTrabajo"], "Principal");
  EXPECT_EQ(events[0]["usuario"], "ana");
  EXPECT_EQ(events[0]["mensaje"], "Primer borrador");
  EXPECT_EQ(events[0]["error"], "");
  EXPECT_EQ(world.harness->queued_events().size(), 1u);
}

// The branch exists only locally, so the first upload publishes it and the reply says "publicados"
// instead of "subidos".
TEST_F(SyncCommands, AWorkBranchUploadedForTheFirstTimeIsPublished) {
  world.fixture.in_project({"switch", "--quiet", "-c", "capitulo-2"});
  world.fixture.write_project("capitulo2.txt", "borrador\n");

  EXPECT_EQ(world.call_ok("save_and_push", {{"id", "ana/informe"}, {"message", "Capítulo 2"}}),
            outcome(true, "Cambios guardados y publicados."));
  EXPECT_EQ(world.fixture.server_file("capitulo-2", "capitulo2.txt"), "borrador\n");
}

TEST_F(SyncCommands, TheUploadEventReachesTheCentralConsole) {
  world.enable_delivery();
  world.fixture.write_project("notas.txt", "hola\n");

  world.call_ok("save_and_push", {{"id", "ana/informe"}, {"message", "Para la consola"}});

  // With delivery enabled, the event reaches the fake console and then leaves the local queue.
  const auto delivered = world.wait_for_delivered(1);
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]["tipo"], "subir");
  EXPECT_EQ(delivered[0]["mensaje"], "Para la consola");
  EXPECT_EQ(delivered[0]["usuario"], "ana");
  // A delivered event leaves the queue.
  EXPECT_TRUE(wait_until([&] { return world.harness->queued_events().empty(); }));
}

// recorded tells whether an early failure of the command should leave one event of type tipo in
// the queue.
struct EarlyFailure {
  std::string command;
  json args;
  std::string tipo;
  bool recorded;
};

TEST_F(SyncCommands, AnUnknownProjectIsRecordedExceptWhenBringingNews) {
  const EarlyFailure cases[] = {
      {"save_and_push", {{"id", "ana/otro"}, {"message", " Mi mensaje "}}, "subir", true},
      {"update_project", {{"id", "ana/otro"}}, "descargar", true},
      {"bring_base", {{"id", "ana/otro"}}, "traer_novedades", false},
  };
  for (const auto& c : cases) {
    // Saving and downloading record the failure with an empty work version, while bringing news
    // records nothing; none sends a project list.
    EXPECT_EQ(world.call_error(c.command, c.args), kUnknownProject) << c.command;
    const auto events = world.harness->queued_events_of(c.tipo);
    ASSERT_EQ(events.size(), c.recorded ? 1u : 0u) << c.command;
    if (c.recorded) {
      EXPECT_EQ(events[0]["ok"], false) << c.command;
      EXPECT_EQ(events[0]["error"], kUnknownProject) << c.command;
      EXPECT_EQ(events[0]["proyecto"], "ana/otro") << c.command;
      EXPECT_EQ(events[0]["versionTrabajo"], "") << c.command;
    }
  }
  // The message is trimmed even on a failed upload.
  EXPECT_EQ(world.harness->queued_events_of("subir").at(0)["mensaje"], "Mi mensaje");
  EXPECT_EQ(lists_sent(world), 0u);
}

TEST_F(SyncCommands, SignedOutEveryOperationIsRecordedWithTheSessionMessage) {
  forget_token(world);
  // A local change is written so that any upload would move the server's main; the unchanged head
  // and no list sent prove no git work ran.
  world.fixture.write_project("notas.txt", "hola\n");
  const std::string server_before = world.fixture.server_head("main");
  const EarlyFailure cases[] = {
      {"save_and_push", {{"id", "ana/informe"}, {"message", "x"}}, "subir", true},
      {"update_project", {{"id", "ana/informe"}}, "descargar", true},
      {"bring_base", {{"id", "ana/informe"}}, "traer_novedades", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(world.call_error(c.command, c.args), kNoSavedSession) << c.command;
    const auto events = world.harness->queued_events_of(c.tipo);
    ASSERT_EQ(events.size(), 1u) << c.command;
    EXPECT_EQ(events[0]["ok"], false) << c.command;
    EXPECT_EQ(events[0]["error"], kNoSavedSession) << c.command;
  }
  // No git work ran: nothing uploaded, no status recomputed.
  EXPECT_EQ(world.fixture.server_head("main"), server_before);
  EXPECT_EQ(lists_sent(world), 0u);
}

TEST_F(SyncCommands, AConflictOnUploadAnswersTheFilesAndRecordsTheConflictFirst) {
  // The colleague's README on the server and ana's local edit of the same file give a conflict on
  // upload.
  world.fixture.colleague_publish("README.md", "# Informe del colega\n", "Título del colega");
  world.fixture.write_project("README.md", "# Informe de Ana\n");

  const json reply = world.call_ok("save_and_push", {{"id", "ana/informe"}, {"message", "Mi título"}});

  // The reply names the conflicting file, and the conflict event is queued before the failed
  // "subir" event; ana's text stays in her folder.
  EXPECT_EQ(reply, outcome(false, std::string(git::kConflictMessage), {"README.md"}));
  const auto events = world.harness->queued_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["tipo"], "conflicto");
  EXPECT_EQ(events[0]["detalle"], (json{{"al", "al subir"}, {"archivos", 1}}));
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");
  EXPECT_EQ(events[1]["tipo"], "subir");
  EXPECT_EQ(events[1]["ok"], false);
  EXPECT_EQ(events[1]["error"], git::kConflictMessage);
  EXPECT_EQ(events[1]["mensaje"], "Mi título");
  EXPECT_EQ(quenvar::testing::read_text(world.fixture.project() / "README.md"), "# Informe de Ana\n");
  EXPECT_EQ(lists_sent(world), 1u);
}

TEST_F(SyncCommands, UpdateProjectBringsTheColleaguesWork) {
  world.fixture.colleague_publish("acta.txt", "acta del colega\n", "Acta");

  // The colleague's file arrives in the folder, the "descargar" event has an empty message and one
  // project list is sent.
  EXPECT_EQ(world.call_ok("update_project", {{"id", "ana/informe"}}), outcome(true, "Proyecto actualizado."));

  EXPECT_EQ(quenvar::testing::read_text(world.fixture.project() / "acta.txt"), "acta del colega\n");
  const auto events = world.harness->queued_events_of("descargar");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["mensaje"], "");
  EXPECT_EQ(lists_sent(world), 1u);
}

TEST_F(SyncCommands, BringBaseMergesTheMainVersionIntoThePublishedWorkBranch) {
  world.fixture.in_project({"switch", "--quiet", "-c", "capitulo-2"});
  world.fixture.write_project("capitulo2.txt", "borrador\n");
  world.call_ok("save_and_push", {{"id", "ana/informe"}, {"message", "Capítulo 2"}});
  // After the branch is published, a colleague adds a file to main; the fetch and status refresh
  // make that news known before bring_base merges it into the branch and uploads it.
  world.fixture.colleague_publish("acta.txt", "acta del colega\n", "Acta en la principal");
  world.fixture.project_fetch();
  world.refresh_status();

  EXPECT_EQ(world.call_ok("bring_base", {{"id", "ana/informe"}}),
            outcome(true, "Novedades de la versión principal integradas y subidas."));

  EXPECT_EQ(world.fixture.server_file("capitulo-2", "acta.txt"), "acta del colega\n");
  const auto events = world.harness->queued_events_of("traer_novedades");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["versionTrabajo"], "capitulo-2");
}

}  // namespace
}  // namespace quenvar::commands::testing
