#pragma once
// Reading and writing whole files in tests, byte for byte (no line-end
// translation), so that what a test compares is exactly what is on disk.

#include <filesystem>
#include <string>
#include <string_view>

namespace quenvar::testing {

// The whole content of `path`; throws std::runtime_error when it cannot be
// opened, so that a missing file stops the test with its name.
std::string read_text(const std::filesystem::path& path);

// Replaces `path` with `content`, creating its folders; throws
// std::runtime_error when it cannot be written.
void write_text(const std::filesystem::path& path, std::string_view content);

}  // namespace quenvar::testing
