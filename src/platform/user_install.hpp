#pragma once
// What the windowed program puts in the user's own folders at every start, so
// that it can be found like any installed program: the console command on the
// path (console_link.hpp), the launcher entry
// ~/.local/share/applications/es.brisolde.quenvar.desktop whose command is the
// running windowed program, and the product's mark as the icon of that name
// in the user's hicolor theme. Nothing here is ever reported: the program
// works the same without any of it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kDesktopId = "es.brisolde.quenvar";
// The line that marks a launcher entry as written by this program; an entry
// without it was made by someone else and is left alone.
inline constexpr std::string_view kDesktopEntryMark = "X-Quenvar-Managed=true";
inline constexpr std::string_view kDesktopComment = "Sube, descarga y publica tus proyectos sin usar git";

// The Exec value that starts `program` with no arguments: the path quoted as
// the launcher format asks. nullopt when the path is not absolute or cannot be
// written in an entry (not UTF-8, or holding control characters).
std::optional<std::string> desktop_exec_value(const fs::path& program);

// The whole launcher entry for `program`; nullopt as desktop_exec_value.
std::optional<std::string> desktop_entry_text(const fs::path& program);

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; empty
// when neither can be had.
fs::path user_data_home();

enum class FileDone { written, unchanged };

// Writes `content` to `file` (creating its folder) unless it already holds
// exactly that, through a temporary file renamed into place. When `mark` is
// not empty, an existing file is replaced only when it has `mark` as one of
// its lines; any other existing file, and anything that is not a regular
// file, is left alone with an error.
std::expected<FileDone, std::string> place_own_file(const fs::path& file, std::string_view content,
                                                    std::string_view mark);

struct UserInstall {
  fs::path program;          // the running windowed program, absolute
  std::string_view icon_svg;  // the product's mark
  fs::path bin;              // where the console command goes (user_bin_folder())
  fs::path data_home;        // user_data_home()
};

// Places the console command (when the console program lies beside
// `program`), the launcher entry and the icon; each independently, silently.
// Only a program named quenvar-app is placed, so that test programs and
// other builds never put themselves in the user's menus.
void install_for_user(const UserInstall& install);

// install_for_user for the running program, with HOME and the XDG folders.
void install_running_program_for_user(std::string_view icon_svg);

}  // namespace quenvar::platform
