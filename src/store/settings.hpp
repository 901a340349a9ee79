#pragma once
// Reading one setting of the `ajustes` table by its key. The refresh interval
// is written with the configuration (config.hpp); the other keys, such as
// `pre_central_equipo_token`, are read here by whoever needs them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::store {

namespace fs = std::filesystem;

inline constexpr std::string_view kRefreshMinutesKey = "refresh_minutes";
inline constexpr std::string_view kCentralTeamTokenKey = "pre_central_equipo_token";

// The stored value of `key` ("" when stored empty), or nothing when there is
// no row. Never fails: an unopenable database or any SQLite error also gives
// nothing, silently, so a reader such as the event delivery simply goes on.
std::optional<std::string> read_setting(const fs::path& path, std::string_view key);

}  // namespace quenvar::store
