/*
 * Tests the database layer. database_path computes the file location without touching disk.
 * open_database creates private folders, the file and the schema. The tests also cover the thin
 * SQLite wrapper: Transaction, prepared statements with bound text, column_text and is_valid_utf8.
 * Each open creates any missing table, keeps existing rows and sets user_version to 1. Failures
 * come back as Spanish text carrying SQLite's own message in parentheses. Timing tests rely on a
 * busy time-out, so a writer waits for another connection's lock instead of failing at once.
 */
#include "store/database.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "store/sqlite.hpp"
#include "store_fixtures.hpp"
#include "support/env_guard.hpp"

namespace quenvar::store {
namespace {

namespace fs = std::filesystem;
using quenvar::testing::IsolatedHome;
using quenvar::testing::TempDir;
using namespace quenvar::store::testing;

// Returns only the permission bits. It returns 0 when stat fails, so a missing path never matches
// an expected mode.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// The table texts SQLite keeps: the batch's statements without "IF NOT EXISTS"
// and without the final ";", comments inside a statement included.
const std::vector<std::string> kStoredTables = {
    "table|servidor|CREATE TABLE servidor (\n"
    "    id         INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    url        TEXT NOT NULL,\n"
    "    usuario    TEXT NOT NULL,\n"
    "    nombre     TEXT NOT NULL DEFAULT '',\n"
    "    email      TEXT NOT NULL DEFAULT ''\n"
    ")",
    "table|proyectos|CREATE TABLE proyectos (\n"
    "    id           TEXT PRIMARY KEY,          -- propietario/repositorio\n"
    "    nombre       TEXT NOT NULL,\n"
    "    propietario  TEXT NOT NULL,\n"
    "    repositorio  TEXT NOT NULL,\n"
    "    url_clonado  TEXT NOT NULL,\n"
    "    carpeta      TEXT NOT NULL,\n"
    "    orden        INTEGER NOT NULL,\n"
    "    creado       TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "    modificado   TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ")",
    "table|ajustes|CREATE TABLE ajustes (\n"
    "    clave  TEXT PRIMARY KEY,\n"
    "    valor  TEXT NOT NULL\n"
    ")",
    "table|eventos_pendientes|CREATE TABLE eventos_pendientes (\n"
    "    id      TEXT PRIMARY KEY,\n"
    "    datos   TEXT NOT NULL,\n"
    "    creado  INTEGER NOT NULL\n"
    ")",
};

// Automatic primary-key indexes have no SQL text, so the filter leaves only the four tables. rowid
// order follows creation order.
std::vector<std::string> stored_tables(const fs::path& db) {
  return rows(db, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
}

TEST(Database, FirstStartCreatesPrivateFoldersFileAndSchema) {
  IsolatedHome home;
  auto path = database_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, home.appdata() / "Brisolde" / "Quenvar" / "quenvar.db");
  // Computing the path must not create any folder.
  EXPECT_FALSE(fs::exists(home.appdata() / "Brisolde")) << "database_path touches no file";

  auto db = open_database(*path);
  ASSERT_TRUE(db) << db.error();
  // Both folders are private to the owner (0700) and the file is readable and writable by the
  // owner only (0600).
  EXPECT_EQ(mode_of(home.appdata() / "Brisolde"), 0700u);
  EXPECT_EQ(mode_of(home.appdata() / "Brisolde" / "Quenvar"), 0700u);
  EXPECT_EQ(mode_of(*path), 0600u);

  EXPECT_EQ(stored_tables(*path), kStoredTables);
  // The schema version is 1 right after creation.
  EXPECT_EQ(rows(*path, "PRAGMA user_version"), std::vector<std::string>{"1"});
  for (const char* table : {"servidor", "proyectos", "ajustes", "eventos_pendientes"}) {
    EXPECT_EQ(count(*path, table), 0) << table;
  }
  // The batch as written: a leading line feed, the comment before the last table, ");\n" at the end.
  EXPECT_EQ(kSchemaSql.front(), '\n');
  EXPECT_TRUE(kSchemaSql.ends_with(");\n"));
}

TEST(Database, ReopeningKeepsRowsAndOnlyResetsTheVersion) {
  TempDir dir;
  const auto path = dir / "quenvar.db";
  ASSERT_TRUE(open_database(path));
  exec(path,
       "INSERT INTO servidor (id, url, usuario) VALUES (1, 'https://g.example', 'ana');"
       "INSERT INTO ajustes VALUES ('refresh_minutes', '5');"
       "INSERT INTO eventos_pendientes VALUES ('e1', '{}', 10);"
       "PRAGMA user_version = 7;");

  // Reopening sets user_version from 7 back to 1, and the planted rows stay untouched.
  ASSERT_TRUE(open_database(path));
  EXPECT_EQ(rows(path, "PRAGMA user_version"), std::vector<std::string>{"1"});
  // The two trailing empty fields are the NOT NULL DEFAULT '' columns the insert left out.
  EXPECT_EQ(rows(path, "SELECT * FROM servidor"), std::vector<std::string>{"1|https://g.example|ana||"});
  EXPECT_EQ(rows(path, "SELECT * FROM ajustes"), std::vector<std::string>{"refresh_minutes|5"});
  EXPECT_EQ(rows(path, "SELECT * FROM eventos_pendientes"), std::vector<std::string>{"e1|{}|10"});
  EXPECT_EQ(stored_tables(path), kStoredTables);
}

TEST(Database, ADroppedTableComesBackEmpty) {
  TempDir dir;
  const auto path = dir / "quenvar.db";
  ASSERT_TRUE(open_database(path));
  exec(path, "INSERT INTO ajustes VALUES ('k', 'v'); DROP TABLE proyectos;");
  // Reopening recreates only the dropped table, empty. The rows of the other tables remain.
  ASSERT_TRUE(open_database(path));
  EXPECT_EQ(count(path, "proyectos"), 0);
  EXPECT_EQ(count(path, "ajustes"), 1);
}

TEST(Database, TheAccountTableHoldsOneRowAtMost) {
  TempDir dir;
  const auto path = dir / "quenvar.db";
  auto db = open_database(path);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("INSERT INTO servidor (id, url, usuario) VALUES (1, 'u', 'a')"));
  // The CHECK on id makes any second account row fail, whatever its id.
  auto second = db->exec("INSERT INTO servidor (id, url, usuario) VALUES (2, 'u', 'b')");
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find("CHECK constraint failed"), std::string::npos) << second.error();
  EXPECT_EQ(count(path, "servidor"), 1);
}

TEST(Database, AParentThatCannotBeCreatedFailsAndCreatesNoFile) {
  // Root ignores file modes, so the blocked folder is a path through a plain file.
  TempDir dir;
  std::ofstream(dir / "archivo") << "x";
  const auto path = dir / "archivo" / "Quenvar" / "quenvar.db";
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().starts_with("No se pudo crear la carpeta")) << db.error();
  // The blocking file is neither replaced nor written to. It still holds its single byte.
  EXPECT_TRUE(fs::is_regular_file(dir / "archivo"));
  EXPECT_EQ(fs::file_size(dir / "archivo"), 1u);

  // A folder where the file should be: SQLite's own failure, in Spanish with SQLite's text.
  fs::create_directories(dir / "carpeta.db");
  auto folder = open_database(dir / "carpeta.db");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().starts_with("no se puede abrir el archivo de la base de datos (")) << folder.error();
}

TEST(Database, AFileThatIsNotADatabaseIsReportedAndLeftAlone) {
  TempDir dir;
  const auto path = dir / "quenvar.db";
  const std::string junk(4096, 'q');
  // 4096 bytes of one letter carry no SQLite header, so opening reports the file is not a
  // database.
  std::ofstream(path, std::ios::binary) << junk;
  auto db = open_database(path);
  ASSERT_FALSE(db);
  EXPECT_TRUE(db.error().starts_with("el archivo no es una base de datos (")) << db.error();
  std::ifstream in(path, std::ios::binary);
  // The file's bytes are compared in full, showing the failed open wrote nothing to it.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), junk);
}

TEST(Database, AWriterWaitsForAnotherConnectionsLockReleasedInTime) {
  TempDir dir;
  const auto path = dir / "quenvar.db";
  ASSERT_TRUE(open_database(path));
  auto holder = raw(path);
  ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
  ASSERT_TRUE(holder.exec("INSERT INTO ajustes VALUES ('del_otro', 'x')"));
  // Timed from before the holder's 300 ms start, so a slow start of the
  // thread cannot make the writer's wait look shorter.
  const auto start = std::chrono::steady_clock::now();
  // The holder commits after 300 ms, well inside the busy time-out.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    (void)holder.exec("COMMIT");
  });

  // Opening and inserting run inside one timed lambda, because either step may be the one that
  // waits on the lock.
  auto saved = [&]() -> std::expected<void, std::string> {
    auto db = open_database(path);
    if (!db) return std::unexpected(db.error());
    return db->exec("INSERT INTO ajustes VALUES ('refresh_minutes', '3')");
  }();
  const auto waited = elapsed_ms(start);
  release.join();

  ASSERT_TRUE(saved) << saved.error();
  // At least 250 ms shows the writer really waited. Under 4000 ms shows it stopped on the release,
  // not on the time-out.
  EXPECT_GE(waited, 250);
  EXPECT_LT(waited, 4000);
  EXPECT_EQ(rows(path, "SELECT clave, valor FROM ajustes ORDER BY clave"),
            (std::vector<std::string>{"del_otro|x", "refresh_minutes|3"}));
}

TEST(SqliteLayer, ATransactionRollsBackUnlessCommitted) {
  TempDir dir;
  const auto path = dir / "t.db";
  auto db = raw(path);
  ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT)"));
  {
    // Leaving the scope without commit rolls the transaction back, so the first row is discarded
    // and no transaction stays open.
    auto tx = Transaction::begin(db, "BEGIN DEFERRED");
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('descartado')"));
    EXPECT_TRUE(db.in_transaction());
  }
  EXPECT_FALSE(db.in_transaction());
  {
    // Transaction::begin also works with no explicit mode, and commit makes the row persist.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES ('guardado')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(rows(path, "SELECT v FROM t"), std::vector<std::string>{"guardado"});
}

TEST(SqliteLayer, BoundTextIsDataNeverSql) {
  TempDir dir;
  const auto path = dir / "t.db";
  auto db = raw(path);
  ASSERT_TRUE(db.exec("CREATE TABLE t (v TEXT)"));
  // Text shaped like an SQL statement, with a line break and a multi-byte letter, must come back
  // exactly as stored.
  const std::string hostile = "x'); DROP TABLE t; --\n\xc3\xb1";
  auto stmt = db.prepare("INSERT INTO t VALUES (?1)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->bind_text(1, hostile));
  ASSERT_TRUE(stmt->run());
  auto read = db.prepare("SELECT v FROM t");
  ASSERT_TRUE(read);
  ASSERT_TRUE(*read->step());
  EXPECT_EQ(read->column_text(0), hostile);
}

TEST(SqliteLayer, OnlyWellFormedTextReadsAsText) {
  TempDir dir;
  auto db = raw(dir / "t.db");
  // column_text gives text only for TEXT values that are well-formed UTF-8. NULL, an integer, a
  // blob and a cast of ill-formed bytes all give nullopt, with no conversion.
  auto stmt = db.prepare("SELECT 'ñandú', NULL, 42, x'00ff', CAST(x'c328' AS TEXT)");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->column_text(0), "ñandú");
  for (int column : {1, 2, 3, 4}) EXPECT_EQ(stmt->column_text(column), std::nullopt) << column;

  struct Case {
    std::string bytes;
    bool valid;
  };
  // Each byte string is paired with whether is_valid_utf8 must accept it. The empty string and
  // plain ASCII count as valid.
  const Case cases[] = {
      {"", true},           {"plain", true},         {"\xc3\xb1", true},      {"\xf0\x9f\x98\x80", true},
      {"\xc3", false},      {"\xc0\xaf", false},     {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
      {"\xff", false},      {"a\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace quenvar::store
