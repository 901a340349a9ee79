#pragma once
// Makes the writes of a configuration save fail on purpose: triggers that
// abort every insert, update and deletion of one table of the database file.
// Other tables (such as the queue of activity events) keep working, so a test
// can see what a command records about its own failed save.

#include <filesystem>
#include <string>

namespace quenvar::testing {

// The message every refused write carries.
inline constexpr const char* kRefusedWrite = "fallo de prueba";

// Every later insert, update or deletion of a row of `table` fails with
// kRefusedWrite. Throws std::runtime_error when the triggers cannot be made.
void refuse_writes_to(const std::filesystem::path& database, const std::string& table);

}  // namespace quenvar::testing
