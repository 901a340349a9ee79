/*
 * Fetches origin, then reads the status without fetching again. It merges the upstream, with
 * uncommitted changes set aside and put back, only when the branch is published and behind it. A
 * merge conflict becomes the conflict outcome.
 */
#include "git/download.hpp"

#include "git/merge.hpp"
#include "git/status.hpp"

namespace quenvar::git {

OutcomeResult merge_from_server(const GitIdentity& identity, const fs::path& folder) {
  if (auto fetched = git_run(identity, folder, {"fetch", "--prune", "--quiet", "origin"}); !fetched) {
    return std::unexpected(fetched.error());
  }
  const auto status = project_status(identity, folder, false);
  if (!status.published || status.behind == 0) return ok_outcome("El proyecto ya estaba al día.");
  auto merged = merge_ref(identity, folder, "@{u}", true);
  if (!merged) return std::unexpected(merged.error());
  if (merged->conflict) return conflict_outcome(std::move(merged->paths));
  return ok_outcome("Proyecto actualizado.");
}

}  // namespace quenvar::git
