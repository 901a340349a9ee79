// The git work of adding a project: take over a folder that already is a
// working copy of the repository, or download the repository into an empty
// (or missing) folder, or link a folder that already holds the files to a
// fresh history folder without touching them.
#include <unistd.h>

#include <array>
#include <cstdint>
#include <ctime>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "commands/add_project.hpp"
#include "commands/project_commands.hpp"
#include "git/data_dirs.hpp"
#include "git/sparse.hpp"

namespace quenvar::commands {

namespace {

using Done = std::expected<void, std::string>;

std::string path_text(const fs::path& path) { return git::lossy_utf8(path.native()); }

std::string folder_has_files_marker(const fs::path& target) {
  return fmt::format("{}{}", kFolderHasFilesMarker, path_text(target));
}

// The folder exists and either cannot be listed or lists at least one entry.
bool has_entries(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return false;
  fs::directory_iterator it(folder, ec);
  if (ec) return true;
  return it != fs::directory_iterator();
}

// A folder holding something besides a `.git` entry.
bool has_files_besides_git(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename() != ".git") return true;
  }
  return false;
}

// The entry count in a git index's header ("DIRC", version, count, big-endian),
// or nullopt when the file is missing or is no index.
std::optional<std::uint32_t> index_entry_count(const fs::path& index) {
  std::ifstream in(index, std::ios::binary);
  std::array<unsigned char, 12> header{};
  if (!in.read(reinterpret_cast<char*>(header.data()), header.size())) return std::nullopt;
  if (header[0] != 'D' || header[1] != 'I' || header[2] != 'R' || header[3] != 'C') return std::nullopt;
  return (std::uint32_t{header[8]} << 24) | (std::uint32_t{header[9]} << 16) | (std::uint32_t{header[10]} << 8) |
         std::uint32_t{header[11]};
}

// The origin git uses for `target` is `clone_url`'s repository.
bool origin_matches(const git::GitIdentity& identity, const fs::path& target, const std::string& clone_url) {
  auto origin = git::git_run(identity, target, {"config", "--get", "remote.origin.url"});
  return origin && same_repository_address(git::trim(*origin), clone_url);
}

enum class Found {
  Nothing,  // no repository: download or link
  Project,  // a sound working copy of this repository: register it as it is
  Stale,    // a history folder that is not sound: to be moved aside (under the git lock)
};

// What is already at the target. A repository of another address is refused,
// so that no upload ever goes to the repository some other folder belongs to.
std::expected<Found, std::string> examine_target(const git::GitIdentity& identity, const fs::path& target,
                                                 const fs::path& history, const std::string& clone_url) {
  std::error_code ec;
  if (fs::is_directory(history, ec)) {
    if (!history_is_sound(identity, target, history)) return Found::Stale;
  } else if (!fs::exists(fs::symlink_status(target / ".git", ec))) {
    return Found::Nothing;
  }
  if (!origin_matches(identity, target, clone_url)) return std::unexpected(std::string(kFolderOfOtherProject));
  return Found::Project;
}

// Today's local date as "YYYY-MM-DD".
std::string local_date_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Whatever is at `history` goes to a free old-copy name beside it: it may
// hold commits that were never uploaded. Returns where it went, or nullopt
// when nothing was there.
std::expected<std::optional<fs::path>, std::string> move_history_aside(const fs::path& history) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(history, ec))) return std::nullopt;
  const fs::path copy = old_history_copy_path(history, local_date_text());
  fs::rename(history, copy, ec);
  if (ec) return std::unexpected(fmt::format(kCannotPrepareHistory, ec.message()));
  return copy;
}

Done prepare_history(const fs::path& history) {
  // Nothing of an earlier history is deleted: examine_target found none, and
  // should something have appeared at its path since, it is kept aside.
  if (auto moved = move_history_aside(history); !moved) return std::unexpected(moved.error());
  auto root = git::history_root();
  if (!root) return std::unexpected(fmt::format(kCannotPrepareHistory, root.error()));
  if (auto made = git::create_private_dirs(*root); !made) {
    return std::unexpected(fmt::format(kCannotPrepareHistory, made.error()));
  }
  return {};
}

Done git_step(const git::GitIdentity& identity, const fs::path& folder, const std::vector<std::string>& args) {
  auto out = git::git_run(identity, folder, args);
  if (!out) return std::unexpected(out.error());
  return {};
}

// Download into a missing or empty `target`: the git data go to the history
// folder, the folder gets the files of the server's main branch.
Done clone_steps(const git::GitIdentity& identity, const std::string& clone_url, const fs::path& target,
                 const fs::path& history) {
  const fs::path parent = target.parent_path();
  if (auto cloned = git_step(identity, parent,
                             {"clone", "--no-checkout", fmt::format("--separate-git-dir={}", path_text(history)), "--",
                              clone_url, path_text(target)});
      !cloned) {
    return cloned;
  }
  // From here on the runner points git at the history folder, and the
  // project folder holds only the user's files.
  std::error_code ec;
  fs::remove(target / ".git", ec);
  if (auto set = git::sparse_checkout_set(identity, target); !set) return set;
  auto branch = git::git_run(identity, target, {"symbolic-ref", "--short", "HEAD"});
  if (!branch) return std::unexpected(branch.error());
  if (auto checked = git_step(identity, target, {"checkout", "--quiet", std::string(git::trim(*branch))}); !checked) {
    return checked;
  }
  return git::sync_sparse_and_ignores(identity, target);
}

Done clone_into(const git::GitIdentity& identity, const std::string& clone_url, const fs::path& target,
                const fs::path& history) {
  std::error_code ec;
  const bool target_existed = fs::exists(fs::symlink_status(target, ec));
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format(kCannotCreateFolder, ec.message()));
  if (auto prepared = prepare_history(history); !prepared) return prepared;
  auto done = clone_steps(identity, clone_url, target, history);
  if (!done) {
    // A half-made copy must not stay: its history would be taken for the
    // project's next time, with an index that says every file was deleted.
    fs::remove_all(history, ec);
    if (!target_existed) {
      fs::remove_all(target, ec);
    } else {
      // It was empty before: everything in it now came from this download.
      for (fs::directory_iterator it(target, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
      }
    }
  }
  return done;
}

// Link a `target` that already holds the files: the repository is downloaded
// into a temporary folder beside it with its git data in the history folder,
// which then serves `target`; the index is set to the server's last commit
// and the user's files stay as they are, so what differs shows as changes.
Done link_steps(const git::GitIdentity& identity, const std::string& clone_url, const fs::path& target,
                const fs::path& history) {
  const fs::path parent = target.parent_path();
  const fs::path link = parent / fmt::format(kLinkFolderName, ::getpid());
  std::error_code ec;
  fs::remove_all(link, ec);
  auto cloned = git_step(identity, parent,
                         {"clone", "--no-checkout", fmt::format("--separate-git-dir={}", path_text(history)), "--",
                          clone_url, path_text(link)});
  fs::remove_all(link, ec);
  if (!cloned) return cloned;
  if (auto set = git::sparse_checkout_set(identity, target); !set) return set;
  if (auto reset = git_step(identity, target, {"reset", "--quiet", "--mixed", "HEAD"}); !reset) return reset;
  (void)git::git_ok(identity, target, {"sparse-checkout", "reapply"});
  return git::sync_sparse_and_ignores(identity, target);
}

Done link_into(const git::GitIdentity& identity, const std::string& clone_url, const fs::path& target,
               const fs::path& history) {
  if (auto prepared = prepare_history(history); !prepared) return prepared;
  auto done = link_steps(identity, clone_url, target, history);
  if (!done) {
    // The user's files were never touched; only the new history goes.
    std::error_code ec;
    fs::remove_all(history, ec);
  }
  return done;
}

}  // namespace

fs::path old_history_copy_path(const fs::path& history, std::string_view date) {
  const std::string base = fmt::format("{}{}{}", history.filename().native(), kOldHistoryCopy, date);
  fs::path copy = history.parent_path() / base;
  std::error_code ec;
  for (int counter = 2; fs::exists(fs::symlink_status(copy, ec)); ++counter) {
    copy = history.parent_path() / fmt::format("{}-{}", base, counter);
  }
  return copy;
}

bool history_is_sound(const git::GitIdentity& identity, const fs::path& target, const fs::path& history) {
  if (!has_files_besides_git(target)) return false;
  if (!git::git_ok(identity, target, {"rev-parse", "--verify", "--quiet", "HEAD^{commit}"})) return false;
  const auto entries = index_entry_count(history / "index");
  if (!entries) return false;
  if (*entries > 0) return true;
  auto tree = git::git_run(identity, target, {"ls-tree", "HEAD"});
  return tree && git::trim(*tree).empty();
}

// 1. A sound working copy of this repository at the target is registered as
//    it is; a repository of another address is refused.
// 2. A target with entries and no `reuse` gives the marker.
// 3. Under the git lock, to its end: the target is examined again (another
//    add of the same folder may have finished meanwhile, and nothing is
//    deleted on the strength of an earlier look); a history folder that is
//    not sound is moved aside under an old-copy name (it may hold commits
//    never uploaded; the reply says where it went); then the repository is
//    downloaded into a missing or empty target, or linked to a target with
//    entries. Whatever a failed download or link created is removed again.
std::expected<std::optional<std::string>, std::string> clone_or_link_project(const App& app,
                                                                             const std::string& clone_url,
                                                                             const fs::path& target,
                                                                             const git::GitIdentity& identity,
                                                                             bool reuse) {
  auto history = git::history_dir_for(target);
  if (!history) return std::unexpected(fmt::format(kCannotPrepareHistory, history.error()));

  auto found = examine_target(identity, target, *history, clone_url);
  if (!found) return std::unexpected(found.error());
  if (*found == Found::Project) return std::nullopt;
  if (has_entries(target) && !reuse) return std::unexpected(folder_has_files_marker(target));

  GitLock::Guard guard(app.state().git_lock);
  std::optional<std::string> notice;
  found = examine_target(identity, target, *history, clone_url);
  if (found && *found == Found::Stale) {
    auto moved = move_history_aside(*history);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) notice = fmt::format(kOldHistoryKept, path_text(**moved));
    found = examine_target(identity, target, *history, clone_url);
  }
  if (!found) return std::unexpected(found.error());
  if (*found == Found::Project) return notice;

  const fs::path parent = target.parent_path();
  if (parent.empty() || parent == target) return std::unexpected(std::string(kInvalidTarget));
  Done placed;
  if (!has_entries(target)) {
    placed = clone_into(identity, clone_url, target, *history);
  } else if (!reuse) {
    placed = std::unexpected(folder_has_files_marker(target));
  } else {
    placed = link_into(identity, clone_url, target, *history);
  }
  if (!placed) {
    // The old history stays aside whatever happens next: the user hears of it
    // with the failure too (the folder-has-files marker must stay as it is).
    if (!notice || placed.error().starts_with(kFolderHasFilesMarker)) return std::unexpected(placed.error());
    return std::unexpected(fmt::format("{} {}", placed.error(), *notice));
  }
  return notice;
}

}  // namespace quenvar::commands
