#pragma once
// Helpers for the store tests: a raw connection that bypasses the store's own
// functions, so that rows can be planted and read back independently.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "store/sqlite.hpp"

namespace quenvar::store::testing {

// A plain connection with the busy time-out, no schema.
inline Connection raw(const std::filesystem::path& path) {
  auto db = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(db.has_value()) << (db ? "" : db.error());
  (void)db->set_busy_timeout(kBusyTimeoutMs);
  return std::move(*db);
}

inline void exec(const std::filesystem::path& path, const std::string& sql) {
  auto db = raw(path);
  auto done = db.exec(sql);
  ASSERT_TRUE(done.has_value()) << done.error() << "\n" << sql;
}

// Every row of `sql`, each column as text ("NULL" for NULL), joined by "|".
inline std::vector<std::string> rows(const std::filesystem::path& path, const std::string& sql) {
  auto db = raw(path);
  auto stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << (stmt ? "" : stmt.error());
  std::vector<std::string> out;
  if (!stmt) return out;
  const int columns = stmt->column_count();
  for (;;) {
    auto row = stmt->step();
    EXPECT_TRUE(row.has_value()) << (row ? "" : row.error());
    if (!row || !*row) break;
    std::string line;
    for (int c = 0; c < columns; ++c) {
      if (c > 0) line += '|';
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), c));
      line += text != nullptr ? text : "NULL";
    }
    out.push_back(line);
  }
  return out;
}

inline long long count(const std::filesystem::path& path, const std::string& table) {
  auto found = rows(path, "SELECT COUNT(*) FROM " + table);
  return found.empty() ? -1 : std::stoll(found.front());
}

inline long long elapsed_ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace quenvar::store::testing
