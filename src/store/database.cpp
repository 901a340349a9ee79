#include "store/database.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "git/data_dirs.hpp"

namespace quenvar::store {

// Column names are padded per table (11, 13, 7 and 8 characters) so that the
// text SQLite stores reads as a table.
const std::string kSchemaSql =
    "\n"
    "CREATE TABLE IF NOT EXISTS servidor (\n"
    "    id         INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    url        TEXT NOT NULL,\n"
    "    usuario    TEXT NOT NULL,\n"
    "    nombre     TEXT NOT NULL DEFAULT '',\n"
    "    email      TEXT NOT NULL DEFAULT ''\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS proyectos (\n"
    "    id           TEXT PRIMARY KEY,          -- propietario/repositorio\n"
    "    nombre       TEXT NOT NULL,\n"
    "    propietario  TEXT NOT NULL,\n"
    "    repositorio  TEXT NOT NULL,\n"
    "    url_clonado  TEXT NOT NULL,\n"
    "    carpeta      TEXT NOT NULL,\n"
    "    orden        INTEGER NOT NULL,\n"
    "    creado       TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "    modificado   TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS ajustes (\n"
    "    clave  TEXT PRIMARY KEY,\n"
    "    valor  TEXT NOT NULL\n"
    ");\n"
    "-- Actividad que aún no ha llegado a la consola central (sin conexión, por ejemplo).\n"
    "CREATE TABLE IF NOT EXISTS eventos_pendientes (\n"
    "    id      TEXT PRIMARY KEY,\n"
    "    datos   TEXT NOT NULL,\n"
    "    creado  INTEGER NOT NULL\n"
    ");\n";

std::expected<fs::path, std::string> database_path() {
  auto dir = git::data_dir("APPDATA");
  if (!dir) return std::unexpected(std::move(dir.error()));
  return *dir / kDatabaseFileName;
}

namespace {

// A new database file gets owner-only access before SQLite first writes to it;
// SQLite gives its journal the same mode. An existing file is left as it is,
// and any failure here is left for SQLite's own open to report.
void create_private_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  (void)::fchmod(fd, 0600);  // the umask may have taken bits away
  ::close(fd);
}

std::expected<void, std::string> ensure_user_version(Connection& db) {
  auto read = db.prepare("PRAGMA user_version");
  if (!read) return std::unexpected(std::move(read.error()));
  auto row = read->step();
  if (!row) return std::unexpected(std::move(row.error()));
  const bool current = *row && read->column_int64(0) == 1;
  read->reset();
  if (current) return {};
  return db.exec("PRAGMA user_version = 1");
}

}  // namespace

std::expected<Connection, std::string> open_database(const fs::path& path) {
  if (path.has_parent_path()) {
    if (auto made = git::create_private_dirs(path.parent_path()); !made) {
      return std::unexpected(std::move(made.error()));
    }
  }
  create_private_file(path);
  auto db = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (!db) return db;
  if (auto set = db->set_busy_timeout(kBusyTimeoutMs); !set) return std::unexpected(std::move(set.error()));
  if (auto schema = db->exec(kSchemaSql); !schema) return std::unexpected(std::move(schema.error()));
  if (auto version = ensure_user_version(*db); !version) return std::unexpected(std::move(version.error()));
  return db;
}

}  // namespace quenvar::store
