// The NUL character never reaches the stored configuration: a path or an
// address holding it would reach the system cut short, naming another folder
// or server. The older file's import refuses it (and is tried again at the
// next start); the store refuses to save it.

#include <gtest/gtest.h>

#include "store/config.hpp"
#include "store/database.hpp"
#include "store/old_config.hpp"
#include "store_fixtures.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::store {
namespace {

namespace fs = std::filesystem;
using quenvar::testing::IsolatedHome;
using quenvar::testing::read_text;
using quenvar::testing::write_text;
using namespace quenvar::store::testing;
using namespace std::string_literals;

// One well-formed project object, reused when the legacy file is mended.
const std::string kProject =
    R"({"id": "a/b", "name": "B", "owner": "a", "repo": "b", "cloneUrl": "https://g/a/b.git", "path": "/home/ana/B"})";

// IsolatedHome points the data folders at a temporary home. old_ is the legacy config.json, and
// db_ comes from database_path.
class NulInOldConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = database_path();
    ASSERT_TRUE(path);
    db_ = *path;
  }
  IsolatedHome home_;
  fs::path old_ = home_.appdata() / "es.brisolde.quenvar" / "config.json";
  fs::path db_;
};

TEST_F(NulInOldConfig, IsRefusedWithItsPlaceAndTriedAgainAtTheNextStart) {
  struct Case {
    std::string file;
    std::string message;  // after "config.json no válido: "
  };
  const Case cases[] = {
      {R"({"projects": [{"id": "a/b", "name": "B", "owner": "a", "repo": "b", "cloneUrl": "u", "path": "/home/ana/B\u0000/etc"}]})",
       "un texto contiene el carácter nulo (\\u0000), que no se admite en la línea 1, columna 106"},
      {R"({"server": {"url": "https://g\u0000.otro", "username": "ana"}})",
       "un texto contiene el carácter nulo (\\u0000), que no se admite en la línea 1, columna 30"},
      {"{\"server\": {\"url\": \"https://g\0\", \"username\": \"ana\"}}"s,
       "un texto contiene el carácter nulo (\\u0000), que no se admite en la línea 1, columna 30"},
      {"{\"server\": null}\0"s, "carácter nulo inesperado en la línea 1, columna 17"},
  };
  for (const auto& c : cases) {
    // Removing the database file makes each load attempt the import again.
    fs::remove(db_);
    write_text(old_, c.file);
    ::testing::internal::CaptureStderr();
    const Config loaded = load_config(db_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "No se pudo leer la configuración (" + db_.string() + "): config.json no válido: " + c.message + "\n");
    EXPECT_EQ(loaded, Config{});
    EXPECT_EQ(count(db_, "proyectos"), 0);
    EXPECT_EQ(count(db_, "servidor"), 0);
    EXPECT_EQ(read_text(old_), c.file) << "the file keeps its name";
  }

  // Mended, the file is imported at the next load.
  write_text(old_, R"({"projects": [)" + kProject + "]}");
  ::testing::internal::CaptureStderr();
  const Config loaded = load_config(db_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(loaded.projects.size(), 1u);
  EXPECT_EQ(loaded.projects[0].path, "/home/ana/B");
  EXPECT_FALSE(fs::exists(old_));
}

TEST(NulInStore, ASaveWithNulInAnyTextIsRefusedAndLeavesTheRowsAsTheyWere) {
  IsolatedHome home;
  const fs::path db = home.root() / "quenvar.db";
  Config stored;
  stored.server = Server{"https://g", "ana", "Ana", "ana@g"};
  stored.projects = {Project{"a/b", "B", "a", "b", "https://g/a/b.git", "/home/ana/B"}};
  ASSERT_TRUE(save_config(db, stored));

  struct Case {
    // A captureless lambda converts to this function pointer, so each case plants its NUL in a
    // copy of the stored Config.
    void (*plant)(Config&);
    std::string message;  // after "No se pudo guardar la configuración: "
  };
  const Case cases[] = {
      {[](Config& c) { c.projects[0].path = "/home/ana/B\0/etc"s; }, "la carpeta de un proyecto contiene el carácter nulo"},
      {[](Config& c) { c.projects[0].cloneUrl = "https://g\0.otro/a/b.git"s; },
       "la dirección de un proyecto contiene el carácter nulo"},
      {[](Config& c) { c.server->url = "https://g\0.otro"s; }, "la dirección del servidor contiene el carácter nulo"},
      {[](Config& c) { c.projects[0].name = "\0"s; }, "el nombre de un proyecto contiene el carácter nulo"},
      {[](Config& c) { c.server->username = "a\0"s; }, "el usuario de la cuenta contiene el carácter nulo"},
  };
  for (const auto& c : cases) {
    Config changed = stored;
    c.plant(changed);
    const auto saved = save_config(db, changed);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "No se pudo guardar la configuración: " + c.message);
    // unstorable_config_text gives the same message without touching the file, and
    // write_config_rows gives it on its own connection.
    EXPECT_EQ(unstorable_config_text(changed), c.message);
    auto connection = open_database(db);
    ASSERT_TRUE(connection);
    EXPECT_EQ(write_config_rows(*connection, changed).error(), c.message);
    // After each refused save the file still loads as the stored Config.
    EXPECT_EQ(load_config(db), stored);
  }
  // A Config with no NUL in any text has nothing unstorable.
  EXPECT_EQ(unstorable_config_text(stored), std::nullopt);
}

}  // namespace
}  // namespace quenvar::store
