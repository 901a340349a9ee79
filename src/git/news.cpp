#include "git/news.hpp"

#include "git/merge.hpp"
#include "git/status.hpp"

namespace quenvar::git {

OutcomeResult merge_main_into_work_branch(const GitIdentity& identity, const fs::path& folder) {
  if (auto fetched = git_run(identity, folder, {"fetch", "--prune", "--quiet", "origin"}); !fetched) {
    return std::unexpected(fetched.error());
  }
  const auto before = project_status(identity, folder, false);
  if (before.on_default) return ok_outcome("Ya estás en la versión principal.");
  if (before.base_behind == 0) return ok_outcome("Ya tenías las últimas novedades de la versión principal.");

  auto merged = merge_ref(identity, folder, "origin/" + before.default_branch, true);
  if (!merged) return std::unexpected(merged.error());
  if (merged->conflict) return conflict_outcome(std::move(merged->paths));

  // Judged on the state before the merge: uploading now must not carry
  // unsaved work, nor race the branch's own news on the server.
  if (before.published && before.changes == 0 && before.behind == 0) {
    if (auto pushed = git_run(identity, folder, {"push", "--quiet", "origin", "HEAD"}); !pushed) {
      return std::unexpected(pushed.error());
    }
    return ok_outcome("Novedades de la versión principal integradas y subidas.");
  }
  return ok_outcome("Novedades de la versión principal integradas. Guarda y sube cuando quieras.");
}

}  // namespace quenvar::git
