#pragma once
// What a command answers the page: its reply as JSON text ("null" for a
// command that returns nothing), or one Spanish text with which the page's
// call is rejected.
#include <expected>
#include <string>

namespace quenvar::commands {

using CommandResult = std::expected<std::string, std::string>;

inline CommandResult json_null() { return std::string("null"); }

}  // namespace quenvar::commands
