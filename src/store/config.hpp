#pragma once
// The configuration held in memory (account, ordered project list, refresh
// interval), read from the database rows and written back whole.
//
// Whole saves and failed loads
// ----------------------------
// A whole save makes the rows equal to the Config it is given: a missing
// account deletes the stored one and a missing project deletes its row. A load
// that fails still hands back the empty configuration (the program then runs
// signed out with no projects), but that empty Config is a stand-in, not a copy
// of what is stored. Saving it, or a copy changed by a sign-in or a new project,
// would wipe the stored account and project list, for instance after the other
// program held the file locked for more than five seconds.
//
// So load_config marks such a Config with `rows_unread`; the mark survives
// copies, and write_config_rows and save_config refuse a marked Config with
// kRefusedSaveText without touching the file. A caller that wants to save after
// a failed load loads again first: a successful load gives an unmarked Config.
//
// A broken older configuration file (see old_config.hpp) also fails the load,
// but only after the database was read and found to hold no account and no
// project, so that Config is not marked: the user can still sign in and add
// projects, which also stops the import from being tried again.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "store/sqlite.hpp"

namespace quenvar::store {

namespace fs = std::filesystem;

// The signed-in Gitea account (row 1 of `servidor`).
struct Server {
  std::string url;       // base address with its scheme, no trailing "/"
  std::string username;  // the login
  std::string fullName;  // "" when the server gives none
  std::string email;     // "" when the server gives none
  bool operator==(const Server&) const = default;
};

// One project of the list (a row of `proyectos`).
struct Project {
  std::string id;        // owner "/" repository; unique in the list
  std::string name;      // shown to the user
  std::string owner;     // user or organisation on the server
  std::string repo;      // repository name
  std::string cloneUrl;  // address git fetches from and pushes to
  std::string path;      // full path of the project folder on this computer
  bool operator==(const Project&) const = default;
};

struct Config {
  std::optional<Server> server;                 // absent when signed out
  std::vector<Project> projects;                // in the order the user sees them
  std::optional<std::uint32_t> refresh_minutes;  // absent: the readers' default of 2; 0: on demand only
  // Set by a failed load_config: this is the empty stand-in, not the stored
  // rows, and must never be saved over them. Not part of the JSON.
  bool rows_unread = false;
  bool operator==(const Config&) const = default;
};

// The lower text of a refused save (whole message: "No se pudo guardar la
// configuración: " followed by it).
inline constexpr std::string_view kRefusedSaveText =
    "no se pudo leer la configuración guardada y guardar ahora borraría tu cuenta y tus proyectos; "
    "cierra el programa y vuelve a abrirlo";

// JSON with the keys in their fixed order: "url", "username", "fullName",
// "email"; "id", "name", "owner", "repo", "cloneUrl", "path"; "server" (null
// when signed out), "projects", "refresh_minutes" (null when absent).
void to_json(nlohmann::ordered_json& out, const Server& server);
void to_json(nlohmann::ordered_json& out, const Project& project);
void to_json(nlohmann::ordered_json& out, const Config& config);

// The stored text of `refresh_minutes` as a number: decimal digits only, with
// one optional leading "+", at most 4294967295. Anything else (empty, "+"
// alone, spaces, a sign "-", letters, an overflow) is absent.
std::optional<std::uint32_t> parse_refresh_minutes(std::string_view text);

// Reads the account, the projects (by `orden`, then by name byte order) and the
// interval. At the default database file (database_path()) it first imports
// the older configuration file once (old_config.hpp). Never fails towards the
// caller: on any failure it writes "No se pudo leer la configuración ({path}):
// {text}" and a line feed to standard error and returns the empty Config,
// marked `rows_unread` unless the failure was the older file's alone. Apart
// from a completed import it writes no row.
Config load_config(const fs::path& path);

// Why `config` cannot be stored, or nothing: a text holding the NUL character
// (a folder or an address would reach the system cut short at it), e.g. "la
// carpeta de un proyecto contiene el carácter nulo".
std::optional<std::string> unstorable_config_text(const Config& config);

// Writes the whole configuration in one deferred transaction: the account
// (upsert, or deletion when absent), each project with its position (existing
// rows keep `creado` and get a new `modificado`), deletion of the projects no
// longer listed, and the interval (upsert, or deletion of that key only). Any
// failure rolls everything back and returns SQLite's text. Refuses a Config
// marked `rows_unread` with kRefusedSaveText, and one that
// unstorable_config_text refuses with its text, and opens no transaction.
std::expected<void, std::string> write_config_rows(Connection& db, const Config& config);

// open_database + write_config_rows; failures read "No se pudo guardar la
// configuración: {text}". A Config marked `rows_unread` is refused before the
// file is opened. Never changes `config`.
std::expected<void, std::string> save_config(const fs::path& path, const Config& config);

}  // namespace quenvar::store
