/*
 * Wraps SQLite handles in move-only owners. Connection::open yields a Connection, whose prepare
 * yields Statements that keep the raw connection pointer only to format error texts.
 * Transaction::begin runs a BEGIN text on a Connection and later runs COMMIT or ROLLBACK through a
 * raw pointer to it, so the Connection must outlive the Transaction. Each failing call turns its
 * result code into text via sqlite_error_text, reading the connection's message before anything
 * else can overwrite it.
 */
#include "store/sqlite.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

namespace quenvar::store {

namespace {

std::string_view describe_code(int rc) {
  // Masking with 0xff keeps the primary code of an extended one: SQLITE_IOERR_READ is 266, and 266
  // & 0xff is 10, SQLITE_IOERR.
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "la base de datos está ocupada por otro programa";
    case SQLITE_CANTOPEN:
      return "no se puede abrir el archivo de la base de datos";
    case SQLITE_NOTADB:
      return "el archivo no es una base de datos";
    case SQLITE_CORRUPT:
      return "el archivo de la base de datos está dañado";
    case SQLITE_FULL:
      return "el disco está lleno";
    case SQLITE_READONLY:
      return "la base de datos no admite cambios";
    case SQLITE_IOERR:
      return "error al leer o escribir la base de datos";
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return "no hay permiso para usar la base de datos";
    case SQLITE_NOMEM:
      return "no queda memoria";
    case SQLITE_CONSTRAINT:
      return "un dato no cumple las reglas de la base de datos";
    case SQLITE_TOOBIG:
      return "un dato es demasiado grande";
    case SQLITE_RANGE:
      return "parámetro fuera de rango";
    default:
      return "error de la base de datos";
  }
}

}  // namespace

std::string sqlite_error_text(sqlite3* db, int rc) {
  // A connection's own message is more specific than the generic text for the code, but a failed
  // open or an oversized SQL text may come with no connection.
  const char* detail = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // A null detail falls back to the generic text, so the format never receives a null pointer.
  return fmt::format("{} ({})", describe_code(rc), detail != nullptr ? detail : sqlite3_errstr(rc));
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra = 0;
    char32_t code = 0;
    char32_t min = 0;
    // The lead byte gives the number of continuation bytes, its payload bits and the smallest code
    // point that length may encode; e.g. 0xE2 matches 1110xxxx, so extra is 2, code starts at 0x02
    // and min is 0x800.
    if ((c & 0xe0) == 0xc0) {
      extra = 1, code = c & 0x1f, min = 0x80;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2, code = c & 0x0f, min = 0x800;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3, code = c & 0x07, min = 0x10000;
    } else {
      // A lone continuation byte (10xxxxxx) or any byte from 0xF8 up is rejected here.
      return false;
    }
    // The lead plus its extra bytes must fit: at i=2 in a 3-byte text only the lead remains, and 3
    // - 2 <= 1 rejects a two-byte sequence.
    if (n - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(bytes[i + k]);
      if ((cc & 0xc0) != 0x80) return false;
      // Each continuation adds six bits: E2 82 AC builds 0x02, then 0x82, then 0x20AC.
      code = (code << 6) | (cc & 0x3f);
    }
    // Rejects overlong forms (C0 80 decodes to 0, below min 0x80), values past U+10FFFF and the
    // UTF-16 surrogate range.
    if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

std::string sql_placeholders(std::size_t count) {
  std::string list;
  // Two characters per value is one more than needed: 3 values give "?,?,?", five characters; 0
  // gives an empty text.
  list.reserve(count * 2);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) list += ',';
    list += '?';
  }
  return list;
}

// ---- Connection ----

std::expected<Connection, std::string> Connection::open(const fs::path& path, int flags) {
  sqlite3* db = nullptr;
  // SQLite may hand back a handle even when opening fails, so db is used in both branches.
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message is taken before closing because it lives in the handle; closing a null handle
    // does nothing.
    std::string text = sqlite_error_text(db, rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(text));
  }
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Guards self-move, which would otherwise close the very handle it then keeps.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (db_ != nullptr) {
    // v2 defers the close until any statement still alive is finalized.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::expected<void, std::string> Connection::set_busy_timeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(db_, milliseconds);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error_text(db_, rc));
  return {};
}

std::expected<void, std::string> Connection::exec(const std::string& sql) {
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error_text(db_, rc));
  return {};
}

std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  // prepare_v2 takes the length as int, so longer text is refused as too big before the cast could
  // wrap.
  if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return std::unexpected(sqlite_error_text(nullptr, SQLITE_TOOBIG));
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = sqlite_error_text(db_, rc);
    sqlite3_finalize(stmt);
    return std::unexpected(std::move(text));
  }
  // Text holding only whitespace or comments prepares to a null statement with SQLITE_OK; wrapping
  // it would give a Statement that cannot step.
  if (stmt == nullptr) {
    return std::unexpected(std::string("error de la base de datos (sentencia vacía)"));
  }
  return Statement(db_, stmt);
}

// SQLite reports autocommit as 0 while a BEGIN is open; a closed connection counts as outside any
// transaction.
bool Connection::in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

std::string Connection::filename() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name != nullptr ? std::string(name) : std::string();
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement already held is finalized before taking the other's, so it is not leaked.
    finalize();
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { finalize(); }

void Statement::finalize() {
  if (stmt_ != nullptr) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

std::expected<void, std::string> Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, and the 64-bit length avoids narrowing a large
  // size.
  const int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error_text(db_, rc));
  return {};
}

std::expected<void, std::string> Statement::bind_int64(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error_text(db_, rc));
  return {};
}

std::expected<bool, std::string> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  // SQLITE_ROW and SQLITE_DONE are the only successes; SQLITE_BUSY after the busy timeout, for
  // one, becomes an error.
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  std::string text = sqlite_error_text(db_, rc);
  // A failed execution must not keep its lock while the caller decides what to do.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(text));
}

std::expected<void, std::string> Statement::run() {
  // Steps until done, discarding rows; the first error ends the loop with that text.
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return {};
  }
}

std::optional<std::string> Statement::column_text(int column) const {
  // Checking the stored type first keeps numbers and blobs out, since column_text would otherwise
  // convert them to text.
  if (sqlite3_column_type(stmt_, column) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return std::nullopt;  // out of memory while converting
  // The byte count is read after column_text so it measures the converted text, and it keeps any
  // embedded NUL bytes.
  std::string value(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (!is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

void Statement::reset() {
  if (stmt_ != nullptr) sqlite3_reset(stmt_);
}

// ---- Transaction ----

std::expected<Transaction, std::string> Transaction::begin(Connection& connection, const std::string& begin_sql) {
  // Only a successful BEGIN yields a Transaction, so the destructor never rolls back something it
  // did not start.
  if (auto begun = connection.exec(begin_sql); !begun) return std::unexpected(std::move(begun.error()));
  return Transaction(connection);
}

Transaction::Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}

Transaction::~Transaction() { rollback(); }

std::expected<void, std::string> Transaction::commit() {
  // A committed, rolled-back or moved-from transaction has no pointer left, so a second commit
  // succeeds without running anything.
  if (connection_ == nullptr) return {};
  if (auto done = connection_->exec("COMMIT"); !done) {
    // A COMMIT that finds the file busy leaves the transaction open; the
    // destructor (or an explicit rollback) ends it.
    return std::unexpected(std::move(done.error()));
  }
  // Cleared only after success, so a failed COMMIT still lets the destructor roll back.
  connection_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (connection_ == nullptr) return;
  // Checking autocommit avoids a ROLLBACK when SQLite has already ended the transaction by itself;
  // any failure of the ROLLBACK is ignored.
  if (connection_->in_transaction()) (void)connection_->exec("ROLLBACK");
  connection_ = nullptr;
}

}  // namespace quenvar::store
