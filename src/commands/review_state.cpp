// The review of each project's work branch, as its card shows it: computed
// from the server, kept in the review cache, announced when it changes in a
// way the user should hear about, and, once the server has merged it, followed
// by the local clean-up that brings the folder back to the main version.
// Merging itself ends here too, so that every merge is followed up the same way.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/git_frame.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"
#include "git/cleanup.hpp"
#include "gitea/merge.hpp"
#include "gitea/reviews.hpp"

namespace quenvar::commands {

namespace {

void drop_review(const App& app, const std::string& project_id) {
  app.state().reviews.with([&](auto& reviews) { reviews.erase(project_id); });
}

ReviewSummary summary_of(const gitea::PullRequest& pull, const gitea::BranchProtection& protection,
                         const gitea::ReviewVerdicts& verdicts) {
  ReviewSummary summary;
  summary.number = pull.number;
  summary.title = pull.title;
  summary.state = pull.merged ? "merged" : (pull.state == "open" ? "open" : "closed");
  summary.headSha = pull.headSha;
  summary.approvals = verdicts.approvals;
  summary.required = protection.required_approvals;
  summary.changesRequested = verdicts.changes_requested;
  summary.mergeable = pull.mergeable;
  summary.canMerge = protection.user_can_merge;
  summary.reviewers = pull.requested;
  return summary;
}

}  // namespace

bool review_is_ready(const ReviewSummary& review) {
  return review.state == "open" && review.mergeable && !review.changesRequested && review.approvals >= review.required;
}

void refresh_project_review_state(const App& app, const gitea::GiteaClient& client, const store::Project& project,
                                  bool announce) {
  const auto status = cached_project_status(app, project.id);
  if (!status) return;
  // On the main version, or without a connection, there is no review to show.
  if (!status->online || status->on_default) {
    drop_review(app, project.id);
    return;
  }
  const auto found =
      gitea::gitea_list_pulls(client, project.owner, project.repo, status->branch, status->default_branch);
  if (!found) return;
  if (!*found) {
    drop_review(app, project.id);
    return;
  }
  const gitea::PullRequest& pull = **found;
  const auto protection = gitea::gitea_branch_protection(client, project.owner, project.repo, status->default_branch);
  if (!protection) return;
  gitea::ReviewVerdicts verdicts;
  if (pull.state == "open") {
    const auto reviews = gitea::gitea_list_reviews(client, project.owner, project.repo, pull.number)
                             .value_or(std::vector<gitea::ReviewEntry>{});
    verdicts = gitea::count_review_verdicts(reviews, pull.author.login);
  }
  ReviewSummary summary = summary_of(pull, *protection, verdicts);

  if (summary.state == "merged" &&
      finish_review_merge(app, project, status->branch, status->default_branch, summary.headSha)) {
    if (announce) notify(app, project.name, fmt::format(fmt::runtime(kReviewMergedNotice), status->branch));
    return;
  }
  // A merged review whose clean-up could not run stays on the card and is
  // tried again at the next refresh.
  const auto previous = app.state().reviews.with([&](auto& reviews) {
    std::optional<ReviewSummary> earlier;
    if (auto it = reviews.find(project.id); it != reviews.end()) earlier = std::move(it->second);
    reviews[project.id] = summary;
    return earlier;
  });
  // A review seen for the first time, or under a new number, is news to no one.
  if (!announce || !previous || previous->number != summary.number) return;
  if (!previous->changesRequested && summary.changesRequested) {
    notify(app, project.name, fmt::format(fmt::runtime(kChangesRequestedNotice), summary.title));
  } else if (!review_is_ready(*previous) && review_is_ready(summary)) {
    notify(app, project.name, fmt::format(fmt::runtime(kReadyToMergeNotice), summary.title));
  }
}

bool finish_review_merge(const App& app, const store::Project& project, const std::string& work_branch,
                         const std::string& default_branch, const std::string& head_commit_id) {
  const auto session = load_session(app);
  if (!session) return false;
  // The frame holds the git lock around the clean-up and refreshes the
  // project's status afterwards.
  const auto cleaned = run_git_routine<bool>(
      app, *session, project,
      [work_branch, default_branch, head_commit_id](const git::GitIdentity& identity,
                                                    const fs::path& folder) -> std::expected<bool, std::string> {
        return git::cleanup_merged_work_branch(identity, folder, work_branch, default_branch, head_commit_id);
      });
  if (!cleaned || !*cleaned) return false;
  drop_review(app, project.id);
  return true;
}

git::OutcomeResult merge_pull(const App& app, const gitea::GiteaClient& client, const store::Project& project,
                              const gitea::PullRequest& pull) {
  const auto answer = gitea::gitea_merge_pull(client, project.owner, project.repo, pull);
  if (!answer) return std::unexpected(answer.error());
  if (!answer->merged) return gitea::merge_outcome(*answer);

  // Merged on the server: nothing below can turn that into a failure.
  if (const auto status = cached_project_status(app, project.id); status && status->branch == pull.head) {
    (void)finish_review_merge(app, project, pull.head, pull.base, pull.headSha);
  }
  refresh_project_review_state(app, client, project, false);
  emit_projects_changed(app);
  return gitea::merge_outcome(*answer);
}

}  // namespace quenvar::commands
