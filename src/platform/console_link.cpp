#include "platform/console_link.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

namespace quenvar::platform {

namespace {

ConsoleLinkFailure failure(ConsoleLinkProblem problem, std::string detail = {}) {
  return ConsoleLinkFailure{problem, std::move(detail)};
}

}  // namespace

bool is_our_console_link(const fs::path& link, const fs::path& console_program) {
  std::error_code error;
  fs::path target = fs::read_symlink(link, error);
  if (error) return false;
  if (target == console_program) return true;
  if (target.filename() != kConsoleProgramFile) return false;
  if (target.is_relative()) target = link.parent_path() / target;
  target = target.lexically_normal();
  // A console program that is gone is ours only when it was a version of this
  // very installation: a folder beside this one in its tree of versions (the
  // folder that holds them also holds the `current` link). A broken link to
  // anywhere else may be someone else's, waiting for its program to return.
  const bool exists = fs::exists(target, error);
  if (error) return false;
  if (!exists) {
    const fs::path versions = console_program.lexically_normal().parent_path().parent_path();
    return target.parent_path().parent_path() == versions && fs::is_symlink(versions / "current", error);
  }
  // One beside a windowed program is a console program of ours, of any version.
  return fs::is_regular_file(target.parent_path() / kWindowedProgramFile, error);
}

std::expected<ConsoleLinkDone, ConsoleLinkFailure> place_console_link(const fs::path& console_program,
                                                                      const fs::path& bin) {
  std::error_code error;
  if (!console_program.is_absolute() || !fs::is_regular_file(console_program, error)) {
    return std::unexpected(failure(ConsoleLinkProblem::program_missing));
  }
  const fs::path link = bin / kConsoleProgramFile;
  fs::create_directories(bin, error);
  if (error) return std::unexpected(failure(ConsoleLinkProblem::system_error, error.message()));

  const auto existing = fs::symlink_status(link, error);
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected(failure(ConsoleLinkProblem::system_error, error.message()));
  }
  const bool present = fs::exists(existing);
  if (present && (!fs::is_symlink(existing) || !is_our_console_link(link, console_program))) {
    return std::unexpected(failure(ConsoleLinkProblem::foreign_file));
  }
  if (present && fs::read_symlink(link, error) == console_program && !error) return ConsoleLinkDone::already_placed;

  static std::atomic<unsigned> counter{0};
  const fs::path staged = bin / fmt::format(".quenvar-{}-{}.tmp", ::getpid(), counter++);
  fs::create_symlink(console_program, staged, error);
  if (error) return std::unexpected(failure(ConsoleLinkProblem::system_error, error.message()));
  // A link of ours is replaced in one step; where there was nothing, the new
  // link never replaces whatever may have appeared meanwhile.
  const int moved = present ? ::rename(staged.c_str(), link.c_str())
                            : ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, link.c_str(), RENAME_NOREPLACE);
  const int saved_errno = errno;
  if (moved != 0) {
    fs::remove(staged, error);
    if (saved_errno == EEXIST) return std::unexpected(failure(ConsoleLinkProblem::foreign_file));
    return std::unexpected(
        failure(ConsoleLinkProblem::system_error, std::generic_category().message(saved_errno)));
  }
  return ConsoleLinkDone::placed;
}

fs::path user_bin_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return {};
  return fs::path(home) / ".local" / "bin";
}

bool folder_on_path(const fs::path& folder) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string_view all(path);
  const fs::path wanted = folder.lexically_normal();
  std::size_t start = 0;
  while (start <= all.size()) {
    const auto colon = std::min(all.find(':', start), all.size());
    const fs::path entry = fs::path(all.substr(start, colon - start)).lexically_normal();
    if (entry == wanted || entry == wanted / "") return true;
    start = colon + 1;
  }
  return false;
}

bool login_profile_adds_user_bin(const fs::path& home) {
  // Read line by line, comments skipped: only a line that names the folder
  // counts ("$HOME/.local/bin" in Debian's default profile).
  std::ifstream profile(home / ".profile");
  std::string line;
  std::size_t read = 0;
  while (read < 64 * 1024 && std::getline(profile, line)) {
    read += line.size() + 1;
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.find("/.local/bin") != std::string::npos) return true;
  }
  return false;
}

}  // namespace quenvar::platform
