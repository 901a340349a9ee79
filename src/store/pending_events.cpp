/*
 * Adds, lists and removes queued activity events in eventos_pendientes. Each call prepares one
 * statement, binds its parameters by position and runs it.
 */
#include "store/pending_events.hpp"

#include <fmt/format.h>

#include "store/database.hpp"

namespace quenvar::store {

std::expected<void, std::string> insert_pending_event(Connection& db, std::string_view id, std::string_view datos,
                                                      std::int64_t creado) {
  // OR IGNORE turns a duplicate id into a successful no-op, so queueing the same event again
  // leaves the first copy in place.
  auto stmt = db.prepare("INSERT OR IGNORE INTO eventos_pendientes (id, datos, creado) VALUES (?1, ?2, ?3)");
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  if (auto bound = stmt->bind_text(1, id); !bound) return bound;
  if (auto bound = stmt->bind_text(2, datos); !bound) return bound;
  if (auto bound = stmt->bind_int64(3, creado); !bound) return bound;
  return stmt->run();
}

std::expected<void, std::string> insert_pending_event(const fs::path& path, std::string_view id,
                                                      std::string_view datos, std::int64_t creado) {
  // Opens and closes a connection for this single insert, so the schema batch runs each time.
  auto db = open_database(path);
  if (!db) return std::unexpected(std::move(db.error()));
  return insert_pending_event(*db, id, datos, creado);
}

std::vector<PendingEvent> load_pending_events(const fs::path& path, std::int64_t limit) {
  std::vector<PendingEvent> events;
  auto db = open_database(path);
  if (!db) return events;
  auto stmt = db->prepare("SELECT id, datos FROM eventos_pendientes ORDER BY creado, rowid LIMIT ?1");
  // A failed bind of the limit also gives the empty list.
  if (!stmt || !stmt->bind_int64(1, limit)) return events;
  for (;;) {
    auto row = stmt->step();
    if (!row || !*row) break;
    auto id = stmt->column_text(0);
    auto datos = stmt->column_text(1);
    if (!id || !datos) continue;
    events.push_back(PendingEvent{std::move(*id), std::move(*datos)});
  }
  return events;
}

std::expected<void, std::string> delete_pending_events(const fs::path& path, std::span<const std::string> ids) {
  if (ids.empty()) return {};
  auto db = open_database(path);
  if (!db) return std::unexpected(std::move(db.error()));
  // Binds each id to parameter i + 1, so the placeholder list must hold exactly ids.size()
  // entries; many ids make one long statement.
  auto stmt = db->prepare(fmt::format("DELETE FROM eventos_pendientes WHERE id IN ({})", sql_placeholders(ids.size())));
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (auto bound = stmt->bind_text(static_cast<int>(i + 1), ids[i]); !bound) return bound;
  }
  return stmt->run();
}

}  // namespace quenvar::store
