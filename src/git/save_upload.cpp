/*
 * Turns the folder's changes into one commit and brings the branch level with the server.
 * commit_and_push calls abort_merge_in_progress, refreshes the sparse rules and stages everything,
 * and commits only when something is staged. It then fetches and reads the project status. An
 * unpublished branch is pushed with tracking, and a branch behind its upstream is merged before
 * upload_branch pushes. Otherwise push_branch acts on the status already read. Each git failure is
 * returned as its message and stops the sequence.
 */
#include "git/save_upload.hpp"

#include "git/merge.hpp"
#include "git/sparse.hpp"
#include "git/status.hpp"

namespace quenvar::git {

namespace {

// The push that `status`, still current, calls for.
std::expected<void, std::string> push_branch(const GitIdentity& identity, const fs::path& folder,
                                             const ProjectStatus& status) {
  // Left default-constructed, the expected holds an empty string as its value, so a published
  // branch with nothing ahead counts as success without starting git.
  std::expected<std::string, std::string> pushed;
  if (!status.published) {
    pushed = git_run(identity, folder, {"push", "--quiet", "-u", "origin", "HEAD"});
  } else if (status.ahead > 0) {
    pushed = git_run(identity, folder, {"push", "--quiet", "origin", "HEAD"});
  }
  if (!pushed) return std::unexpected(pushed.error());
  return {};
}

}  // namespace

std::expected<void, std::string> upload_branch(const GitIdentity& identity, const fs::path& folder) {
  return push_branch(identity, folder, project_status(identity, folder, false));
}

OutcomeResult commit_and_push(const GitIdentity& identity, const fs::path& folder, std::string_view message) {
  abort_merge_in_progress(identity, folder);
  if (auto synced = sync_sparse_and_ignores(identity, folder); !synced) return std::unexpected(synced.error());
  if (auto staged = stage_all_changes(identity, folder); !staged) return std::unexpected(staged.error());
  // Exit 1: something is staged; any other failure also commits, and git
  // then says what is wrong.
  if (!git_ok(identity, folder, {"diff", "--cached", "--quiet"})) {
    const auto trimmed = trim(message);
    const std::string text(trimmed.empty() ? kDefaultCommitMessage : trimmed);
    if (auto committed = git_run(identity, folder, {"commit", "--quiet", "-m", text}); !committed) {
      return std::unexpected(committed.error());
    }
  }
  if (auto fetched = git_run(identity, folder, {"fetch", "--prune", "--quiet", "origin"}); !fetched) {
    return std::unexpected(fetched.error());
  }

  // Read after the fetch, so that behind counts the server's new commits.
  const auto status = project_status(identity, folder, false);
  if (!status.published) {
    if (auto pushed = git_run(identity, folder, {"push", "--quiet", "-u", "origin", "HEAD"}); !pushed) {
      return std::unexpected(pushed.error());
    }
    return ok_outcome("Cambios guardados y publicados.");
  }
  std::expected<void, std::string> uploaded;
  if (status.behind > 0) {
    auto merged = merge_ref(identity, folder, "@{u}", false);
    if (!merged) return std::unexpected(merged.error());
    if (merged->conflict) return conflict_outcome(std::move(merged->paths));
    // The merge may have added a commit, so the status is read again rather than reusing the one
    // above.
    uploaded = upload_branch(identity, folder);
  } else {
    // Nothing has moved since the status above.
    uploaded = push_branch(identity, folder, status);
  }
  if (!uploaded) return std::unexpected(uploaded.error());
  return ok_outcome("Cambios guardados y subidos.");
}

}  // namespace quenvar::git
