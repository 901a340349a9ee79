// Adding a project when what the page sends or what the disk holds cannot
// be trusted: addresses of other hosts or transports, names that leave the
// parent folder, a download stopped half-way, a folder of another
// repository, and two adds of the same project at once.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "add_project_world.hpp"

namespace quenvar::commands::testing {
namespace {

class AddProjectSafety : public AddProjectTest {};

// --- What the page sends is checked before it reaches git or the disk. ---

TEST(CloneAddressTest, OnlyAddressesOfTheSignedInServer) {
  struct Case {
    std::string clone;
    std::string server;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:3000/ana/notas.git", "http://127.0.0.1:3000", true},
      {"HTTP://Gitea.Example.org/ana/notas.git", "http://gitea.example.org/", true},
      {"https://gitea.example.org:443/ana/notas.git", "https://gitea.example.org", true},
      {"https://gitea.example.org/gitea/ana/notas.git", "https://gitea.example.org/gitea/", true},
      {"https://[::1]:8443/ana/notas.git", "https://[::1]:8443", true},
      {"https://gitea.example.org/otra/notas.git", "https://gitea.example.org/gitea", false},
      {"https://gitea.example.org/gitea", "https://gitea.example.org/gitea", false},
      {"https://gitea.example.org/gitea/../otra/x.git", "https://gitea.example.org/gitea", false},
      {"https://gitea.example.org/gitea/%2e%2e/otra/x.git", "https://gitea.example.org/gitea", false},
      {"https://gitea.example.org/gitea/%2E%2e/otra/x.git", "https://gitea.example.org/gitea", false},
      {"https://gitea.example.org/gitea/.%2E/otra/x.git", "https://gitea.example.org/gitea", false},
      {"https://gitea.example.org/gitea/ana/%2e/x.git", "https://gitea.example.org/gitea", false},
      {"https://gitea.example.org/gitea/ana/%2enotas.git", "https://gitea.example.org/gitea", true},
      {"http://gitea.example.org/ana/notas.git", "https://gitea.example.org", false},
      {"https://gitea.example.org:8443/ana/notas.git", "https://gitea.example.org", false},
      {"https://otro.example.org/ana/notas.git", "https://gitea.example.org", false},
      {"https://gitea.example.org.otro.net/ana/notas.git", "https://gitea.example.org", false},
      {"https://ana:clave@gitea.example.org/ana/notas.git", "https://gitea.example.org", false},
      {"https://gitea.example.org/ana/notas.git?x=1", "https://gitea.example.org", false},
      {"https://gitea.example.org/ana/no tas.git", "https://gitea.example.org", false},
      {"https://gitea.example.org/ana/notas.git\n", "https://gitea.example.org", false},
      {"--upload-pack=touch /tmp/x", "https://gitea.example.org", false},
      {"file:///srv/git/ana/notas.git", "https://gitea.example.org", false},
      {"ext::sh -c touch% /tmp/x", "https://gitea.example.org", false},
      {"/srv/git/ana/notas.git", "https://gitea.example.org", false},
      {"gitea.example.org:ana/notas.git", "https://gitea.example.org", false},
      {"https://gitea.example.org:0/ana/notas.git", "https://gitea.example.org", false},
      {"", "https://gitea.example.org", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clone_url_on_server(c.clone, c.server), c.accepted) << c.clone << " / " << c.server;
  }
}

TEST(ProjectCloneAddressTest, TheSignedInServerOwnerAndName) {
  struct Case {
    std::string server, owner, repo;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:3000", "ana", "notas", "http://127.0.0.1:3000/ana/notas.git"},
      {" https://gitea.example.org/ ", "ana", "notas", "https://gitea.example.org/ana/notas.git"},
      {"https://gitea.example.org/gitea", "ana", "notas", "https://gitea.example.org/gitea/ana/notas.git"},
      {"https://gitea.example.org/gitea/", "Equipo-1", "mis_notas.v2", "https://gitea.example.org/gitea/Equipo-1/mis_notas.v2.git"},
      {"https://[::1]:8443", "ana", "notas", "https://[::1]:8443/ana/notas.git"},
      // Whatever a name holds stays inside its own segment.
      {"https://gitea.example.org", "ana", "no tas?x#y", "https://gitea.example.org/ana/no%20tas%3Fx%23y.git"},
      {"https://gitea.example.org", "a/b", "c", "https://gitea.example.org/a%2Fb/c.git"},
      {"https://gitea.example.org", "%2e%2e", "x", "https://gitea.example.org/%252e%252e/x.git"},
      {"https://gitea.example.org", "ana", "..", std::nullopt},
      {"https://gitea.example.org", ".", "notas", std::nullopt},
      {"https://gitea.example.org", "", "notas", std::nullopt},
      {"https://gitea.example.org", "ana", "", std::nullopt},
      {"https://gitea.example.org", "ana", std::string("no\0tas", 6), std::nullopt},
      {"https://ana:clave@gitea.example.org", "ana", "notas", std::nullopt},
      {"https://gitea.example.org/?x=1", "ana", "notas", std::nullopt},
      {"https://gitea.example.org/a/%2e%2e", "ana", "notas", std::nullopt},
      {"ftp://gitea.example.org", "ana", "notas", std::nullopt},
      {"gitea.example.org", "ana", "notas", std::nullopt},
      {"", "ana", "notas", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(project_clone_address(c.server, c.owner, c.repo), c.address) << c.server << " " << c.owner << " " << c.repo;
  }
}

// Behind a reverse proxy the server names its repositories under its own
// root address, which the user cannot reach or signs in to by another one:
// the project is still added, from the address the user signed in with.
TEST_F(AddProjectSafety, AServerThatNamesItselfByAnotherAddressStillAddsProjects) {
  world.rest.set_root_url("https://gitea.interno.example:3000");
  const json repos = world.call_ok("list_remote_repos", {{"query", "notas"}});
  ASSERT_EQ(repos.size(), 1u);
  EXPECT_EQ(repos[0]["cloneUrl"], "https://gitea.interno.example:3000/ana/notas.git");

  const json reply = world.call_ok("add_project", {{"fullName", repos[0]["fullName"]}, {"owner", repos[0]["owner"]},
                                                   {"repo", repos[0]["name"]}, {"cloneUrl", repos[0]["cloneUrl"]},
                                                   {"parent", parent().string()}, {"reuse", false}});

  const std::string address = world.gitea.base_url() + "/ana/notas.git";
  EXPECT_EQ(reply.back()["id"], "ana/notas");
  EXPECT_EQ(reply.back()["cloneUrl"], address);
  EXPECT_EQ(reply.back()["status"]["changes"], 0);
  EXPECT_EQ(read_text(target() / "b.txt"), "dos\n");
  EXPECT_EQ(git::trim(world.fixture.git(target(), {"config", "--get", "remote.origin.url"})), address);
  EXPECT_EQ(world.harness->stored_config().projects.back().cloneUrl, address);
  EXPECT_TRUE(added_events().back()["ok"].get<bool>());
}

// Whatever clone address the page sends, none of it reaches git: the project
// comes from the signed-in server.
TEST_F(AddProjectSafety, TheCloneAddressFromThePageNeverReachesGit) {
  const std::vector<std::string> addresses = {
      "--upload-pack=touch " + (place.path() / "hecho").string(),
      "file://" + world.gitea.repo_path("ana", "notas").string(),
      world.gitea.repo_path("ana", "notas").string(),
      "ext::sh -c touch% " + (place.path() / "hecho").string(),
      "http://localhost:" + std::to_string(world.gitea.port()) + "/ana/notas.git",
      quenvar::testing::closed_port_url(),
      "https://127.0.0.1:" + std::to_string(world.gitea.port()) + "/ana/notas.git",
  };
  const std::string address = world.gitea.base_url() + "/ana/notas.git";
  for (const auto& page_address : addresses) {
    SCOPED_TRACE(page_address);
    forget_project("ana/notas");
    fs::remove_all(target());
    fs::remove_all(history_of(target()));
    json args = add_args();
    args["cloneUrl"] = page_address;
    GitCallLog log;
    const json reply = world.call_ok("add_project", args);
    EXPECT_EQ(reply.back()["cloneUrl"], address);
    EXPECT_EQ(read_text(target() / "a.txt"), "uno\n");
    for (const auto& command : log.commands()) {
      EXPECT_EQ(std::find(command.begin(), command.end(), page_address), command.end());
    }
    EXPECT_EQ(git::trim(world.fixture.git(target(), {"config", "--get", "remote.origin.url"})), address);
  }
  EXPECT_FALSE(present(place.path() / "hecho"));
}

TEST_F(AddProjectSafety, NamesAndFoldersFromThePageAreRefusedAndRecorded) {
  struct Case {
    std::string field;
    std::string value;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"fullName", "notas", kInvalidProjectName},
      {"fullName", "/notas", kInvalidProjectName},
      {"fullName", "ana/", kInvalidProjectName},
      {"fullName", "../notas", kInvalidProjectName},
      {"fullName", "ana/..", kInvalidProjectName},
      {"fullName", "ana/../otra", kInvalidProjectName},
      {"repo", "", kInvalidProjectName},
      {"repo", ".", kInvalidProjectName},
      {"repo", "..", kInvalidProjectName},
      {"repo", "../fuera", kInvalidProjectName},
      {"repo", (place.path() / "absoluta").string(), kInvalidProjectName},
      {"repo", std::string("no\0tas", 6), kInvalidProjectName},
      {"parent", "Proyectos", kInvalidTarget},
      {"parent", "", kInvalidTarget},
      {"parent", std::string("/tmp\0/x", 7), kInvalidTarget},
  };
  GitCallLog log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field + "=" + c.value);
    json args = add_args();
    args[c.field] = c.value;
    EXPECT_EQ(world.call_error("add_project", args), c.error);
    ASSERT_FALSE(added_events().empty());
    EXPECT_EQ(added_events().back()["error"], c.error);
  }
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(added_events().size(), cases.size());
  EXPECT_FALSE(present(parent()));
  EXPECT_FALSE(present(place.path() / "hecho"));
  EXPECT_FALSE(present(place.path() / "absoluta"));
  EXPECT_EQ(world.harness->stored_config().projects.size(), 1u);
}

// --- A half-made download is never taken for the project. ---

TEST_F(AddProjectSafety, AFailedDownloadLeavesNothingAndTheRetryUploadsNoDeletion) {
  for (const bool existed : {false, true}) {
    SCOPED_TRACE(existed ? "empty folder" : "missing folder");
    forget_project("ana/notas");
    fs::remove_all(target());
    fs::remove_all(history_of(target()));
    if (existed) fs::create_directories(target());
    {
      FailingCheckout failing;
      EXPECT_EQ(world.call_error("add_project", add_args()), "La operación no se pudo completar: fallo simulado");
    }
    EXPECT_FALSE(present(history_of(target())));
    EXPECT_EQ(present(target()), existed);
    if (existed) {
      EXPECT_TRUE(fs::is_empty(target()));
    }
    EXPECT_EQ(added_events().back()["error"], "La operación no se pudo completar: fallo simulado");

    const std::string before = server_main();
    const json reply = world.call_ok("add_project", add_args());
    EXPECT_EQ(reply.back()["status"]["changes"], 0);
    EXPECT_EQ(porcelain(target()), "");
    world.gitea.clear_requests();
    world.call("save_and_push", {{"id", "ana/notas"}, {"message", "Nada"}});
    EXPECT_EQ(quenvar::testing::uploads_received(world.gitea), 0u);
    EXPECT_EQ(server_main(), before);
  }
}

// The old copies of `history` kept beside it.
std::set<fs::path> old_copies(const fs::path& history) {
  std::set<fs::path> copies;
  for (const auto& entry : fs::directory_iterator(history.parent_path())) {
    if (entry.path().filename().string().starts_with(history.filename().string() + std::string(kOldHistoryCopy))) {
      copies.insert(entry.path());
    }
  }
  return copies;
}

TEST_F(AddProjectSafety, AnUnsoundHistoryFolderIsKeptAsideAndDownloadedAgain) {
  std::string unsaved;  // a commit made in the project and never uploaded
  struct Case {
    std::string name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"download stopped after clone", [this] { leave_half_download(target()); }},
      {"stopped, folder gone",
       [this] {
         leave_half_download(target());
         fs::remove_all(target());
       }},
      {"a project whose folder the user emptied",
       [&] {
         world.call_ok("add_project", add_args());
         forget_project("ana/notas");
         write_text(target() / "c.txt", "trabajo\n");
         world.fixture.git(target(), {"add", "c.txt"});
         world.fixture.git(target(), {"commit", "--quiet", "-m", "Trabajo sin subir"});
         unsaved = std::string(git::trim(world.fixture.git(target(), {"rev-parse", "HEAD"})));
         for (const auto& entry : fs::directory_iterator(target())) fs::remove_all(entry.path());
       }},
  };
  const fs::path history = history_of(target());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target());
    fs::remove_all(history);
    c.prepare();
    const std::string before = server_main();
    const std::set<fs::path> kept_before = old_copies(history);

    const json reply = world.call_ok("add_project", add_args());

    // The old history is beside the new one, under a name that says what it is.
    const std::set<fs::path> kept = old_copies(history);
    ASSERT_EQ(kept.size(), kept_before.size() + 1);
    fs::path copy;
    for (const auto& path : kept) {
      if (!kept_before.contains(path)) copy = path;
    }
    EXPECT_TRUE(std::regex_match(copy.filename().string(),
                                 std::regex(history.filename().string() + R"(\.copia-antigua-\d{4}-\d{2}-\d{2}(-\d+)?)")))
        << copy;
    EXPECT_TRUE(fs::is_regular_file(copy / "HEAD"));
    EXPECT_EQ(reply.back()["notice"], fmt::format(kOldHistoryKept, copy.string()));
    EXPECT_EQ(reply.front().count("notice"), 0u);  // only on the project just added
    ASSERT_FALSE(world.host().events_named(std::string(kProjectsChanged)).empty());
    EXPECT_EQ(world.host().events_named(std::string(kProjectsChanged)).back().payload.find("notice"), std::string::npos);

    EXPECT_EQ(reply.back()["status"]["changes"], 0);
    EXPECT_EQ(read_text(target() / "b.txt"), "dos\n");
    EXPECT_EQ(porcelain(target()), "");
    world.gitea.clear_requests();
    world.call("save_and_push", {{"id", "ana/notas"}, {"message", "Nada"}});
    EXPECT_EQ(quenvar::testing::uploads_received(world.gitea), 0u);
    EXPECT_EQ(server_main(), before);
    forget_project("ana/notas");
  }
  // The commit never uploaded is still in its old history.
  ASSERT_FALSE(unsaved.empty());
  const auto copies = old_copies(history);
  EXPECT_TRUE(std::any_of(copies.begin(), copies.end(), [&](const fs::path& copy) {
    return quenvar::testing::run_process({"git", "--git-dir=" + copy.string(), "cat-file", "-e", unsaved + "^{commit}"})
               .code == 0;
  }));
}

TEST_F(AddProjectSafety, AFailedDownloadAfterKeepingTheOldHistoryAsideSaysWhereItIs) {
  const fs::path history = history_of(target());
  leave_half_download(target());
  {
    FailingCheckout failing;
    const std::string error = world.call_error("add_project", add_args());
    const auto kept = old_copies(history);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(fs::is_regular_file(*kept.begin() / "HEAD"));
    EXPECT_EQ(error, "La operación no se pudo completar: fallo simulado " +
                         fmt::format(kOldHistoryKept, kept.begin()->string()));
    EXPECT_EQ(added_events().back()["error"], error);
  }
  EXPECT_FALSE(present(history));
  EXPECT_EQ(old_copies(history).size(), 1u);
}

TEST(OldHistoryCopyTest, TheDateThenACounterWhileTaken) {
  TempDir root;
  const fs::path history = root.path() / "notas-1a2b3c4d";
  const auto named = [&](const std::string& name) { return root.path() / name; };
  EXPECT_EQ(old_history_copy_path(history, "2026-12-14"), named("notas-1a2b3c4d.copia-antigua-2026-12-14"));
  write_text(named("notas-1a2b3c4d.copia-antigua-2026-12-14"), "");
  EXPECT_EQ(old_history_copy_path(history, "2026-12-14"), named("notas-1a2b3c4d.copia-antigua-2026-12-14-2"));
  fs::create_directories(named("notas-1a2b3c4d.copia-antigua-2026-12-14-2"));
  fs::create_symlink("ninguna", named("notas-1a2b3c4d.copia-antigua-2026-12-14-3"));  // a dangling link is taken too
  EXPECT_EQ(old_history_copy_path(history, "2026-12-14"), named("notas-1a2b3c4d.copia-antigua-2026-12-14-4"));
  EXPECT_EQ(old_history_copy_path(history, "2026-12-15"), named("notas-1a2b3c4d.copia-antigua-2026-12-15"));
}

// --- A folder that belongs to another repository is not taken over. ---

TEST_F(AddProjectSafety, AFolderOfAnotherRepositoryIsRefused) {
  // Its own .git, a clone of ana/informe.
  world.fixture.clone_as_project(target(), quenvar::testing::GitFixture::Layout::PlainGit);
  EXPECT_EQ(world.call_error("add_project", add_args("notas", true)), kFolderOfOtherProject);
  EXPECT_TRUE(fs::is_directory(target() / ".git"));
  EXPECT_FALSE(present(history_of(target())));

  // The world's project folder, whose history folder belongs to ana/informe.
  const fs::path informe = world.fixture.project();
  json args = add_args("notas", true, informe.parent_path());
  args["repo"] = informe.filename().string();
  const std::string head = world.fixture.project_head();
  EXPECT_EQ(world.call_error("add_project", args), kFolderOfOtherProject);
  EXPECT_EQ(world.fixture.project_head(), head);

  EXPECT_EQ(world.harness->stored_config().projects.size(), 1u);
  ASSERT_EQ(added_events().size(), 2u);
  EXPECT_EQ(added_events()[1]["error"], kFolderOfOtherProject);
}

TEST_F(AddProjectSafety, AWorkingCopyOfTheSameRepositoryIsRegisteredWhateverTheSpelling) {
  fs::create_directories(parent());
  world.fixture.git(parent(), {"clone", "--quiet", world.gitea.clone_url("ana", "notas"), target().string()});
  world.fixture.git(target(), {"remote", "set-url", "origin", world.gitea.base_url() + "/ANA/notas/"});

  const json reply = world.call_ok("add_project", add_args());

  EXPECT_EQ(reply.back()["id"], "ana/notas");
  EXPECT_EQ(world.harness->stored_config().projects.back().id, "ana/notas");
}

// --- Two adds of the same project at once. ---

TEST_F(AddProjectSafety, TwoAddsOfTheSameProjectAtOnceAppendItOnce) {
  leave_half_download(target());
  write_text(target() / "a.txt", "uno\n");
  write_text(target() / "b.txt", "dos\n");
  GitCallLog log;
  const auto soundness_checks = [&] {
    const auto commands = log.commands();
    return std::count_if(commands.begin(), commands.end(), [](const auto& command) {
      return command.front() == "rev-parse" && std::find(command.begin(), command.end(), "--verify") != command.end();
    });
  };
  std::future<CommandResult> first;
  std::future<CommandResult> second;
  {
    // Both pass the first duplicate check and wait for the git lock.
    GitLock::Guard guard(world.app().state().git_lock);
    first = std::async(std::launch::async, [&] { return *world.call("add_project", add_args("notas", true)); });
    second = std::async(std::launch::async, [&] { return *world.call("add_project", add_args("notas", true)); });
    ASSERT_TRUE(wait_until([&] { return soundness_checks() >= 2; }));
  }
  const CommandResult a = first.get();
  const CommandResult b = second.get();

  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ(a.has_value() ? b.error() : a.error(), kAlreadyInList);
  const auto projects = world.harness->stored_config().projects;
  EXPECT_EQ(std::count_if(projects.begin(), projects.end(), [](const auto& p) { return p.id == "ana/notas"; }), 1);
  EXPECT_EQ(porcelain(target()), "");
  ASSERT_EQ(added_events().size(), 2u);
}

}  // namespace
}  // namespace quenvar::commands::testing
