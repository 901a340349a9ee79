// Adding a project from the page, through the dispatcher: searching the
// server's repositories, the folder dialog, and the download or link of a
// repository of the fake Gitea over HTTP with real git.
#include <httplib.h>

#include <gtest/gtest.h>

#include "add_project_world.hpp"

namespace quenvar::commands::testing {
namespace {

// Each repository name is a new repository seeded on the fake Gitea, so the four cases cannot
// disturb one another; together they cover a missing or an empty target folder with reuse off and
// on.
TEST_F(AddProjectTest, AMissingOrEmptyFolderIsDownloadedIntoWhateverReuseSays) {
  struct Case {
    std::string name;
    bool create_empty;
    bool reuse;
  };
  const std::vector<Case> cases = {{"uno", false, false}, {"dos", true, false}, {"tres", false, true}, {"cuatro", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    seed(c.name, {{"a.txt", "uno\n"}, {".gitignore", "*.tmp\n"}, {".gitea/workflows/x.yaml", "on: push\n"}});
    if (c.create_empty) fs::create_directories(target(c.name));
    // Clearing the recorded events makes the projects-changed check below see only this case's
    // emissions, so an empty list cannot pass on an earlier case's event.
    world.host().clear();

    const json reply = world.call_ok("add_project", add_args(c.name, c.reuse));

    // The fields in order are the id "ana/<name>", the name, the owner, the repository, the clone
    // URL and the target folder.
    const store::Project expected{"ana/" + c.name, c.name, "ana", c.name, world.gitea.clone_url("ana", c.name),
                                  target(c.name).string()};
    // The reply is the whole project list, and the new project is its last element; a fresh
    // download has light "verde" and no changes.
    ASSERT_TRUE(reply.is_array());
    EXPECT_EQ(reply.back()["id"], expected.id);
    EXPECT_EQ(reply.back()["path"], expected.path);
    EXPECT_EQ(reply.back()["status"]["light"], "verde");
    EXPECT_EQ(reply.back()["status"]["changes"], 0);
    EXPECT_EQ(world.harness->stored_config().projects.back(), expected);
    EXPECT_TRUE(cached_project_status(world.app(), expected.id).has_value());
    // Only the user's files in the folder; git's data in the history folder.
    EXPECT_EQ(read_text(target(c.name) / "a.txt"), "uno\n");
    EXPECT_FALSE(present(target(c.name) / ".git"));
    EXPECT_FALSE(present(target(c.name) / ".gitignore"));
    EXPECT_FALSE(present(target(c.name) / ".gitea"));
    EXPECT_TRUE(fs::is_directory(history_of(target(c.name))));
    // The projects-changed payload is itself the list, so its last id must also be the new
    // project.
    const auto lists = world.host().events_named(std::string(kProjectsChanged));
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(json::parse(lists.back().payload).back()["id"], expected.id);
    // Activity events of tipo "proyecto_anadido" are read from the database queue; a success has
    // ok true and an empty error and versionTrabajo.
    const auto events = added_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back()["proyecto"], expected.id);
    EXPECT_EQ(events.back()["ok"], true);
    EXPECT_EQ(events.back()["error"], "");
    EXPECT_EQ(events.back()["versionTrabajo"], "");
  }
  // One event per case, four in all, so no case queued a second event.
  EXPECT_EQ(added_events().size(), cases.size());
}

TEST_F(AddProjectTest, AFolderWithFilesAsksFirstAndIsLinkedWhenTheUserAgrees) {
  // A folder holding only a hidden file already counts as one with files.
  write_text(target() / ".oculto", "x");

  // Without reuse, the command refuses with the CARPETA_CON_ARCHIVOS prefix and the folder path,
  // and it refuses before changing anything: no activity event, no host event, no history folder,
  // and only the world's "ana/informe" stays stored.
  EXPECT_EQ(world.call_error("add_project", add_args()), "CARPETA_CON_ARCHIVOS:" + target().string());
  EXPECT_TRUE(added_events().empty());
  EXPECT_TRUE(world.host().events().empty());
  EXPECT_FALSE(present(history_of(target())));
  EXPECT_EQ(world.harness->stored_config().projects.size(), 1u);

  // The user's copy: one file changed, one missing.
  write_text(target() / "a.txt", "cambiado\n");
  // With reuse, the folder is linked, not overwritten: a.txt keeps the user's text and three
  // changes are counted, a.txt modified, b.txt deleted and .oculto untracked, matching the
  // porcelain output below.
  const json reply = world.call_ok("add_project", add_args("notas", true));

  EXPECT_EQ(reply.back()["id"], "ana/notas");
  EXPECT_EQ(reply.back()["status"]["changes"], 3);
  EXPECT_EQ(read_text(target() / "a.txt"), "cambiado\n");
  EXPECT_EQ(porcelain(target()), " M a.txt\n D b.txt\n?? .oculto\n");
  EXPECT_FALSE(present(target() / ".git"));
  // No folder named by kLinkFolderName with this process's id may remain beside the target after
  // linking.
  EXPECT_FALSE(present(parent() / fmt::format(kLinkFolderName, ::getpid())));
  ASSERT_EQ(added_events().size(), 1u);
  EXPECT_EQ(added_events()[0]["ok"], true);
}

// The duplicate check comes before the session is loaded: with the token gone, re-adding
// "ana/informe" still reports kAlreadyInList, while a new project reports kNoSavedSession.
TEST_F(AddProjectTest, ADuplicateFailsBeforeTheSessionAndIsRecorded) {
  forget_token(world);

  EXPECT_EQ(world.call_error("add_project", {{"fullName", "ana/informe"}, {"owner", "ana"}, {"repo", "informe"},
                                             {"cloneUrl", world.project.cloneUrl}, {"parent", parent().string()},
                                             {"reuse", false}}),
            kAlreadyInList);
  EXPECT_EQ(world.call_error("add_project", add_args()), kNoSavedSession);

  // Both failures are queued as activity events with ok false, in call order.
  const auto events = added_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[0]["error"], kAlreadyInList);
  EXPECT_EQ(events[1]["error"], kNoSavedSession);
  EXPECT_FALSE(present(target()));
}

TEST_F(AddProjectTest, ASoundHistoryFolderIsRegisteredAsItIsWithoutDownloading) {
  // The first add leaves a history folder; the project is then dropped only from the list in
  // memory.
  world.call_ok("add_project", add_args());
  forget_project("ana/notas");
  write_text(target() / "a.txt", "trabajo sin subir\n");
  GitCallLog log;

  // Although reuse is off and the folder has files, the existing history is registered: the call
  // log must show no clone, and the unpushed edit survives as one change.
  const json reply = world.call_ok("add_project", add_args());

  for (const auto& command : log.commands()) EXPECT_NE(command.front(), "clone");
  EXPECT_EQ(reply.back()["id"], "ana/notas");
  EXPECT_EQ(reply.back()["status"]["changes"], 1);
  EXPECT_EQ(read_text(target() / "a.txt"), "trabajo sin subir\n");
}

// Every dialog is opened with kFolderDialogTitle, and a cancelled dialog comes back as JSON null.
TEST_F(AddProjectTest, PickFolderAsksWithItsTitleAndCancellingGivesNull) {
  world.host().answer_dialogs_with("/home/ana/Proyectos");
  EXPECT_EQ(world.call_ok("pick_folder"), "/home/ana/Proyectos");
  world.host().answer_dialogs_with(std::nullopt);
  EXPECT_EQ(world.call_ok("pick_folder"), nullptr);
  EXPECT_EQ(world.host().dialog_titles(),
            (std::vector<std::string>{std::string(kFolderDialogTitle), std::string(kFolderDialogTitle)}));
}

TEST_F(AddProjectTest, ListRemoteReposSendsTheTrimmedQueryAndReadsTheRepositories) {
  struct Case {
    std::string query;
    std::string sent;
  };
  // Spaces and tabs are trimmed and the rest is URL-encoded, so " informe anual/2024\t" is sent as
  // "informe%20anual%2F2024", and a blank query sends an empty q.
  for (const auto& c : std::vector<Case>{{"   ", "q="}, {"", "q="}, {" informe anual/2024\t", "q=informe%20anual%2F2024"}}) {
    world.gitea.clear_requests();
    world.call_ok("list_remote_repos", {{"query", c.query}});
    const auto requests = world.gitea.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/api/v1/repos/search");
    // Exactly one search request is made per call, always with limit 50 and alphabetical ascending
    // order.
    EXPECT_EQ(requests[0].query, c.sent + "&limit=50&sort=alpha&order=asc");
  }
  // The uppercase query finds only "ana/notas", with the server's snake_case keys renamed for the
  // page.
  const json found = world.call_ok("list_remote_repos", {{"query", "NOTAS"}});
  EXPECT_EQ(found.dump(), json::array({{{"fullName", "ana/notas"}, {"name", "notas"}, {"owner", "ana"},
                                        {"cloneUrl", world.gitea.clone_url("ana", "notas")}, {"description", ""}}})
                              .dump());
  // The keys in the page's order.
  EXPECT_EQ(world.call(std::string("list_remote_repos"), {{"query", "notas"}})->value().substr(0, 13), "[{\"fullName\":");
}

TEST_F(AddProjectTest, ListRemoteReposToleratesOddAnswers) {
  // A misshapen answer: a non-string description, an element with only an owner, and a bare
  // number.
  world.gitea.on("GET", "/repos/search", [](const quenvar::testing::ApiRequest&, httplib::Response& res) {
    quenvar::testing::reply_json(res, 200, {{"ok", true},
                                            {"data", json::array({{{"full_name", "x/y"}, {"name", "y"}, {"clone_url", "c"},
                                                                   {"description", 5}},
                                                                  {{"owner", "nadie"}},
                                                                  7})}});
  });
  const json empty = {{"fullName", ""}, {"name", ""}, {"owner", ""}, {"cloneUrl", ""}, {"description", ""}};
  json first = empty;
  first["fullName"] = "x/y";
  first["name"] = "y";
  first["cloneUrl"] = "c";
  // Each element still yields one entry: a missing or non-string field becomes "", and a
  // non-object element gives an all-empty entry.
  EXPECT_EQ(world.call_ok("list_remote_repos", {{"query", ""}}), json::array({first, empty, empty}));

  world.gitea.on("GET", "/repos/search", [](const quenvar::testing::ApiRequest&, httplib::Response& res) {
    // When data is an object instead of an array, the result is an empty list, not an error.
    quenvar::testing::reply_json(res, 200, {{"ok", true}, {"data", {{"full_name", "x/y"}}}});
  });
  EXPECT_EQ(world.call_ok("list_remote_repos", {{"query", ""}}), json::array());

  forget_token(world);
  // Without a saved token the search fails with kNoSavedSession.
  EXPECT_EQ(world.call_error("list_remote_repos", {{"query", ""}}), kNoSavedSession);
}

}  // namespace
}  // namespace quenvar::commands::testing
