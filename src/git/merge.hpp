#pragma once
// The merge steps that uploading, downloading, bringing the main version's
// news, the conflict screens and the clean-up after a review share: merging
// one ref without ever leaving a merge half-done, saving pending work before
// a merge, and choosing what a branch has to merge. Callers that need it hold
// the git lock around these steps; none takes it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/runner.hpp"
#include "git/status.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// Commit message of work saved by the program itself.
inline constexpr std::string_view kDefaultCommitMessage = "Cambios guardados desde Quenvar";

// How a merge of one ref ended when git did not fail outright.
struct MergeResult {
  bool conflict = false;           // stopped by a conflict; the merge was undone
  std::vector<std::string> paths;  // the conflicting paths (only with `conflict`)

  bool operator==(const MergeResult&) const = default;
};

// `merge --no-edit [--autostash] <ref>`. A merge that stops is always
// undone before this returns: with conflicts, the answer lists them;
// otherwise it is git's classified message. With `autostash`, uncommitted
// changes are set aside and put back; when git merged but could not put them
// back (it still exits 0, leaving conflict markers in the files), the merge
// is undone too, the changes are put back as they were before, and the
// answer is a conflict with the clashing paths.
std::expected<MergeResult, std::string> merge_ref(const GitIdentity& identity, const fs::path& folder,
                                                  std::string_view ref, bool autostash);

// Before previewing or resolving conflicts: undoes a left-over merge, fetches,
// and saves pending changes as a commit. The status afterwards (no fetch).
std::expected<ProjectStatus, std::string> prepare_merge(const GitIdentity& identity, const fs::path& folder);

// What a branch has to merge: its own upstream first, then the server's main branch.
struct MergeTarget {
  std::string ref;   // "@{u}" or "origin/<main branch>"
  std::string kind;  // "server" or "base"

  bool operator==(const MergeTarget&) const = default;
};
std::optional<MergeTarget> merge_target(const ProjectStatus& status);

// ---------------------------------------------------------------------------
// Steps shared by the operations that save or merge.

// The paths git holds as unmerged in the index, in git's order; empty when
// there are none or git cannot tell.
std::vector<std::string> unmerged_paths(const GitIdentity& identity, const fs::path& folder);

// Undoes a merge in progress, if any (result ignored).
void abort_merge_in_progress(const GitIdentity& identity, const fs::path& folder);

// Stages every change of the folder for a commit (`add -A`). Files the
// sparse patterns keep out of the folder are left out by pathspec as well,
// since a committed ignore rule may list a stray copy of one again and git
// would then refuse the whole `add`. Never stages while the index holds
// unmerged paths: files the user has settled (no conflict markers left) are
// marked settled first; while any still holds markers, the answer is an error
// naming them, so that no marker ever reaches a commit.
std::expected<void, std::string> stage_all_changes(const GitIdentity& identity, const fs::path& folder);

// True when the text holds one of the lines git writes around the two sides
// of a conflict ("<<<<<<< …" or ">>>>>>> …"). The "=======" line between them
// is not looked for: it is also an ordinary Markdown heading underline.
bool has_conflict_markers(std::string_view text);

// Splits git's NUL-separated output (`-z`) into its non-empty entries, each
// kept once, in order.
std::vector<std::string> split_nul_list(std::string_view text);

}  // namespace quenvar::git
