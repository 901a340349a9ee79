#pragma once
// A thin RAII layer over SQLite's C interface: a connection that closes itself,
// prepared statements with bound parameters, and a transaction that rolls back
// unless it was committed. Every failure is a Spanish sentence that keeps
// SQLite's own text in parentheses, so a diagnostic still names the cause.
//
// A Connection belongs to one thread; none is kept between operations.

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::store {

namespace fs = std::filesystem;

// How long a statement waits for another connection's lock before failing.
inline constexpr int kBusyTimeoutMs = 5000;

// "{Spanish description of the result code} ({SQLite's message})". `db` may be
// null (the message is then SQLite's generic text for the code).
std::string sqlite_error_text(sqlite3* db, int rc);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// "?,?,?" with `count` parameters, for an IN list bound one value each.
std::string sql_placeholders(std::size_t count);

class Statement;

class Connection {
 public:
  // Opens `path` with SQLite's `flags` (SQLITE_OPEN_READWRITE, ...). A handle
  // that SQLite hands back together with an error is closed before returning.
  static std::expected<Connection, std::string> open(const fs::path& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* handle() const { return db_; }

  std::expected<void, std::string> set_busy_timeout(int milliseconds);

  // Runs one or more statements given as one text, with no parameters.
  std::expected<void, std::string> exec(const std::string& sql);

  // Prepares exactly one statement.
  std::expected<Statement, std::string> prepare(std::string_view sql);

  // True while an explicit transaction is open on this connection.
  bool in_transaction() const;

  // The file of the main database, or an empty text for a database without one.
  std::string filename() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1. Text is copied, so temporaries are safe.
  std::expected<void, std::string> bind_text(int index, std::string_view value);
  std::expected<void, std::string> bind_int64(int index, std::int64_t value);

  // One step: true when a row is ready, false when the statement has finished.
  std::expected<bool, std::string> step();

  // Runs the statement to its end, ignoring any rows.
  std::expected<void, std::string> run();

  // The column of the current row (numbered from 0) when it holds text that is
  // valid UTF-8; nothing for NULL, numbers, blobs or malformed text.
  std::optional<std::string> column_text(int column) const;
  std::int64_t column_int64(int column) const;
  int column_count() const;

  sqlite3_stmt* handle() const { return stmt_; }

  // Ends the current execution so the statement holds no lock, keeping bindings.
  void reset();

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void finalize();
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// An explicit transaction. Unless commit() succeeded, the destructor rolls it
// back when the connection is still inside it (SQLite may already have ended
// it on some errors).
class Transaction {
 public:
  // `begin_sql` is "BEGIN DEFERRED", "BEGIN IMMEDIATE" or "BEGIN EXCLUSIVE".
  static std::expected<Transaction, std::string> begin(Connection& connection,
                                                       const std::string& begin_sql = "BEGIN DEFERRED");

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  std::expected<void, std::string> commit();
  void rollback();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_ = nullptr;
};

}  // namespace quenvar::store
