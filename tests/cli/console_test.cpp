// The start-up sequence: what happens before a command runs, and the one
// place where errors are printed.

#include "cli/console.hpp"
#include "git/history_move.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "git/data_dirs.hpp"
#include "store/database.hpp"
#include "support/env_guard.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;
using testing::memory_services;
using testing::run_in_process;
using testing::run_quenvar;
using testing::save_stored_config;
using testing::test_server;

constexpr std::string_view kServerUrl = "http://127.0.0.1:9";  // nothing is asked of it here

// The sign-in error exactly as the console writes it, line end included. Several tests match it
// against the whole of stderr or against its tail.
const std::string kSignInError = "Error: No has iniciado sesión. Abre Quenvar (quenvar abrir) y conéctate.\n";

TEST(StartUp, NobodySignedInIsOneErrorLineAndExitOne) {
  // IsolatedHome gives a home with no stored account, so every run here is signed out.
  quenvar::testing::IsolatedHome home;
  // A known word, an unknown one: the sign-in error comes first for both.
  for (const std::string word : {"estado", "subirr", "lista"}) {
    const auto run = run_quenvar({word});
    EXPECT_EQ(run.code, 1) << word;
    EXPECT_EQ(run.out, "") << word;
    EXPECT_EQ(run.err, kSignInError) << word;
  }
}

TEST(StartUp, UnreadableDatabaseReadsAsSignedOut) {
  quenvar::testing::IsolatedHome home;
  const auto path = store::database_path();
  ASSERT_TRUE(path);
  fs::create_directories(path->parent_path());
  std::ofstream(*path) << "esto no es una base de datos, pero ocupa más de cien bytes para que SQLite lo lea y lo "
                          "rechace como archivo que no es una base de datos";
  // A file that cannot be read as the database counts as no account at all, and the command still
  // stops with the single sign-in error.
  const auto run = run_quenvar({"proyectos"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  // The store's own line about the unreadable file comes first, then the one error.
  EXPECT_TRUE(run.err.starts_with("No se pudo leer la configuración (")) << run.err;
  EXPECT_TRUE(run.err.ends_with(kSignInError)) << run.err;
}

// SignedIn stores an account for the test server but leaves the token to each test. Commands are
// handed a memory credential store instead of the system one.
class SignedIn : public ::testing::Test {
 protected:
  void SetUp() override {
    store::Config config;
    config.server = test_server(std::string(kServerUrl));
    save_stored_config(config);
  }
  quenvar::testing::IsolatedHome home_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();

  void save_token(const std::string& token) {
    // Entries are keyed under "Quenvar" by the account name, '@' and the server address.
    // TokenOfAnotherAccountIsNotTaken relies on both halves having to match.
    ASSERT_TRUE(store_->write("Quenvar", "ana@" + std::string(kServerUrl), token));
  }
};

TEST_F(SignedIn, MissingTokenAsksToSignInAgain) {
  const auto run = run_in_process({"proyectos"}, memory_services(store_));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: No hay una sesión guardada. Vuelve a conectarte.\n");
}

TEST_F(SignedIn, TokenOfAnotherAccountIsNotTaken) {
  // One entry has the wrong account and the other the wrong server, so neither may be used.
  ASSERT_TRUE(store_->write("Quenvar", "bea@" + std::string(kServerUrl), "tok-bea"));
  ASSERT_TRUE(store_->write("Quenvar", "ana@http://otro", "tok-otro"));
  const auto run = run_in_process({"proyectos"}, memory_services(store_));
  EXPECT_EQ(run.err, "Error: No hay una sesión guardada. Vuelve a conectarte.\n");
}

TEST_F(SignedIn, UnreachableStoreSaysSoWithItsTextMadeSafe) {
  // The store's failure text carries colour escapes; the error line must show its words without
  // them.
  store_->fail_with("\x1b[31mno hay servicio\x1b[0m");
  const auto run = run_in_process({"proyectos"}, memory_services(store_));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: No se pudo acceder al almacén de credenciales: no hay servicio\n");
}

TEST_F(SignedIn, UnknownWordsNameTheWordInLowerCase) {
  save_token("tok-ana");
  for (const auto& [typed, shown] : std::vector<std::pair<std::string, std::string>>{
           {"subirr", "subirr"}, {"Revisión", "revisión"}, {"SUB", "sub"}}) {
    const auto run = run_in_process({typed}, memory_services(store_));
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: No conozco la orden «" + shown + "». Escribe «quenvar ayuda» para ver todas.\n");
  }
}

TEST_F(SignedIn, ProjectListWithoutProjectsIsNoError) {
  save_token("tok-ana");
  // lista is an alias and LISTA is lower-cased first, so all three words reach the project list.
  for (const std::string word : {"proyectos", "lista", "LISTA"}) {
    const auto run = run_in_process({word}, memory_services(store_));
    EXPECT_EQ(run.code, 0) << word;
    EXPECT_EQ(run.out, "No tienes proyectos. Añádelos desde la ventana de Quenvar (quenvar abrir).\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST_F(SignedIn, SpecialWordsNeverReachTheStore) {
  // The store fails on any use, so a successful run proves --version is answered before
  // credentials are read.
  store_->fail_with("no debería preguntarse");
  const auto run = run_in_process({"--version"}, memory_services(store_));
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Quenvar 1.0.12\n");
}

// ---------------------------------------------------------------------------
// The older history root is moved on the first command that is not a special word.

class HistoryMove : public ::testing::Test {
 protected:
  // The older history root under the local app data folder. The exact folder names are part of
  // what these tests check.
  fs::path old_root() const { return home_.localappdata() / "es.brisolde.quenvar" / "historial"; }
  fs::path new_root() const { return *git::history_root(); }
  void make_old_root() const {
    fs::create_directories(old_root() / "web-0a1b2c3d");
    // The HEAD file is the marker each test looks for to see where the history ended up.
    std::ofstream(old_root() / "web-0a1b2c3d" / "HEAD") << "ref: refs/heads/main\n";
  }
  quenvar::testing::IsolatedHome home_;
};

TEST_F(HistoryMove, SpecialWordsLeaveItAlone) {
  make_old_root();
  EXPECT_EQ(run_quenvar({"ayuda"}).code, 0);
  EXPECT_TRUE(fs::exists(old_root() / "web-0a1b2c3d" / "HEAD"));
  EXPECT_FALSE(fs::exists(new_root()));
}

TEST_F(HistoryMove, FirstCommandMovesItOnce) {
  make_old_root();
  // The run is signed out, yet the root still moves: the move happens before the sign-in check.
  // The last line fixes the new root's path.
  const auto run = run_quenvar({"estado"});
  EXPECT_EQ(run.err, kSignInError);  // nothing said about the move
  EXPECT_TRUE(fs::exists(new_root() / "web-0a1b2c3d" / "HEAD"));
  EXPECT_FALSE(fs::exists(old_root()));
  EXPECT_EQ(new_root(), home_.localappdata() / "Brisolde" / "Quenvar" / "historial");
}

TEST_F(HistoryMove, AnExistingNewRootIsKept) {
  make_old_root();
  // When the new root already exists, the old one stays where it is, nothing is copied across, and
  // no message is written.
  fs::create_directories(new_root() / "otro-00000000");
  std::ostringstream err;
  git::move_old_history_root(err);
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(fs::exists(old_root() / "web-0a1b2c3d" / "HEAD"));
  EXPECT_TRUE(fs::exists(new_root() / "otro-00000000"));
  EXPECT_FALSE(fs::exists(new_root() / "web-0a1b2c3d"));
}

TEST_F(HistoryMove, NothingToMoveIsSilent) {
  std::ostringstream err;
  git::move_old_history_root(err);
  EXPECT_EQ(err.str(), "");
  // With no old root, nothing is created at the new location either.
  EXPECT_FALSE(fs::exists(new_root()));
}

TEST_F(HistoryMove, AFailedMoveIsReportedAndTheCommandGoesOn) {
  make_old_root();
  // The maker folder is a file: the new root cannot be made.
  std::ofstream(home_.localappdata() / "Brisolde") << "";
  const auto run = run_quenvar({"estado"});
  EXPECT_EQ(run.code, 1);
  const std::string expected_start = "No se pudieron mover los historiales a " + new_root().string() + ": ";
  EXPECT_TRUE(run.err.starts_with(expected_start)) << run.err;
  EXPECT_TRUE(run.err.ends_with("\n" + kSignInError)) << run.err;
  EXPECT_TRUE(fs::exists(old_root() / "web-0a1b2c3d" / "HEAD"));
}

}  // namespace
}  // namespace quenvar::cli
