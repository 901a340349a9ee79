/*
 * Installs triggers on a table that raise ABORT with kRefusedWrite before any insert, update or
 * delete.
 */
#include "support/db_faults.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "store/database.hpp"

namespace quenvar::testing {

void refuse_writes_to(const std::filesystem::path& database, const std::string& table) {
  auto db = store::open_database(database);
  if (!db) throw std::runtime_error(db.error());
  // One trigger per operation, named after the table and operation. Calling this twice for the
  // same table fails on the name clash and throws.
  for (const char* operation : {"INSERT", "UPDATE", "DELETE"}) {
    auto made = db->exec(fmt::format("CREATE TRIGGER fallo_{0}_{1} BEFORE {1} ON {0} "
                                     "BEGIN SELECT RAISE(ABORT, '{2}'); END",
                                     table, operation, kRefusedWrite));
    if (!made) throw std::runtime_error(made.error());
  }
}

}  // namespace quenvar::testing
