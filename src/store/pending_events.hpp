#pragma once
// The queue of activity events that have not reached the central console yet
// (table `eventos_pendientes`). Events are queued as JSON text with the time of
// queueing; the delivery reads the oldest, sends them, and deletes by id. Every
// call opens and closes its own connection (or uses the one it is given), so
// threads of both programs may use the queue at once: SQLite's locking with the
// 5 s busy time-out orders the writes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.hpp"

namespace quenvar::store {

namespace fs = std::filesystem;

struct PendingEvent {
  std::string id;     // the event's own identifier
  std::string datos;  // the event as JSON text
  bool operator==(const PendingEvent&) const = default;
};

// Queues one event: "INSERT OR IGNORE INTO eventos_pendientes (id, datos,
// creado) VALUES (?1, ?2, ?3)", `creado` being the Unix time in seconds of the
// queueing. An id already queued is silently kept as it was. Keeping the queue
// within its size limit is the queueing caller's business, on the same
// connection (first overload) once the insert has succeeded.
std::expected<void, std::string> insert_pending_event(Connection& db, std::string_view id, std::string_view datos,
                                                      std::int64_t creado);
// The same through its own connection (open_database at `path`).
std::expected<void, std::string> insert_pending_event(const fs::path& path, std::string_view id,
                                                      std::string_view datos, std::int64_t creado);

// At most `limit` events, oldest first: by `creado`, then in order of insertion
// within one second. Never fails: an unopenable database gives an empty list, a
// row that is not text is skipped, and an error while reading ends the list
// with the rows read so far. A negative `limit` means no limit (SQLite's rule).
std::vector<PendingEvent> load_pending_events(const fs::path& path, std::int64_t limit);

// Deletes the events with these ids in one statement; ids no longer queued are
// no error. An empty list returns at once without opening the database.
std::expected<void, std::string> delete_pending_events(const fs::path& path, std::span<const std::string> ids);

}  // namespace quenvar::store
