/*
 * Returns a folder from a merged work branch to its main branch and deletes the work branch
 * locally. cleanup_merged_work_branch first checks the folder's status and HEAD, and only when
 * both match does it call cleanup_after_review_merge, which runs fetch, switch, merge and delete
 * in that order.
 */
#include "git/cleanup.hpp"

#include "git/merge.hpp"
#include "git/outcome.hpp"
#include "git/sparse.hpp"
#include "git/status.hpp"

namespace quenvar::git {

std::expected<void, std::string> cleanup_after_review_merge(const GitIdentity& identity, const fs::path& folder,
                                                            std::string_view work_branch,
                                                            std::string_view main_branch) {
  // Both names come from the server's review data.
  if (work_branch.empty() || main_branch.empty() || looks_like_option(work_branch) ||
      looks_like_option(main_branch)) {
    return std::unexpected(std::string("Ese nombre no es válido. Usa letras, números y guiones."));
  }
  // Refused before any git step, because the switch would land on the very branch that the last
  // step deletes.
  if (work_branch == main_branch) return std::unexpected(std::string("La versión principal no se puede borrar."));

  (void)git_run(identity, folder, {"fetch", "--prune", "--quiet", "origin"});
  // The switch must come first because git will not delete the branch that is checked out; a
  // failed switch returns before anything is deleted.
  if (auto switched = git_run(identity, folder, {"switch", "--quiet", "--", std::string(main_branch)}); !switched) {
    return std::unexpected(switched.error());
  }
  (void)merge_ref(identity, folder, "origin/" + std::string(main_branch), true);
  if (auto deleted = git_run(identity, folder, {"branch", "-D", "--", std::string(work_branch)}); !deleted) {
    return std::unexpected(deleted.error());
  }
  return {};
}

bool cleanup_merged_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view work_branch,
                                std::string_view main_branch, std::string_view head_commit_id) {
  const auto status = project_status(identity, folder, false);
  // The fallback status of an unreadable folder has an empty branch, and an
  // unreadable head is empty: neither ever matches.
  if (work_branch.empty() || status.branch != work_branch || status.changes != 0) return false;
  const auto head = head_commit(identity, folder);
  // The HEAD must equal the reviewed commit, so the forced delete never drops commits made after
  // the review.
  if (head.empty() || head != head_commit_id) return false;
  return cleanup_after_review_merge(identity, folder, work_branch, main_branch).has_value();
}

}  // namespace quenvar::git
