/*
 * Opens the database, prepares one keyed SELECT on the ajustes table and returns the first
 * matching row's text, giving nothing at any failed step.
 */
#include "store/settings.hpp"

#include "store/database.hpp"

namespace quenvar::store {

std::optional<std::string> read_setting(const fs::path& path, std::string_view key) {
  auto db = open_database(path);
  if (!db) return std::nullopt;
  auto stmt = db->prepare("SELECT valor FROM ajustes WHERE clave = ?1");
  if (!stmt || !stmt->bind_text(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  return stmt->column_text(0);
}

}  // namespace quenvar::store
