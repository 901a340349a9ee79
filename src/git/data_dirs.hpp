#pragma once
// Per-user data folders and the per-project history folders that keep a
// project's git data away from the user's files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenvar::git {

namespace fs = std::filesystem;

// Folder names under the per-user data folders.
inline constexpr std::string_view kMakerFolder = "Brisolde";
inline constexpr std::string_view kProductFolder = "Quenvar";
inline constexpr std::string_view kHistoryFolder = "historial";

// The per-user data folder for `variable` ("APPDATA" or "LOCALAPPDATA"):
// the variable's folder when it is set, else the matching XDG folder
// ($XDG_CONFIG_HOME or ~/.config for APPDATA, $XDG_DATA_HOME or
// ~/.local/share for LOCALAPPDATA), then Brisolde/Quenvar. Never a shared
// temporary folder: with no home folder the answer is a Spanish error.
// Creates nothing.
std::expected<fs::path, std::string> data_dir(std::string_view variable);

// data_dir("LOCALAPPDATA") / "historial". Creates nothing.
std::expected<fs::path, std::string> history_root();

// FNV-1a (64-bit, low 32 bits kept) of the bytes of the path as it is
// written, with trailing separators removed. Linux paths are case-sensitive,
// so nothing is folded: two folders that differ only in case are two projects.
std::uint32_t path_hash(std::string_view path);

// The readable part of a history folder's name: the last component of the
// path as the caller wrote it, or "proyecto" when there is none.
std::string history_name_part(std::string_view path);

// history_root() / "<name>-<8 hex digits>". Touches no file.
std::expected<fs::path, std::string> history_dir_for(const fs::path& project_folder);

// True when the history folder exists as a folder, or <folder>/.git exists.
bool is_repository(const fs::path& project_folder);

// <history>/MERGE_HEAD when the history folder exists, else <folder>/.git/MERGE_HEAD.
fs::path merge_head_path(const fs::path& project_folder);

// Creates `folder` and its missing parents, each new one with mode 0700.
std::expected<void, std::string> create_private_dirs(const fs::path& folder);

}  // namespace quenvar::git
