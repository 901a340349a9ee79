#pragma once
// One-time import of the configuration file that earlier versions kept,
// `config.json` in the application-identifier folder. Loading the configuration
// from the default database runs the check; once the database holds the file's
// account and projects, the file is renamed to `config.json.importado`.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/config.hpp"
#include "store/sqlite.hpp"

namespace quenvar::store {

namespace fs = std::filesystem;

inline constexpr std::string_view kOldConfigFolder = "es.brisolde.quenvar";
inline constexpr std::string_view kOldConfigFile = "config.json";
inline constexpr std::string_view kImportedExtension = "json.importado";

// The older file: the folder of APPDATA when set, else the XDG configuration
// folder ($XDG_CONFIG_HOME or ~/.config), then es.brisolde.quenvar/config.json.
// Fails only when there is no home folder.
std::expected<fs::path, std::string> old_config_path();

// Reads the older file's text strictly: one JSON value (white space around it
// only) holding a Config with the keys "server", "projects", "refresh_minutes"
// (each optional, none twice, other keys ignored). "server" is null or an
// account with text "url" and "username" and optional text "fullName" and
// "email"; "projects" is a list (not null) of projects with all six text keys;
// "refresh_minutes" is null or a whole number from 0 to 4294967295. Each record
// may also be a list of its fields in declaration order, leading fields
// required, later ones optional. A text holding the NUL character (written
// \u0000) is refused: a path cut short at it would name another folder. The
// error names the problem with its line and column, in Spanish.
std::expected<Config, std::string> parse_old_config(std::string_view text);

// The outcome of a failed import, for load_config: whether the database rows
// were read and known to hold no account and no project at the moment of the
// failure (a broken or unreadable older file), or not (a database failure).
struct ImportFailure {
  std::string text;
  bool rows_known_empty = false;
};

// The import check on an open connection to the default database, with the
// older file at `old_file`:
//   1. count the account and project rows; any row, or no regular file at
//      `old_file`, means there is nothing to do;
//   2. read the file (valid UTF-8) and parse it; a parse error reads
//      "config.json no válido: {message}";
//   3. write it with write_config_rows through a second connection to the same
//      file (busy time-out 5000 ms, no schema), all or nothing;
//   4. rename the file to config.json.importado (a failed rename is ignored:
//      the database is no longer empty, so the file is not read again).
// A failure leaves the file where it is, so the next load tries again.
std::expected<void, ImportFailure> import_old_config_from(Connection& db, const fs::path& old_file);

// import_old_config_from with old_config_path(); without a home folder there
// is nothing to import.
std::expected<void, std::string> import_old_config(Connection& db);

}  // namespace quenvar::store
