#pragma once
// The console command on the user's path: a symbolic link
// ~/.local/bin/quenvar to the console program shipped beside the windowed
// program. Debian's default login profile puts ~/.local/bin on the path once
// the folder exists, so no start-up file of the user is ever edited.
//
// The link is made aside and renamed into place, so the path never holds half
// a link. Only what this program made is ever replaced: a link to the console
// program of an installation of ours (this one or an earlier one, or a
// version of this installation's tree since removed). Any other file or link
// there, a broken link to anywhere else included, belongs to someone else and
// is left as it is.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace quenvar::platform {

namespace fs = std::filesystem;

inline constexpr std::string_view kConsoleProgramFile = "quenvar";
inline constexpr std::string_view kWindowedProgramFile = "quenvar-app";

enum class ConsoleLinkDone {
  placed,          // the link was made or moved to this installation
  already_placed,  // it already named this installation's console program
};

enum class ConsoleLinkProblem {
  program_missing,  // no console program at the given path
  foreign_file,     // the link's path holds something that is not ours
  system_error,     // the folder or the link could not be made
};

struct ConsoleLinkFailure {
  ConsoleLinkProblem problem = ConsoleLinkProblem::system_error;
  std::string detail;  // the system's text, for system_error
};

// Places `bin`/quenvar as a link to `console_program`, creating `bin` (with
// its parents) when missing.
std::expected<ConsoleLinkDone, ConsoleLinkFailure> place_console_link(const fs::path& console_program,
                                                                      const fs::path& bin);

// Whether the link at `link` is one this program made (see above).
bool is_our_console_link(const fs::path& link, const fs::path& console_program);

// $HOME/.local/bin, or empty when HOME is not set to an absolute path.
fs::path user_bin_folder();

// Whether `folder` is one of the entries of PATH (a trailing "/" ignored).
bool folder_on_path(const fs::path& folder);

// Whether the user's login profile (`home`/.profile) puts ~/.local/bin on the
// path at login, as Debian's default one does when the folder exists then.
bool login_profile_adds_user_bin(const fs::path& home);

}  // namespace quenvar::platform
