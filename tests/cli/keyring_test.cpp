// The built program signed in as the windowed program leaves it: the account
// in the database, the token in the real Secret Service, the project cloned
// from the fake Gitea. Run by keyring.console under dbus-run-session with an
// unlocked gnome-keyring, which sets QUENVAR_TEST_SECRET_SERVICE.

#include <cstdlib>

#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "gitea/session.hpp"
#include "platform/credentials.hpp"
#include "support/env_guard.hpp"
#include "support/fake_gitea.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;
using testing::run_quenvar;

// The token is long and distinctive, so TheTokenIsOnNoCommandLine can search every git argument
// for it without false matches.
constexpr const char* kToken = "tok-ana-0123456789";

class ConsoleKeyringTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the variable set by the keyring session the system credential store is not usable,
    // so every test in this fixture skips.
    if (std::getenv("QUENVAR_TEST_SECRET_SERVICE") == nullptr) {
      GTEST_SKIP() << "needs the keyring session of keyring.console";
    }
    gitea_ = std::make_unique<quenvar::testing::FakeGitea>();
    gitea_->add_user("ana", kToken, "Ana Pérez", "ana@example.org");
    const fs::path bare = gitea_->create_repo("ana", "web");
    // The bare repository gets a commit on main before it is cloned, so the project starts with
    // content.
    seed(bare);

    // The same identity is used later to compute the expected status summary with the same
    // credentials the program uses.
    identity_ = git::git_identity("ana", "Ana Pérez", "ana@example.org", kToken, gitea_->base_url());
    project_path_ = home_.root() / "Proyectos" / "web";
    fs::create_directories(project_path_.parent_path());
    auto cloned = git::git_run(identity_, project_path_.parent_path(),
                               {"clone", "--quiet", gitea_->clone_url("ana", "web"), project_path_.string()});
    ASSERT_TRUE(cloned) << cloned.error();

    store::Config config;
    config.server = store::Server{gitea_->base_url(), "ana", "Ana Pérez", "ana@example.org"};
    config.projects.push_back(
        store::Project{"ana/web", "web", "ana", "web", gitea_->clone_url("ana", "web"), project_path_.string()});
    testing::save_stored_config(config);
    // The token is saved the same way the program looks it up: in the system store, keyed by
    // server address and account.
    auto saved = gitea::save_token_in_credential_store(platform::system_credential_store(), gitea_->base_url(), "ana",
                                                       kToken);
    ASSERT_TRUE(saved) << saved.error();
  }

  void TearDown() override {
    if (gitea_) {
      // Removes the stored entry so the real keyring keeps nothing between tests; gitea_ is null
      // when SetUp skipped, and then nothing was stored.
      auto entry = gitea::credential_entry(platform::system_credential_store(), gitea_->base_url(), "ana");
      if (entry) (void)entry->remove();
    }
  }

  // One commit on main, pushed straight into the bare repository.
  void seed(const fs::path& bare) const {
    // The seed repository is built outside the project, with the commit author given on the
    // command line, so no global git identity is needed.
    const fs::path seed = home_.root() / "seed";
    fs::create_directories(seed);
    quenvar::testing::ProcessOptions options;
    options.cwd = seed;
    // merge_stderr puts git's errors into run.out, which the assertion prints on failure.
    options.merge_stderr = true;
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"git", "init", "--quiet", "-b", "main"},
             {"sh", "-c", "echo hola > README.md"},
             {"git", "add", "README.md"},
             {"git", "-c", "user.name=Semilla", "-c", "user.email=semilla@example.org", "commit", "--quiet", "-m",
              "Inicio"},
             {"git", "push", "--quiet", bare.string(), "main"},
         }) {
      const auto run = quenvar::testing::run_process(args, options);
      ASSERT_EQ(run.code, 0) << run.out;
    }
  }

  quenvar::testing::IsolatedHome home_;
  std::unique_ptr<quenvar::testing::FakeGitea> gitea_;
  git::GitIdentity identity_;
  fs::path project_path_;
};

TEST_F(ConsoleKeyringTest, ProjectListOfAFreshProjectFetchesWithTheStoredToken) {
  gitea_->clear_requests();
  const auto run = run_quenvar({"proyectos"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The summary and path lines are indented 27 spaces so they line up under the state column.
  const std::string indent(27, ' ');
  const std::string summary = git::project_status(identity_, project_path_, false).summary;
  EXPECT_EQ(run.out, "Comprobando con el servidor…\n\n"
                     "  web                      Al día                     principal\n" +
                         indent + summary + "\n" + indent + project_path_.string() + "\n\n");

  // The fetch reached the server as the signed-in user: the token came from the keyring.
  bool fetched_as_ana = false;
  for (const auto& request : gitea_->requests()) {
    // A request for /info/refs made under the signed-in login shows that git fetched using the
    // token taken from the keyring.
    if (request.path.ends_with("/info/refs") && request.login == "ana") fetched_as_ana = true;
  }
  EXPECT_TRUE(fetched_as_ana);

  // The alias gives the same list, from any folder.
  quenvar::testing::ProcessOptions elsewhere;
  // Running from the root folder shows the list does not depend on the current folder.
  elsewhere.cwd = "/";
  EXPECT_EQ(run_quenvar({"LISTA"}, elsewhere).out, run.out);
}

TEST_F(ConsoleKeyringTest, UnknownWordOnceSignedIn) {
  const auto run = run_quenvar({"subirr"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: No conozco la orden «subirr». Escribe «quenvar ayuda» para ver todas.\n");
}

TEST_F(ConsoleKeyringTest, RemovedTokenAsksToSignInAgain) {
  auto entry = gitea::credential_entry(platform::system_credential_store(), gitea_->base_url(), "ana");
  ASSERT_TRUE(entry);
  // Removing the entry from the real store is enough to make the program ask the user to sign in
  // again.
  ASSERT_TRUE(entry->remove());
  const auto run = run_quenvar({"proyectos"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: No hay una sesión guardada. Vuelve a conectarte.\n");
}

TEST_F(ConsoleKeyringTest, TheTokenIsOnNoCommandLine) {
  // Every git the program starts is logged with its arguments.
  quenvar::testing::GitCallLog log;
  const auto run = run_quenvar({"proyectos"});
  EXPECT_EQ(run.code, 0) << run.err;
  // At least one git call must be logged; otherwise the check below would pass without having
  // looked at anything.
  ASSERT_GT(log.count(), 0u);
  for (const auto& command : log.commands()) {
    for (const auto& arg : command) EXPECT_EQ(arg.find(kToken), std::string::npos) << arg;
  }
}

}  // namespace
}  // namespace quenvar::cli
