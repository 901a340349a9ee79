#pragma once
// The per-user installation: every version in a folder of its own under
// ~/.local/lib/quenvar, and a symbolic link `current` to the one that runs.
// A version is unpacked into a hidden temporary folder, checked, renamed into
// place, and only then is `current` switched, by renaming a new link over the
// old one: at every moment `current` names a complete version.
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quenvar::update {

namespace fs = std::filesystem;

inline constexpr std::string_view kCurrentLink = "current";

// ~/.local/lib/quenvar; a Spanish reason when there is no home folder.
std::expected<fs::path, std::string> default_install_root();

// Installs the (already verified) package `package` as `version` under
// `root` and points `current` at it. The package must hold `program_name` as
// a regular file at its top. On success, the program's path through
// `current`; on failure `current` and the installed versions are as before
// and nothing of the package is left behind. When `stop` is requested
// before the version is put in place, nothing is (kStoppedByQuit).
std::expected<fs::path, std::string> install_version(const fs::path& root, std::string_view version,
                                                     std::string_view package, std::string_view program_name,
                                                     std::stop_token stop = {});

// The version `current` names under `root`, if any.
std::optional<std::string> current_version(const fs::path& root);

}  // namespace quenvar::update
