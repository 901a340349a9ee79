// Adding a project when what the page sends or what the disk holds cannot
// be trusted: addresses of other hosts or transports, names that leave the
// parent folder, a download stopped half-way, a folder of another
// repository, and two adds of the same project at once.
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

TEST_F(AddProjectSafety, AddressesNamesAndFoldersFromThePageAreRefusedAndRecorded) {
  const std::string base = world.gitea.base_url();
  struct Case {
    std::string field;
    std::string value;
    std::string_view error;
  };
  const std::vector<Case> cases = {
      {"cloneUrl", "--upload-pack=touch " + (place.path() / "hecho").string(), kAddressNotOnServer},
      {"cloneUrl", "file://" + world.gitea.repo_path("ana", "notas").string(), kAddressNotOnServer},
      {"cloneUrl", world.gitea.repo_path("ana", "notas").string(), kAddressNotOnServer},
      {"cloneUrl", "ext::sh -c touch% " + (place.path() / "hecho").string(), kAddressNotOnServer},
      {"cloneUrl", "http://localhost:" + std::to_string(world.gitea.port()) + "/ana/notas.git", kAddressNotOnServer},
      {"cloneUrl", quenvar::testing::closed_port_url(), kAddressNotOnServer},
      {"cloneUrl", "https://127.0.0.1:" + std::to_string(world.gitea.port()) + "/ana/notas.git", kAddressNotOnServer},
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

TEST_F(AddProjectSafety, AnUnsoundHistoryFolderIsWipedAndDownloadedAgain) {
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
       [this] {
         world.call_ok("add_project", add_args());
         forget_project("ana/notas");
         for (const auto& entry : fs::directory_iterator(target())) fs::remove_all(entry.path());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(target());
    fs::remove_all(history_of(target()));
    c.prepare();
    const std::string before = server_main();

    const json reply = world.call_ok("add_project", add_args());

    EXPECT_EQ(reply.back()["status"]["changes"], 0);
    EXPECT_EQ(read_text(target() / "b.txt"), "dos\n");
    EXPECT_EQ(porcelain(target()), "");
    world.gitea.clear_requests();
    world.call("save_and_push", {{"id", "ana/notas"}, {"message", "Nada"}});
    EXPECT_EQ(quenvar::testing::uploads_received(world.gitea), 0u);
    EXPECT_EQ(server_main(), before);
    forget_project("ana/notas");
  }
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
