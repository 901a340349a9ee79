/*
 * Maps the in-memory configuration to JSON and to the SQLite tables servidor, proyectos and
 * ajustes. A load opens the database and imports the older file once at the standard path. It then
 * reads the account, the projects and the interval in that order. Any failure ends in load_config,
 * which logs one line and returns an empty Config. A save goes from save_config to
 * write_config_rows, which refuses a Config marked rows_unread or holding NUL text; otherwise it
 * writes every part inside one transaction that rolls back on the first failure.
 */
#include "store/config.hpp"

#include <fmt/format.h>

#include <iostream>
#include <limits>
#include <utility>

#include "store/database.hpp"
#include "store/old_config.hpp"

namespace quenvar::store {

// ordered_json keeps insertion order, so the assignments below fix the key order in the output.
void to_json(nlohmann::ordered_json& out, const Server& server) {
  out = nlohmann::ordered_json::object();
  out["url"] = server.url;
  out["username"] = server.username;
  out["fullName"] = server.fullName;
  out["email"] = server.email;
}

void to_json(nlohmann::ordered_json& out, const Project& project) {
  out = nlohmann::ordered_json::object();
  out["id"] = project.id;
  out["name"] = project.name;
  out["owner"] = project.owner;
  out["repo"] = project.repo;
  out["cloneUrl"] = project.cloneUrl;
  out["path"] = project.path;
}

void to_json(nlohmann::ordered_json& out, const Config& config) {
  out = nlohmann::ordered_json::object();
  // A signed-out config writes null rather than leaving the key out.
  out["server"] = config.server ? nlohmann::ordered_json(*config.server) : nlohmann::ordered_json();
  out["projects"] = nlohmann::ordered_json::array();
  for (const auto& project : config.projects) out["projects"].push_back(project);
  // An absent interval is likewise written as null, keeping all three keys present.
  out["refresh_minutes"] =
      config.refresh_minutes ? nlohmann::ordered_json(*config.refresh_minutes) : nlohmann::ordered_json();
}

std::optional<std::uint32_t> parse_refresh_minutes(std::string_view text) {
  // At most one leading plus is dropped, so "+" alone becomes empty and is refused just below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // The check after each digit keeps value below 2^32 before the next multiply, so the 64-bit
    // value never overflows. "4294967295" passes, while "4294967296" fails on its last digit.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

namespace {

std::string unreadable_column(std::string_view table) {
  return fmt::format("un dato de la tabla {} no se puede leer como texto", table);
}

// Only row 1 is read. No row means signed out and yields an empty optional rather than an error.
std::expected<std::optional<Server>, std::string> read_server(Connection& db) {
  auto stmt = db.prepare("SELECT url, usuario, nombre, email FROM servidor WHERE id = 1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::optional<Server>();
  Server server;
  // Pointers in SELECT column order let one loop fill the four fields; an unreadable column fails
  // the whole read.
  std::string* fields[] = {&server.url, &server.username, &server.fullName, &server.email};
  for (int i = 0; i < 4; ++i) {
    auto text = stmt->column_text(i);
    if (!text) return std::unexpected(unreadable_column("servidor"));
    *fields[i] = std::move(*text);
  }
  return std::optional<Server>(std::move(server));
}

std::expected<std::vector<Project>, std::string> read_projects(Connection& db) {
  auto stmt = db.prepare(
      "SELECT id, nombre, propietario, repositorio, url_clonado, carpeta FROM proyectos ORDER BY orden, nombre");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  std::vector<Project> projects;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row.error()));
    // An empty step result means the rows are exhausted.
    if (!*row) break;
    Project project;
    std::string* fields[] = {&project.id,   &project.name,     &project.owner,
                             &project.repo, &project.cloneUrl, &project.path};
    for (int i = 0; i < 6; ++i) {
      auto text = stmt->column_text(i);
      if (!text) return std::unexpected(unreadable_column("proyectos"));
      *fields[i] = std::move(*text);
    }
    projects.push_back(std::move(project));
  }
  return projects;
}

std::expected<std::optional<std::uint32_t>, std::string> read_refresh_minutes(Connection& db) {
  auto stmt = db.prepare("SELECT valor FROM ajustes WHERE clave = 'refresh_minutes'");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  auto row = stmt->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // A missing key reads as an absent interval.
  if (!*row) return std::optional<std::uint32_t>();
  auto text = stmt->column_text(0);
  if (!text) return std::unexpected(unreadable_column("ajustes"));
  // Stored text that is not a valid number also becomes absent rather than an error.
  return parse_refresh_minutes(*text);
}

// rows_unread defaults to true, so every failure except a broken older file whose rows are known
// empty marks the returned Config.
struct LoadFailure {
  std::string text;
  bool rows_unread = true;
};

std::expected<Config, LoadFailure> load_rows(const fs::path& path) {
  auto db = open_database(path);
  if (!db) return std::unexpected(LoadFailure{std::move(db.error())});

  // Only the standard file imports: tests and tools that open another file
  // must never pick up, or rename, the user's older configuration.
  if (auto standard = database_path(); standard && path == *standard) {
    if (auto old_file = old_config_path()) {
      if (auto imported = import_old_config_from(*db, *old_file); !imported) {
        // The import failure marks the Config only when it could not confirm that the tables held
        // no account and no project.
        return std::unexpected(LoadFailure{std::move(imported.error().text), !imported.error().rows_known_empty});
      }
    }
  }

  // Each read ends the load at its first failure, so a partly read Config is never returned.
  Config config;
  auto server = read_server(*db);
  if (!server) return std::unexpected(LoadFailure{std::move(server.error())});
  config.server = std::move(*server);
  auto projects = read_projects(*db);
  if (!projects) return std::unexpected(LoadFailure{std::move(projects.error())});
  config.projects = std::move(*projects);
  auto refresh = read_refresh_minutes(*db);
  if (!refresh) return std::unexpected(LoadFailure{std::move(refresh.error())});
  config.refresh_minutes = *refresh;
  return config;
}

// Prepares and runs a statement that takes no parameters.
std::expected<void, std::string> run_statement(Connection& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  return stmt->run();
}

std::expected<void, std::string> write_server(Connection& db, const std::optional<Server>& server) {
  // When signed out the whole table is cleared, so no stored account survives the save.
  if (!server) return run_statement(db, "DELETE FROM servidor");
  auto stmt = db.prepare(
      "INSERT INTO servidor (id, url, usuario, nombre, email) VALUES (1, ?1, ?2, ?3, ?4)\n"
      "ON CONFLICT(id) DO UPDATE SET url = ?1, usuario = ?2, nombre = ?3, email = ?4");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // ?1–?4 are reused in the UPDATE part, so each value is bound once, in column order.
  const std::string_view values[] = {server->url, server->username, server->fullName, server->email};
  for (int i = 0; i < 4; ++i) {
    if (auto bound = stmt->bind_text(i + 1, values[i]); !bound) return bound;
  }
  return stmt->run();
}

std::expected<void, std::string> write_projects(Connection& db, const std::vector<Project>& projects) {
  auto stmt = db.prepare(
      "INSERT INTO proyectos (id, nombre, propietario, repositorio, url_clonado, carpeta, orden)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
      "ON CONFLICT(id) DO UPDATE SET nombre = ?2, propietario = ?3, repositorio = ?4,\n"
      "url_clonado = ?5, carpeta = ?6, orden = ?7, modificado = datetime('now')");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Each project's list position becomes orden: the first project stores 0, the next 1, and so on.
  for (std::size_t index = 0; index < projects.size(); ++index) {
    const Project& p = projects[index];
    const std::string_view values[] = {p.id, p.name, p.owner, p.repo, p.cloneUrl, p.path};
    for (int i = 0; i < 6; ++i) {
      if (auto bound = stmt->bind_text(i + 1, values[i]); !bound) return bound;
    }
    if (auto bound = stmt->bind_int64(7, static_cast<std::int64_t>(index)); !bound) return bound;
    if (auto done = stmt->run(); !done) return done;
    // Resetting readies the same prepared statement for the next project, and all seven parameters
    // are bound again each round.
    stmt->reset();
  }
  return {};
}

std::expected<void, std::string> delete_unlisted_projects(Connection& db, const std::vector<Project>& projects) {
  // An empty list deletes every row without building a NOT IN list of zero placeholders.
  if (projects.empty()) return run_statement(db, "DELETE FROM proyectos");
  // One placeholder per project, bound 1..n with the ids below. With three projects listed, those
  // three rows stay and every other row goes.
  auto stmt = db.prepare(fmt::format("DELETE FROM proyectos WHERE id NOT IN ({})", sql_placeholders(projects.size())));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (std::size_t i = 0; i < projects.size(); ++i) {
    if (auto bound = stmt->bind_text(static_cast<int>(i + 1), projects[i].id); !bound) return bound;
  }
  return stmt->run();
}

std::expected<void, std::string> write_refresh_minutes(Connection& db, std::optional<std::uint32_t> minutes) {
  if (!minutes) return run_statement(db, "DELETE FROM ajustes WHERE clave = 'refresh_minutes'");
  auto stmt = db.prepare(
      "INSERT INTO ajustes (clave, valor) VALUES ('refresh_minutes', ?1)\n"
      "ON CONFLICT(clave) DO UPDATE SET valor = ?1");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // Stored as decimal text and read back through parse_refresh_minutes.
  if (auto bound = stmt->bind_text(1, std::to_string(*minutes)); !bound) return bound;
  return stmt->run();
}

}  // namespace

Config load_config(const fs::path& path) {
  auto loaded = load_rows(path);
  if (loaded) return std::move(*loaded);
  // One write, so that the line stays whole when another thread also writes.
  std::cerr << fmt::format("No se pudo leer la configuración ({}): {}\n", path.string(), loaded.error().text)
            << std::flush;
  Config empty;
  // Keeping the mark makes any later save of this empty Config, or of a copy of it, fail.
  empty.rows_unread = loaded.error().rows_unread;
  return empty;
}

std::optional<std::string> unstorable_config_text(const Config& config) {
  const auto has_nul = [](std::string_view text) { return text.find('\0') != std::string_view::npos; };
  const auto refused = [](std::string_view what) { return fmt::format("{} contiene el carácter nulo", what); };
  if (const auto& s = config.server) {
    const std::pair<std::string_view, std::string_view> fields[] = {{s->url, "la dirección del servidor"},
                                                                    {s->username, "el usuario de la cuenta"},
                                                                    {s->fullName, "el nombre de la cuenta"},
                                                                    {s->email, "el correo de la cuenta"}};
    for (const auto& [text, what] : fields) {
      if (has_nul(text)) return refused(what);
    }
  }
  // The checks go account first, then projects in list order, and the first field holding NUL
  // names the refusal.
  for (const auto& p : config.projects) {
    const std::pair<std::string_view, std::string_view> fields[] = {{p.path, "la carpeta de un proyecto"},
                                                                    {p.cloneUrl, "la dirección de un proyecto"},
                                                                    {p.id, "el identificador de un proyecto"},
                                                                    {p.name, "el nombre de un proyecto"},
                                                                    {p.owner, "el propietario de un proyecto"},
                                                                    {p.repo, "el repositorio de un proyecto"}};
    for (const auto& [text, what] : fields) {
      if (has_nul(text)) return refused(what);
    }
  }
  return std::nullopt;
}

std::expected<void, std::string> write_config_rows(Connection& db, const Config& config) {
  // Checked here as well as in save_config, because callers holding their own Connection reach
  // this function directly.
  if (config.rows_unread) return std::unexpected(std::string(kRefusedSaveText));
  if (auto refused = unstorable_config_text(config)) return std::unexpected(std::move(*refused));
  // A deferred transaction takes no write lock until its first write.
  auto transaction = Transaction::begin(db, "BEGIN DEFERRED");
  if (!transaction) return std::unexpected(std::move(transaction.error()));
  // Each failure returns before commit(): the transaction's destructor rolls back.
  if (auto done = write_server(db, config.server); !done) return done;
  // Projects are upserted before unlisted ones are deleted. Both steps sit in the transaction, so
  // all list changes land or none do.
  if (auto done = write_projects(db, config.projects); !done) return done;
  if (auto done = delete_unlisted_projects(db, config.projects); !done) return done;
  if (auto done = write_refresh_minutes(db, config.refresh_minutes); !done) return done;
  return transaction->commit();
}

std::expected<void, std::string> save_config(const fs::path& path, const Config& config) {
  auto wrap = [](const std::string& text) {
    return std::unexpected(fmt::format("No se pudo guardar la configuración: {}", text));
  };
  // Refused before open_database, which would otherwise create the folders and the file.
  if (config.rows_unread) return wrap(std::string(kRefusedSaveText));
  if (auto refused = unstorable_config_text(config)) return wrap(*refused);
  auto db = open_database(path);
  if (!db) return wrap(db.error());
  // Every failure text, including SQLite's, gets the same prefix.
  if (auto written = write_config_rows(*db, config); !written) return wrap(written.error());
  return {};
}

}  // namespace quenvar::store
