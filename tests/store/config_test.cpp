/*
 * Tests the configuration store on an SQLite file. load_config reads the servidor, proyectos and
 * ajustes rows into a Config, and save_config writes a whole Config back. A save that fails part
 * way leaves every row as it was. A load that fails sets rows_unread, and both save_config and
 * write_config_rows refuse such a Config so unread rows are never erased. It also covers the
 * parsing of the stored refresh interval and the key order of Config's JSON form. rows, exec,
 * count, raw and elapsed_ms come from the store fixtures.
 */
#include "store/config.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "store/database.hpp"
#include "store_fixtures.hpp"
#include "support/env_guard.hpp"

namespace quenvar::store {
namespace {

namespace fs = std::filesystem;
using quenvar::testing::TempDir;
using namespace quenvar::store::testing;

// The id is owner and repo joined by a slash, and the clone URL is built from both. Without a
// folder, one under a fixed home path named after the repo is used.
Project project(const std::string& owner, const std::string& repo, const std::string& folder = "") {
  return Project{owner + "/" + repo, "Proyecto " + repo, owner, repo,
                 "https://git.example/" + owner + "/" + repo + ".git",
                 folder.empty() ? "/home/ana/" + repo : folder};
}

// The third project's folder holds spaces and non-ASCII letters, to check that text round-trips
// byte for byte.
Config sample_config() {
  Config config;
  config.server = Server{"https://git.example", "ana", "Ana Pérez", "ana@example.org"};
  config.projects = {project("equipo", "b"), project("equipo", "c"), project("ana", "a", "/home/ana/Documentos/Año 2024/Informe ñ")};
  config.refresh_minutes = 5;
  return config;
}

class ConfigRows : public ::testing::Test {
 protected:
  TempDir dir_;
  // The file sits in a folder that does not exist yet, so the first save must create it.
  fs::path db_ = dir_ / "datos" / "quenvar.db";
};

TEST_F(ConfigRows, AnEmptyDatabaseLoadsAsTheEmptyConfiguration) {
  ::testing::internal::CaptureStderr();
  // The file does not exist yet. Loading gives the default Config, prints nothing, and does not
  // mark the rows unread.
  const Config loaded = load_config(db_);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded, Config{});
  EXPECT_FALSE(loaded.rows_unread);
}

TEST_F(ConfigRows, AConfigurationRoundTripsWithItsOrderAndText) {
  const Config config = sample_config();
  ASSERT_TRUE(save_config(db_, config));
  EXPECT_EQ(load_config(db_), config);
  // orden holds each project's position in the vector. ana/a was third, so it stores 2, while the
  // query sorts by id.
  EXPECT_EQ(rows(db_, "SELECT id, orden FROM proyectos ORDER BY id"),
            (std::vector<std::string>{"ana/a|2", "equipo/b|0", "equipo/c|1"}));
  // The single account row always has id 1.
  EXPECT_EQ(rows(db_, "SELECT * FROM servidor"),
            std::vector<std::string>{"1|https://git.example|ana|Ana Pérez|ana@example.org"});
}

// Equal positions sort by the bytes of the name, not by locale. "B" comes before "a" and "b", and
// the multi-byte "é" comes last. The row with position -1 comes before all of them.
TEST_F(ConfigRows, RowsOfEqualPositionLoadInByteOrderOfTheirName) {
  // open_database creates the schema so the raw INSERT has tables to fill.
  ASSERT_TRUE(open_database(db_));
  exec(db_,
       "INSERT INTO proyectos (id, nombre, propietario, repositorio, url_clonado, carpeta, orden) VALUES "
       "('o/1', 'b', 'o', '1', 'u', 'p', 0), ('o/2', 'é', 'o', '2', 'u', 'p', 0),"
       "('o/3', 'B', 'o', '3', 'u', 'p', 0), ('o/4', 'a', 'o', '4', 'u', 'p', 0),"
       "('o/5', 'z', 'o', '5', 'u', 'p', -1)");
  std::vector<std::string> names;
  for (const auto& p : load_config(db_).projects) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"z", "B", "a", "b", "é"}));
}

// A whole save deletes project rows and the server row absent from the Config. It also deletes
// refresh_minutes when the interval is unset.
TEST_F(ConfigRows, AWholeSaveDeletesWhatTheConfigurationNoLongerHolds) {
  Config config = sample_config();
  ASSERT_TRUE(save_config(db_, config));
  // A key that save_config does not own, planted to check it survives both saves.
  exec(db_, "INSERT INTO ajustes VALUES ('pre_central_equipo_token', 'secreto')");

  config.projects.erase(config.projects.begin() + 1);  // drop equipo/c
  config.server = Server{"https://otro.example", "bea", "", ""};
  ASSERT_TRUE(save_config(db_, config));
  EXPECT_EQ(load_config(db_), config);
  EXPECT_EQ(rows(db_, "SELECT id, url, usuario FROM servidor"), std::vector<std::string>{"1|https://otro.example|bea"});

  config.server.reset();
  config.projects.clear();
  config.refresh_minutes.reset();
  ASSERT_TRUE(save_config(db_, config));
  EXPECT_EQ(count(db_, "servidor"), 0);
  EXPECT_EQ(count(db_, "proyectos"), 0);
  // Only its own setting goes; other keys are never touched.
  EXPECT_EQ(rows(db_, "SELECT clave, valor FROM ajustes"),
            std::vector<std::string>{"pre_central_equipo_token|secreto"});
  EXPECT_EQ(load_config(db_), Config{});
}

TEST_F(ConfigRows, ASaveKeepsTheCreationTimeAndRenewsTheChangeTime) {
  const Config config = sample_config();
  ASSERT_TRUE(save_config(db_, config));
  // Sets both timestamps to a fixed old time so the next save's effect on each can be seen.
  exec(db_, "UPDATE proyectos SET creado = '2001-02-03 04:05:06', modificado = '2001-02-03 04:05:06'");
  ASSERT_TRUE(save_config(db_, config));
  for (const auto& row : rows(db_, "SELECT creado, modificado FROM proyectos")) {
    const auto bar = row.find('|');
    EXPECT_EQ(row.substr(0, bar), "2001-02-03 04:05:06");
    EXPECT_NE(row.substr(bar + 1), "2001-02-03 04:05:06");
    // Nineteen characters is the length of datetime('now') text, date and time separated by one
    // space.
    EXPECT_EQ(row.size(), bar + 1 + 19) << "datetime('now') text: " << row;
  }
}

// Only an optional leading plus followed by decimal digits is accepted, within 0 to 4294967295.
// Leading zeros are fine: "007" reads as 7. "4294967296" is one past the maximum and gives
// nothing, as do a minus sign, spaces, a second plus, a unit suffix and a decimal point.
TEST(RefreshMinutes, StoredTextReadsAsAnUnsigned32BitNumberOrNothing) {
  struct Case {
    std::string stored;
    std::optional<std::uint32_t> expected;
  };
  const Case cases[] = {
      {"5", 5},          {"+5", 5},           {"0", 0},           {"007", 7},
      {"4294967295", 4294967295u},            {"", std::nullopt}, {"+", std::nullopt},
      {"abc", std::nullopt},                  {"-1", std::nullopt},                {"-0", std::nullopt},
      {"4294967296", std::nullopt},           {"99999999999999999999", std::nullopt}, {" 5", std::nullopt},
      {"5 ", std::nullopt},                   {"++5", std::nullopt},               {"5m", std::nullopt},
      {"1.5", std::nullopt},
  };
  TempDir dir;
  const auto db = dir / "quenvar.db";
  ASSERT_TRUE(open_database(db));
  for (const auto& c : cases) {
    EXPECT_EQ(parse_refresh_minutes(c.stored), c.expected) << "'" << c.stored << "'";
    // Binding the text stores each case byte for byte. INSERT OR REPLACE overwrites the previous
    // case's value.
    auto conn = raw(db);
    auto stmt = conn.prepare("INSERT OR REPLACE INTO ajustes VALUES ('refresh_minutes', ?1)");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind_text(1, c.stored));
    ASSERT_TRUE(stmt->run());
    ::testing::internal::CaptureStderr();
    const Config loaded = load_config(db);
    // An unreadable interval loads as unset, with no diagnostic and without marking the rows
    // unread.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "an unreadable interval is silent";
    EXPECT_EQ(loaded.refresh_minutes, c.expected) << "'" << c.stored << "'";
    EXPECT_FALSE(loaded.rows_unread);
  }
}

TEST_F(ConfigRows, ASaveThatFailsAtTheLastProjectLeavesEveryRowAsItWas) {
  const Config before = sample_config();
  ASSERT_TRUE(save_config(db_, before));
  const auto rows_before = rows(db_, "SELECT * FROM proyectos ORDER BY id");
  // The trigger aborts only the insert of the last project in the new list, after the earlier rows
  // were already written.
  exec(db_,
       "CREATE TRIGGER fallo_prueba BEFORE INSERT ON proyectos WHEN NEW.id = 'z/ultimo' "
       "BEGIN SELECT RAISE(ABORT, 'fallo de prueba'); END");

  Config after;
  after.server = Server{"https://otro.example", "bea", "", ""};
  after.projects = {project("x", "nuevo"), project("equipo", "b"), project("z", "ultimo")};
  after.refresh_minutes = 9;
  auto saved = save_config(db_, after);
  ASSERT_FALSE(saved);
  // The error joins the save prefix with SQLite's own message raised by the trigger.
  EXPECT_TRUE(saved.error().starts_with("No se pudo guardar la configuración: ")) << saved.error();
  EXPECT_NE(saved.error().find("fallo de prueba"), std::string::npos) << saved.error();

  EXPECT_EQ(load_config(db_), before);
  EXPECT_EQ(rows(db_, "SELECT * FROM proyectos ORDER BY id"), rows_before);
  // The connection left no transaction behind: the file takes the next save at once.
  exec(db_, "DROP TRIGGER fallo_prueba");
  // A save succeeding at once shows the failed save did not leave its transaction open.
  ASSERT_TRUE(save_config(db_, after));
  EXPECT_EQ(load_config(db_), after);
}

TEST_F(ConfigRows, ASaveThatCannotOpenTheFileSaysSo) {
  std::ofstream(dir_ / "archivo") << "x";
  // The path runs through a regular file, so creating the database folder fails before any SQLite
  // call.
  auto saved = save_config(dir_ / "archivo" / "quenvar.db", sample_config());
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("No se pudo guardar la configuración: No se pudo crear la carpeta"))
      << saved.error();
}

TEST(ConfigJson, KeysComeInTheirFixedOrder) {
  Config config = sample_config();
  config.projects.resize(1);
  // ordered_json keeps insertion order, so the dump shows the fixed order: server, projects,
  // refresh_minutes. Project fields appear under camelCase names.
  EXPECT_EQ(nlohmann::ordered_json(config).dump(),
            R"({"server":{"url":"https://git.example","username":"ana","fullName":"Ana Pérez",)"
            R"("email":"ana@example.org"},"projects":[{"id":"equipo/b","name":"Proyecto b","owner":"equipo",)"
            R"("repo":"b","cloneUrl":"https://git.example/equipo/b.git","path":"/home/ana/b"}],)"
            R"("refresh_minutes":5})");
  // An empty Config gives null for server and interval, and an empty array for projects.
  EXPECT_EQ(nlohmann::ordered_json(Config{}).dump(), R"({"server":null,"projects":[],"refresh_minutes":null})");
}

// ---- A failed load never lets a whole save run over the rows it did not read ----

TEST_F(ConfigRows, AFailedLoadIsMarkedAndASaveOfItLeavesTheStoredRowsInPlace) {
  const Config stored = sample_config();
  ASSERT_TRUE(save_config(db_, stored));
  // One project row holds bytes that are not text: the load fails as an I/O error would.
  exec(db_, "UPDATE proyectos SET carpeta = x'00ff' WHERE id = 'equipo/c'");
  const auto rows_before = rows(db_, "SELECT id, nombre FROM proyectos ORDER BY id");

  ::testing::internal::CaptureStderr();
  // A project column that is not text makes the whole load fail. The result is an empty Config
  // with rows_unread set, and a diagnostic naming the file and the table.
  Config loaded = load_config(db_);
  const std::string diagnostic = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(diagnostic, "No se pudo leer la configuración (" + db_.string() +
                            "): un dato de la tabla proyectos no se puede leer como texto\n");
  EXPECT_TRUE(loaded.rows_unread);
  EXPECT_FALSE(loaded.server);
  EXPECT_TRUE(loaded.projects.empty());
  EXPECT_FALSE(loaded.refresh_minutes);

  // What a sign-in, a setting or a new project would do with the loaded copy.
  Config changed = loaded;
  changed.server = Server{"https://git.example", "ana", "", ""};
  changed.projects.push_back(project("ana", "nuevo"));
  changed.refresh_minutes = 1;
  // The save is refused even though server, projects and interval were all set afterwards.
  // rows_unread travels with the copy.
  auto saved = save_config(db_, changed);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "No se pudo guardar la configuración: " + std::string(kRefusedSaveText));
  {
    // The refusal also happens in write_config_rows on a fresh connection, not only in
    // save_config.
    auto db = open_database(db_);
    ASSERT_TRUE(db);
    auto written = write_config_rows(*db, changed);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), kRefusedSaveText);
  }
  // Project rows, account and interval are all exactly as before the refused save.
  EXPECT_EQ(rows(db_, "SELECT id, nombre FROM proyectos ORDER BY id"), rows_before);
  EXPECT_EQ(rows(db_, "SELECT usuario FROM servidor"), std::vector<std::string>{"ana"});
  EXPECT_EQ(rows(db_, "SELECT valor FROM ajustes WHERE clave = 'refresh_minutes'"), std::vector<std::string>{"5"});

  // Once the file reads again, a new load gives a configuration that saves.
  exec(db_, "UPDATE proyectos SET carpeta = '/home/ana/c' WHERE id = 'equipo/c'");
  Config again = load_config(db_);
  EXPECT_FALSE(again.rows_unread);
  EXPECT_EQ(again, stored);
  again.refresh_minutes = 1;
  ASSERT_TRUE(save_config(db_, again));
  EXPECT_EQ(load_config(db_), again);
}

TEST_F(ConfigRows, ALockHeldPastTheTimeOutFailsTheLoadAndNoLaterSaveWipesTheRows) {
  const Config stored = sample_config();
  ASSERT_TRUE(save_config(db_, stored));

  // The other program holds the file for longer than the 5 s busy time-out:
  // until both the load and the save below have given up.
  auto holder = raw(db_);
  // An exclusive transaction on a second connection blocks both readers and writers until COMMIT.
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));

  // Meanwhile an independent save waits as long and fails with the locked-file text.
  std::expected<void, std::string> concurrent_save;
  // A save with an empty Config runs at the same time. It must fail on the lock rather than wipe
  // the rows.
  std::thread saver([&] { concurrent_save = save_config(db_, Config{}); });

  const auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  Config loaded = load_config(db_);
  const std::string diagnostic = ::testing::internal::GetCapturedStderr();
  const auto waited = elapsed_ms(start);
  saver.join();
  // The commit comes only after both waits gave up, so the lock outlasted the time-out for each.
  ASSERT_TRUE(holder.exec("COMMIT"));

  // 4900 ms leaves 100 ms of slack below the 5 s busy time-out.
  EXPECT_GE(waited, 4900);
  EXPECT_TRUE(diagnostic.starts_with("No se pudo leer la configuración (" + db_.string() +
                                     "): la base de datos está ocupada por otro programa (database is locked)"))
      << diagnostic;
  EXPECT_TRUE(loaded.rows_unread);
  ASSERT_FALSE(concurrent_save);
  EXPECT_EQ(concurrent_save.error(),
            "No se pudo guardar la configuración: la base de datos está ocupada por otro programa (database is "
            "locked)");

  // The lock is gone now; the sign-in that follows must not erase the projects.
  loaded.server = Server{"https://git.example", "ana", "", ""};
  // The lock is gone, but loaded still carries rows_unread, so this save is refused and the stored
  // rows stay.
  auto saved = save_config(db_, loaded);
  ASSERT_FALSE(saved);
  EXPECT_EQ(load_config(db_), stored);
}

}  // namespace
}  // namespace quenvar::store
