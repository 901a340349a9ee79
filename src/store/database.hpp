#pragma once
// The one database file that holds all durable state but the access token:
// the signed-in account, the project list, settings and the queue of activity
// events not yet delivered. Both programs open the same file; no connection is
// kept between operations.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/sqlite.hpp"

namespace quenvar::store {

namespace fs = std::filesystem;

inline constexpr std::string_view kDatabaseFileName = "quenvar.db";

// The schema, run as one batch at every open. Every statement does nothing when
// its table already exists, so a new or deleted file is recreated transparently.
// The layout is part of the contract: SQLite keeps each table's text as written.
extern const std::string kSchemaSql;

// data_dir("APPDATA") / "quenvar.db". Touches no file; fails only when there
// is no per-user folder at all (no home folder), never falling back to a
// shared temporary folder.
std::expected<fs::path, std::string> database_path();

// Opens (creating when missing) the database at `path`, in this order:
//   1. the parent folder and every missing folder above it, each new one 0700;
//   2. the file, read-write; a new file is made 0600 (it holds the console token);
//   3. a busy time-out of 5000 ms, so a statement waits for another program's lock;
//   4. the schema batch;
//   5. user_version 1 (written only when it differs, so that opening for reading
//      does not need the write lock).
// The first failing step ends the call with its text; a connection already
// open is closed. Nothing is retried, deleted or repaired.
std::expected<Connection, std::string> open_database(const fs::path& path);

}  // namespace quenvar::store
