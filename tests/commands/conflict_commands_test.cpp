// Seeing and settling a conflict from the page, through the dispatcher, with
// a colleague and the user editing the same lines over real git and HTTP.
#include <gtest/gtest.h>

#include "app_world.hpp"
#include "git/outcome.hpp"
#include "project_command_checks.hpp"
#include "support/files.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;
using quenvar::testing::read_text;

class ConflictCommands : public ::testing::Test {
 protected:
  AppWorld world;

  // The colleague and the user change the same line of each file; the user's
  // upload stops at the conflict.
  void clash(const std::vector<std::string>& files) {
    // Step one: a common base for every file, pushed by the colleague and then pulled by the user
    // through update_project, so both sides later diverge from the same commit.
    for (const auto& file : files) world.fixture.write_colleague(file, file + " base\n");
    world.fixture.colleague_commit("Base común");
    world.fixture.colleague_push();
    world.call_ok("update_project", {{"id", "ana/informe"}});
    // Both sides then change the same single line, so git cannot merge them.
    for (const auto& file : files) world.fixture.write_colleague(file, file + " del colega\n");
    world.fixture.colleague_commit("Cambios del colega");
    world.fixture.colleague_push();
    for (const auto& file : files) world.fixture.write_project(file, file + " de Ana\n");
    // The upload must stop with the conflict message and list the files in the order given.
    const json reply = world.call_ok("save_and_push", {{"id", "ana/informe"}, {"message", "Cambios de Ana"}});
    ASSERT_EQ(reply, outcome(false, std::string(git::kConflictMessage), files));
    // Drops what the setup sent to the host, so lists_sent in each test counts only the calls made
    // after the clash.
    world.host().clear();
  }
  std::vector<json> resolved_events() const { return world.harness->queued_events_of("conflicto_resuelto"); }
};

TEST_F(ConflictCommands, PreviewShowsTheThreeVersionsAndRecordsNothing) {
  clash({"README.md"});
  // The clash itself already queued events; the preview must not add to that count.
  const std::size_t recorded = world.harness->queued_events().size();

  // The raw reply, to see the keys in the page's order.
  const auto preview = world.call("conflict_preview", {{"id", "ana/informe"}});
  // The outer optional is empty only for an unknown command name; the inner one holds the
  // command's own result.
  ASSERT_TRUE(preview && *preview);

  EXPECT_EQ(**preview,
            R"({"kind":"server","branch":"main","defaultBranch":"main","files":[{"path":"README.md",)"
            R"("mine":"README.md de Ana\n","theirs":"README.md del colega\n","base":"README.md base\n",)"
            R"("binary":false}]})");
  EXPECT_EQ(world.harness->queued_events().size(), recorded);
  // The preview still sends the project list once.
  EXPECT_EQ(lists_sent(world), 1u);
}

TEST_F(ConflictCommands, ResolvingUploadsTheChosenSidesAndCountsThem) {
  clash({"a.txt", "b.txt"});

  const json reply = world.call_ok("resolve_conflicts",
                                   {{"id", "ana/informe"}, {"choices", {{"a.txt", "mine"}, {"b.txt", "theirs"}}}});

  EXPECT_EQ(reply, outcome(true, "Cambios juntados y subidos al servidor."));
  EXPECT_EQ(world.fixture.server_file("main", "a.txt"), "a.txt de Ana\n");
  EXPECT_EQ(world.fixture.server_file("main", "b.txt"), "b.txt del colega\n");
  // Equal heads show the merge commit was pushed, not just written locally.
  EXPECT_EQ(world.fixture.server_head("main"), world.fixture.project_head());
  EXPECT_EQ(lists_sent(world), 1u);
  const auto events = resolved_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["detalle"].dump(), R"({"mios":1,"suyos":1})");
  // The cached status is on main, recorded as "Principal".
  EXPECT_EQ(events[0]["versionTrabajo"], "Principal");
  // A resolution never ends in conflicting files: no new "conflicto" event.
  EXPECT_EQ(world.harness->queued_events_of("conflicto").size(), 1u);
}

TEST_F(ConflictCommands, AnUnknownChoiceKeepsTheLocalSideAndCountsAsMine) {
  clash({"a.txt", "b.txt"});

  // "otra" is neither mine nor theirs, yet a.txt ends with the user's text and counts toward mios.
  world.call_ok("resolve_conflicts",
                {{"id", "ana/informe"}, {"choices", {{"a.txt", "otra"}, {"b.txt", "theirs"}}}});

  EXPECT_EQ(world.fixture.server_file("main", "a.txt"), "a.txt de Ana\n");
  EXPECT_EQ(world.fixture.server_file("main", "b.txt"), "b.txt del colega\n");
  const auto events = resolved_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["detalle"], (json{{"mios", 1}, {"suyos", 1}}));
}

TEST_F(ConflictCommands, NoChoicesForAClashingFileChangesNothingAndIsRecorded) {
  clash({"README.md"});
  const std::string head = world.fixture.project_head();

  // An empty map leaves README.md without a choice; the command refuses before touching the
  // repository.
  EXPECT_EQ(world.call_error("resolve_conflicts", {{"id", "ana/informe"}, {"choices", json::object()}}),
            "Falta elegir qué hacer con «README.md». No se ha cambiado nada.");

  // Head and file are unchanged, so no partial resolution was written.
  EXPECT_EQ(world.fixture.project_head(), head);
  EXPECT_EQ(read_text(world.fixture.project() / "README.md"), "README.md de Ana\n");
  const auto events = resolved_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[0]["error"], "Falta elegir qué hacer con «README.md». No se ha cambiado nada.");
  EXPECT_EQ(events[0]["detalle"], (json{{"mios", 0}, {"suyos", 0}}));
}

TEST_F(ConflictCommands, PreviewWithoutAClashIsAnErrorAndRecordsNothing) {
  // The colleague and the user touch different files, so there is nothing in conflict.
  world.fixture.colleague_publish("acta.txt", "acta\n", "Acta");
  world.fixture.write_project("notas.txt", "notas\n");

  EXPECT_EQ(world.call_error("conflict_preview", {{"id", "ana/informe"}}),
            "Los cambios ya no chocan: usa «Subir al servidor», «Descargar del servidor» o «Traer novedades».");
  EXPECT_TRUE(world.harness->queued_events().empty());
}

TEST_F(ConflictCommands, UnknownProjectAndSignedOut) {
  EXPECT_EQ(world.call_error("conflict_preview", {{"id", "ana/otro"}}), kUnknownProject);
  EXPECT_EQ(world.call_error("resolve_conflicts", {{"id", "ana/otro"}, {"choices", json::object()}}),
            kUnknownProject);
  EXPECT_TRUE(world.harness->queued_events().empty());

  forget_token(world);
  EXPECT_EQ(world.call_error("conflict_preview", {{"id", "ana/informe"}}), kNoSavedSession);
  EXPECT_TRUE(world.harness->queued_events().empty());
  // No clash exists here, yet the recorded event still counts the choices sent: one theirs, none
  // mine.
  EXPECT_EQ(world.call_error("resolve_conflicts",
                             {{"id", "ana/informe"}, {"choices", {{"README.md", "theirs"}}}}),
            kNoSavedSession);
  const auto events = resolved_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["error"], kNoSavedSession);
  EXPECT_EQ(events[0]["detalle"], (json{{"mios", 0}, {"suyos", 1}}));
  EXPECT_EQ(lists_sent(world), 0u);
}

}  // namespace
}  // namespace quenvar::commands::testing
