/*
 * Tests the one-time import of the older JSON configuration file into the SQLite store. The
 * OldConfigImport fixture isolates the home folder so that old_config_path and database_path
 * resolve inside it. It writes config.json, calls load_config on the default database path, and
 * checks the returned Config, the rows written, stderr, and whether the file was renamed to
 * config.json.importado. The tests expect an import only while that exact database path holds no
 * account or project, and expect a broken file to leave both the database and the file untouched.
 * The OldConfigReader tests drive parse_old_config directly, covering records written as objects
 * or as positional lists and the exact wording and column of each error.
 */
#include "store/old_config.hpp"

#include <gtest/gtest.h>

#include "store/config.hpp"
#include "store/database.hpp"
#include "store_fixtures.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::store {
namespace {

namespace fs = std::filesystem;
using quenvar::testing::EnvGuard;
using quenvar::testing::IsolatedHome;
using quenvar::testing::read_text;
using quenvar::testing::write_text;
using namespace quenvar::store::testing;

// The fields "favorito" and "ventana" have no counterpart in old_file_config, so the import must
// ignore unknown fields. The renamed file is compared byte for byte with this text, and the
// non-ASCII path checks that UTF-8 folder names pass through intact.
const char* const kOldFile = R"({
  "server": {"url": "https://git.example", "username": "ana", "fullName": "Ana Pérez", "email": "ana@example.org"},
  "projects": [
    {"id": "equipo/zeta", "name": "Zeta", "owner": "equipo", "repo": "zeta",
     "cloneUrl": "https://git.example/equipo/zeta.git", "path": "/home/ana/Zeta"},
    {"id": "ana/alfa", "name": "Alfa", "owner": "ana", "repo": "alfa",
     "cloneUrl": "https://git.example/ana/alfa.git", "path": "/home/ana/Año/Alfa", "favorito": true}
  ],
  "refresh_minutes": 7,
  "ventana": {"ancho": 800}
}
)";

// This is the Config the import must produce from kOldFile: projects in file order,
// refresh_minutes 7, and nothing from the unknown fields.
Config old_file_config() {
  Config config;
  config.server = Server{"https://git.example", "ana", "Ana Pérez", "ana@example.org"};
  config.projects = {
      Project{"equipo/zeta", "Zeta", "equipo", "zeta", "https://git.example/equipo/zeta.git", "/home/ana/Zeta"},
      Project{"ana/alfa", "Alfa", "ana", "alfa", "https://git.example/ana/alfa.git", "/home/ana/Año/Alfa"},
  };
  config.refresh_minutes = 7;
  return config;
}

// home_ is declared before old_ and imported_, and members initialise in declaration order, so
// both paths are built from the isolated home; reordering the fields would read an unconstructed
// IsolatedHome.
class OldConfigImport : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = database_path();
    // An ASSERT in SetUp ends the test before its body runs, so no test can use an empty db_.
    ASSERT_TRUE(path);
    db_ = *path;
  }
  IsolatedHome home_;
  fs::path old_ = home_.appdata() / "es.brisolde.quenvar" / "config.json";
  fs::path imported_ = home_.appdata() / "es.brisolde.quenvar" / "config.json.importado";
  fs::path db_;
};

// The lookup falls back in three steps: APPDATA first, then XDG_CONFIG_HOME (root/config under the
// isolated home), then HOME/.config. EnvGuard restores each variable when the test ends.
TEST_F(OldConfigImport, TheOlderFileLiesInTheApplicationFolder) {
  EXPECT_EQ(*old_config_path(), old_);
  EnvGuard env;
  env.set("APPDATA", std::nullopt);
  EXPECT_EQ(*old_config_path(), home_.root() / "config" / "es.brisolde.quenvar" / "config.json");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(*old_config_path(), home_.root() / "home" / ".config" / "es.brisolde.quenvar" / "config.json");
}

TEST_F(OldConfigImport, AnAccountAndTwoProjectsAreImportedOnceInFileOrder) {
  write_text(old_, kOldFile);
  ::testing::internal::CaptureStderr();
  const Config loaded = load_config(db_);
  // A successful import prints nothing; only failures write a diagnostic to stderr.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded, old_file_config());
  EXPECT_FALSE(fs::exists(old_));
  EXPECT_EQ(read_text(imported_), kOldFile);
  // Each project's orden is its index in the file's list: zeta 0, alfa 1.
  EXPECT_EQ(rows(db_, "SELECT id, orden FROM proyectos ORDER BY orden"),
            (std::vector<std::string>{"equipo/zeta|0", "ana/alfa|1"}));

  // The next start does not read a file of that name again: the database is no longer empty.
  write_text(old_, R"({"projects": []})");
  // The database now holds rows, so the rewritten file is neither read nor renamed.
  EXPECT_EQ(load_config(db_), old_file_config());
  EXPECT_TRUE(fs::exists(old_));
}

// A leftover config.json.importado from an earlier import is overwritten rather than blocking the
// rename.
TEST_F(OldConfigImport, AnImportedFileOfTheSameNameIsReplaced) {
  write_text(imported_, "antiguo");
  write_text(old_, kOldFile);
  EXPECT_EQ(load_config(db_), old_file_config());
  EXPECT_EQ(read_text(imported_), kOldFile);
}

// An account that is null or absent imports as no server, and missing fullName and email become
// empty strings. A missing refresh_minutes stays unset.
TEST_F(OldConfigImport, AccountVariantsImportAsTheyShould) {
  struct Case {
    std::string file;
    std::optional<Server> server;
  };
  const std::string project = R"([{"id":"a/b","name":"B","owner":"a","repo":"b","cloneUrl":"c","path":"/p"}])";
  const Case cases[] = {
      {R"({"server": null, "projects": )" + project + "}", std::nullopt},
      {R"({"projects": )" + project + "}", std::nullopt},
      {R"({"server": {"url": "https://g", "username": "bea"}, "projects": )" + project + "}",
       Server{"https://g", "bea", "", ""}},
  };
  for (const auto& c : cases) {
    // Removing the database makes it empty again, so each case gets its own import.
    fs::remove(db_);
    write_text(old_, c.file);
    const Config loaded = load_config(db_);
    EXPECT_EQ(loaded.server, c.server) << c.file;
    ASSERT_EQ(loaded.projects.size(), 1u) << c.file;
    EXPECT_EQ(loaded.projects[0].path, "/p");
    EXPECT_FALSE(loaded.refresh_minutes);
    EXPECT_FALSE(fs::exists(old_));
  }
}

// Each broken file must print exactly one line naming the database, and the position points at the
// offending token. For example, in {"refresh_minutes": -1}, '{' is column 1, the quoted key spans
// columns 2–18, ':' is 19 and the space is 20, so the value starts at 21. In the duplicate-server
// case, the second "server" key starts at column 34.
TEST_F(OldConfigImport, AnInvalidFileFailsTheLoadWritesNothingAndKeepsItsName) {
  struct Case {
    std::string file;
    std::string message;  // the whole text after "config.json no válido: "
  };
  const Case cases[] = {
      {"{\n  \"projects\": [\n    {\"id\": \"a/b\", \"name\": \"B\", \"owner\": \"a\", \"repo\": \"b\", \"path\": \"/p\"}\n  ]\n}",
       "falta el campo «cloneUrl» en un proyecto en la línea 3, columna 5"},
      {"esto no es JSON", "carácter inesperado «e» en la línea 1, columna 1"},
      {"", "el archivo termina antes de tiempo en la línea 1, columna 1"},
      {R"({"refresh_minutes": -1})", "el campo «refresh_minutes» debe ser un número entero entre 0 y 4294967295 en la línea 1, columna 21"},
      {R"({"refresh_minutes": 1.5})", "el campo «refresh_minutes» debe ser un número entero entre 0 y 4294967295 en la línea 1, columna 21"},
      {R"({"server": null, "projects": [], "server": null})", "el campo «server» aparece dos veces en la línea 1, columna 34"},
      {R"({"projects": null})", "el campo «projects» debe ser una lista en la línea 1, columna 14"},
      {"{} x", "hay caracteres después del valor en la línea 1, columna 4"},
      {R"({"server": {"url": "u", "username": "ana", "fullName": null}})", "el campo «fullName» debe ser un texto en la línea 1, columna 56"},
  };
  for (const auto& c : cases) {
    fs::remove(db_);
    write_text(old_, c.file);
    ::testing::internal::CaptureStderr();
    const Config loaded = load_config(db_);
    const std::string diagnostic = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(diagnostic, "No se pudo leer la configuración (" + db_.string() + "): config.json no válido: " +
                              c.message + "\n");
    // A failed import still returns a usable empty Config rather than an error, and the old file
    // keeps its name for a later attempt.
    EXPECT_EQ(loaded, Config{}) << "the broken file leaves an unmarked empty configuration";
    EXPECT_EQ(count(db_, "proyectos"), 0);
    EXPECT_EQ(count(db_, "servidor"), 0);
    EXPECT_EQ(read_text(old_), c.file);
    EXPECT_FALSE(fs::exists(imported_));
  }
  // The database was seen empty, so the user may still sign in: that save goes through,
  // and from then on the broken file is no longer considered.
  Config signed_in;
  // A save with only an account is enough to make the database non-empty, so the still-broken
  // config.json is skipped from then on.
  signed_in.server = Server{"https://g", "ana", "", ""};
  ASSERT_TRUE(save_config(db_, signed_in));
  EXPECT_EQ(load_config(db_), signed_in);
}

TEST_F(OldConfigImport, TextThatIsNotUtf8IsRefusedAsUnreadable) {
  write_text(old_, "{\"projects\": [], \"x\": \"\xff\"}");
  ::testing::internal::CaptureStderr();
  const Config loaded = load_config(db_);
  const std::string diagnostic = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(diagnostic.find("el texto no está en UTF-8 válido"), std::string::npos) << diagnostic;
  // The invalid UTF-8 byte inside an unknown field still fails the whole file, and rows_unread
  // stays false because no database row was involved.
  EXPECT_FALSE(loaded.rows_unread);
  EXPECT_TRUE(fs::exists(old_));
}

TEST_F(OldConfigImport, AFolderNamedConfigJsonIsNoFile) {
  // A directory at the file's path counts as no old file: there is no diagnostic, the config is
  // empty, and the directory is left in place.
  fs::create_directories(old_);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(load_config(db_), Config{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::is_directory(old_));
}

// A project row in the database blocks the import entirely, and the old file stays as written.
TEST_F(OldConfigImport, ADatabaseThatHoldsAProjectIsNeverTouched) {
  Config existing;
  existing.projects = {Project{"x/y", "Y", "x", "y", "u", "/y"}};
  ASSERT_TRUE(save_config(db_, existing));
  write_text(old_, kOldFile);
  EXPECT_EQ(load_config(db_), existing);
  EXPECT_EQ(read_text(old_), kOldFile);
}

// Rows in ajustes alone do not make the database count as non-empty. The import adds
// refresh_minutes beside the existing setting and keeps that setting.
TEST_F(OldConfigImport, SettingsAloneStillCountAsAnEmptyDatabase) {
  ASSERT_TRUE(open_database(db_));
  exec(db_, "INSERT INTO ajustes VALUES ('pre_central_equipo_token', 't')");
  write_text(old_, kOldFile);
  EXPECT_EQ(load_config(db_), old_file_config());
  EXPECT_EQ(rows(db_, "SELECT clave, valor FROM ajustes ORDER BY clave"),
            (std::vector<std::string>{"pre_central_equipo_token|t", "refresh_minutes|7"}));
}

// The import runs only for database_path() itself, so loading any other database file leaves
// config.json alone.
TEST_F(OldConfigImport, AnotherDatabasePathNeverImports) {
  write_text(old_, kOldFile);
  const fs::path other = home_.root() / "otra" / "quenvar.db";
  EXPECT_EQ(load_config(other), Config{});
  EXPECT_EQ(read_text(old_), kOldFile);
  // Paths are compared component by component, without touching the disk:
  // a spelling with an extra "." is another path, even though it names the same file.
  const fs::path spelled = db_.parent_path() / "." / db_.filename();
  EXPECT_EQ(load_config(spelled), Config{});
  EXPECT_TRUE(fs::exists(old_));
}

// The list form is positional: [server, projects, refresh_minutes], with at most three elements. A
// server list may omit trailing fields, which become empty strings. A duplicate unknown key
// ("otro") is accepted, and JSON escapes and trailing whitespace are allowed. A null
// refresh_minutes means unset.
TEST(OldConfigReader, RecordsMayBeWrittenAsListsOfTheirFields) {
  struct Case {
    std::string text;
    Config expected;
  };
  Config only_projects;
  only_projects.projects = {Project{"a/b", "B", "a", "b", "c", "/p"}};
  Config full = only_projects;
  full.server = Server{"https://g", "ana", "Ana", ""};
  // Zero is a real value here, so full differs from a Config whose refresh_minutes is unset.
  full.refresh_minutes = 0;
  const Case cases[] = {
      {"[null]", Config{}},
      {R"( [null, [["a/b","B","a","b","c","/p"]]] )", only_projects},
      {R"([["https://g","ana","Ana"], [{"id":"a/b","name":"B","owner":"a","repo":"b","cloneUrl":"c","path":"/p"}], 0])",
       full},
      {R"({"server":["https://g","ana","Ana"],"projects":[["a/b","B","a","b","c","/p"]],"refresh_minutes":0,"otro":1,"otro":2})",
       full},
      {"{\"projects\":[[\"a\\/b\",\"\\u0042\",\"a\",\"b\",\"c\",\"/p\"]]}\r\n\t", only_projects},
      {R"({"refresh_minutes": null})", Config{}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_old_config(c.text);
    ASSERT_TRUE(parsed) << c.text << "\n" << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
  // 4294967295 is the largest accepted value (the upper bound in the range error), and a valid
  // surrogate pair inside an unknown field passes.
  auto big = parse_old_config(R"({"refresh_minutes": 4294967295, "projects": [], "x": "\ud83d\ude00"})");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->refresh_minutes, 4294967295u);
}

// The error is reported at the element where parsing stopped. With 100 nested brackets it falls on
// the 66th opening bracket, which is where the depth limit is hit.
TEST(OldConfigReader, MalformedRecordsNameTheProblemAndWhere) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"[]", "falta el campo «server» en la configuración en la línea 1, columna 1"},
      {R"([null, [], null, 1])", "la configuración tiene 4 elementos y admite como mucho 3 en la línea 1, columna 18"},
      {R"({"server": ["u"]})", "falta el campo «username» en la cuenta (server) en la línea 1, columna 12"},
      {R"({"projects": [["a","b","c","d","e"]]})", "falta el campo «path» en un proyecto en la línea 1, columna 15"},
      {R"({"projects": [5]})", "se esperaba un proyecto (un objeto o una lista) en la línea 1, columna 15"},
      {R"({"server": {"url": 1, "username": "a"}})", "el campo «url» debe ser un texto en la línea 1, columna 20"},
      {R"({"refresh_minutes": 4294967296})", "el campo «refresh_minutes» debe ser un número entero entre 0 y 4294967295 en la línea 1, columna 21"},
      {R"({"refresh_minutes": 1e2})", "el campo «refresh_minutes» debe ser un número entero entre 0 y 4294967295 en la línea 1, columna 21"},
      {R"({"refresh_minutes": "5"})", "el campo «refresh_minutes» debe ser un número entero entre 0 y 4294967295 en la línea 1, columna 21"},
      {"\"texto\"", "se esperaba la configuración (un objeto o una lista) en la línea 1, columna 1"},
      {"{\"a\": \"sin cierre}", "falta la comilla que cierra el texto en la línea 1, columna 19"},
      {"{\"a\": \"\\ud800\"}", "carácter \\u suelto de un par sustituto en la línea 1, columna 14"},
      {"{\"a\": 01}", "un número no puede empezar por 0 en la línea 1, columna 8"},
      {"{\"a\": [1 2]}", "se esperaba «,» o «]» en la línea 1, columna 10"},
      {"{\"á\": tru}", "carácter inesperado «}» en la línea 1, columna 10"},
      {"{\"a\": \"x\ny\"}", "carácter de control sin escapar dentro de un texto en la línea 1, columna 9"},
      {std::string(100, '[') + std::string(100, ']'), "el contenido está anidado a demasiada profundidad en la línea 1, columna 66"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_old_config(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace quenvar::store
