// Work versions from the page, through the dispatcher, with real git over
// HTTP and the fake Gitea's pull requests.
#include <gtest/gtest.h>

#include "app_world.hpp"
#include "git/runner.hpp"
#include "project_command_checks.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;
using quenvar::testing::FakePull;

class BranchCommands : public ::testing::Test {
 protected:
  AppWorld world;

  // The colleague publishes a work branch on the server and goes back to main.
  void colleague_branch(const std::string& name) {
    // The new branch starts from the colleague's current commit, so switching back to main
    // afterwards makes each later call branch off main rather than off the previous work branch;
    // the test with four branches relies on that.
    world.fixture.in_colleague({"switch", "--quiet", "-c", name});
    world.fixture.colleague_publish(name + ".txt", "trabajo\n", "Trabajo en " + name);
    world.fixture.in_colleague({"switch", "--quiet", "main"});
  }
  // Asks the bare server repository directly: show-ref with --verify and --quiet exits non-zero
  // when the ref is missing, so this is true only when the branch exists there.
  bool on_server(const std::string& branch) const {
    return git::git_ok(world.fixture.user(), world.fixture.server(),
                       {"show-ref", "--verify", "--quiet", "refs/heads/" + branch});
  }
  // Raw git output, trailing newline included, which is why the checks compare with "main\n".
  std::string current_branch() const { return world.fixture.in_project({"branch", "--show-current"}); }
  // Registers a pull request on the fake REST server for ana/informe, always aimed at main and
  // authored by luis; the returned number is not used by these tests.
  std::int64_t add_pull(const std::string& head, const std::string& title, const std::string& state, bool merged) {
    FakePull pull;
    pull.title = title;
    pull.author = "luis";
    pull.head = head;
    pull.base = "main";
    pull.state = state;
    pull.merged = merged;
    return world.rest.add_pull("ana", "informe", pull);
  }
};

// After the fetch, capitulo-2 exists only as a remote-tracking branch: local false, remote true,
// and unmerged 1 for the single commit colleague_publish made. The JSON arrays compare in order,
// so capitulo-2 must come before main.
TEST_F(BranchCommands, ListBranchesShowsWhereEachOneLives) {
  colleague_branch("capitulo-2");
  world.fixture.project_fetch();

  const json reply = world.call_ok("list_branches", {{"id", "ana/informe"}});

  EXPECT_EQ(reply, json::parse(R"([{"name":"capitulo-2","local":false,"remote":true,"unmerged":1},)"
                               R"({"name":"main","local":true,"remote":true,"unmerged":0}])"));
  // Listing only reads, so no activity event is queued.
  EXPECT_TRUE(world.harness->queued_events().empty());
}

TEST_F(BranchCommands, CreateTrimsTheBranchButRecordsTheNameAsSent) {
  // The status cache is filled before the call; the final check reads the branch from the status
  // inside the list that gets sent.
  world.refresh_status();

  // The padded name checks two paths: git gets the trimmed "capitulo-3", while the event keeps the
  // text exactly as the page sent it.
  const json reply = world.call_ok("create_branch", {{"id", "ana/informe"}, {"name", "  capitulo-3  "}});

  EXPECT_EQ(reply, outcome(true, "Versión de trabajo «capitulo-3» creada. Se publicará al guardar y subir."));
  EXPECT_EQ(current_branch(), "capitulo-3\n");
  const auto events = world.harness->queued_events_of("version_trabajo_creada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["versionTrabajo"], "  capitulo-3  ");
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");
  EXPECT_EQ(lists_sent(world), 1u);
  // The list sent shows the project on its new branch.
  EXPECT_EQ(json::parse(world.host().events_named("projects-changed")[0].payload)[0]["status"]["branch"],
            "capitulo-3");
}

TEST_F(BranchCommands, AnUnknownProjectRecordsNothing) {
  // Every command that takes a project id gets an id that is not configured; each must answer the
  // same text and leave no event or list behind.
  const std::pair<std::string, json> cases[] = {
      {"list_branches", {{"id", "ana/otro"}}},
      {"create_branch", {{"id", "ana/otro"}, {"name", "x"}}},
      {"delete_branch", {{"id", "ana/otro"}, {"name", "x"}}},
      {"switch_branch", {{"id", "ana/otro"}, {"name", "x"}}},
  };
  for (const auto& [command, args] : cases) {
    EXPECT_EQ(world.call_error(command, args), kUnknownProject) << command;
  }
  EXPECT_TRUE(world.harness->queued_events().empty());
  EXPECT_EQ(lists_sent(world), 0u);
}

TEST_F(BranchCommands, SignedOutTheChangingCommandsRecordTheSessionMessage) {
  colleague_branch("capitulo-2");
  // Only the stored token is removed, so the session check fails inside each command and not in
  // argument parsing.
  forget_token(world);
  // The read-only command fails without recording, unlike the three below.
  EXPECT_EQ(world.call_error("list_branches", {{"id", "ana/informe"}}), kNoSavedSession);
  EXPECT_TRUE(world.harness->queued_events().empty());

  const std::pair<std::string, std::string> cases[] = {
      {"create_branch", "version_trabajo_creada"},
      {"delete_branch", "version_trabajo_borrada"},
      {"switch_branch", "version_trabajo_cambiada"},
  };
  // Each changing command records one event of its own type carrying the error and the requested
  // name, even though it never reached git.
  for (const auto& [command, tipo] : cases) {
    EXPECT_EQ(world.call_error(command, {{"id", "ana/informe"}, {"name", "capitulo-2"}}), kNoSavedSession)
        << command;
    const auto events = world.harness->queued_events_of(tipo);
    ASSERT_EQ(events.size(), 1u) << command;
    EXPECT_EQ(events[0]["error"], kNoSavedSession) << command;
    EXPECT_EQ(events[0]["versionTrabajo"], "capitulo-2") << command;
  }
  // delete_branch ran without a session, and the branch is still on the server, so nothing was
  // pushed.
  EXPECT_TRUE(on_server("capitulo-2"));
  EXPECT_EQ(lists_sent(world), 0u);
}

TEST_F(BranchCommands, SwitchRefusedWithUnsavedChangesSendsTheListOnlyOnce) {
  colleague_branch("capitulo-2");
  world.fixture.project_fetch();
  // An uncommitted README edit is enough to block the switch.
  world.fixture.write_project("README.md", "# Sin guardar\n");

  EXPECT_EQ(world.call_error("switch_branch", {{"id", "ana/informe"}, {"name", "capitulo-2"}}),
            "Tienes cambios sin guardar. Guárdalos y súbelos antes de cambiar de versión de trabajo.");

  EXPECT_EQ(current_branch(), "main\n");
  const auto events = world.harness->queued_events_of("version_trabajo_cambiada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[0]["versionTrabajo"], "capitulo-2");
  EXPECT_EQ(lists_sent(world), 1u);  // the body's, and no second one
}

TEST_F(BranchCommands, SwitchSendsTheListAgainAfterTheReviewState) {
  colleague_branch("capitulo-2");
  world.fixture.project_fetch();
  struct Case {
    std::string name, message;
  };
  const Case cases[] = {
      {"main", "Ya estás en «main»."},
      {"capitulo-2", "Ahora trabajas en «capitulo-2»."},
  };
  for (const auto& c : cases) {
    // Clears only the host's sent events, so each case counts its own two lists; the harness queue
    // is not cleared, which is why two change events are found after the loop.
    world.host().clear();
    // Switching to main while already on it still succeeds with its own message and still sends
    // the list twice.
    EXPECT_EQ(world.call_ok("switch_branch", {{"id", "ana/informe"}, {"name", c.name}}), outcome(true, c.message))
        << c.name;
    EXPECT_EQ(current_branch(), c.name + "\n");
    EXPECT_EQ(lists_sent(world), 2u) << c.name;
  }
  const auto events = world.harness->queued_events_of("version_trabajo_cambiada");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["ok"], true);
  EXPECT_EQ(events[1]["versionTrabajo"], "capitulo-2");
}

TEST_F(BranchCommands, DeleteIsRefusedWhileAReviewIsOpen) {
  colleague_branch("capitulo-2");
  // The status must be cached for the review check to run; the sin-estado case below shows that
  // without it the deletion skips the check.
  world.refresh_status();
  add_pull("capitulo-2", "Capítulo 2 listo", "open", false);

  // The refusal quotes the open request's title and records no event, unlike a session failure.
  EXPECT_EQ(world.call_error("delete_branch", {{"id", "ana/informe"}, {"name", "capitulo-2"}}),
            "«capitulo-2» tiene una solicitud de revisión abierta («Capítulo 2 listo»). "
            "Intégrala o pide que la cierren antes de borrarla.");

  EXPECT_TRUE(on_server("capitulo-2"));
  EXPECT_TRUE(world.harness->queued_events().empty());
  EXPECT_EQ(lists_sent(world), 0u);
}

TEST_F(BranchCommands, DeleteGoesOnWhenNoOpenReviewCanBeFound) {
  struct Case {
    std::string branch, state;
    bool merged;
    bool status_known;
    bool server_fails;
  };
  const Case cases[] = {
      {"cerrada", "closed", false, true, false},
      {"integrada", "closed", true, true, false},
      {"sin-estado", "open", false, false, false},     // status not computed yet: no check
      {"sin-servidor", "open", false, true, true},     // the server does not answer the check
  };
  // All branches are published first, each one starting from main.
  for (const auto& c : cases) colleague_branch(c.branch);
  for (const auto& c : cases) {
    add_pull(c.branch, "Revisión de " + c.branch, c.state, c.merged);
    // Empties the status cache so each case starts unknown; only the cases with status_known fill
    // it again.
    world.harness->state().statuses.set({});
    if (c.status_known) world.refresh_status();
    if (c.server_fails) world.gitea.fail_next(500, "fallo simulado", ".*/pulls");

    EXPECT_EQ(world.call_ok("delete_branch", {{"id", "ana/informe"}, {"name", c.branch}}),
              outcome(true, "Se ha borrado la versión de trabajo «" + c.branch + "»."))
        << c.branch;
    EXPECT_FALSE(on_server(c.branch)) << c.branch;
  }
  const auto events = world.harness->queued_events_of("version_trabajo_borrada");
  // One event per case, queued in the same order as the cases.
  ASSERT_EQ(events.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(events[i]["ok"], true);
    EXPECT_EQ(events[i]["versionTrabajo"], cases[i].branch);
  }
}

}  // namespace
}  // namespace quenvar::commands::testing
