// Opening and closing the road of a review: what the "Solicitar revisión"
// dialog needs, turning the current work branch into a review request (or
// merging it at once when the main version needs no approval), and merging an
// open request. None of them does git work of its own: merging goes through
// merge_pull, which follows up locally.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "central/activity.hpp"
#include "commands/json_text.hpp"
#include "commands/operation_reply.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"
#include "git/workflows.hpp"

namespace quenvar::commands {

namespace {

// The project and its cached status, the first two checks of every command here.
struct ProjectAndStatus {
  store::Project project;
  git::ProjectStatus status;
};

// The project is looked up first, so an unknown id reports kProjectNotFound before any pending
// status.
std::expected<ProjectAndStatus, std::string> project_and_status(const App& app, std::string_view id) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto status = cached_project_status(app, id);
  if (!status) return std::unexpected(status.error());
  return ProjectAndStatus{std::move(*project), std::move(*status)};
}

// The checks run in this order: the branch must be a work branch; its light must be verde; it must
// have commits ahead of the default branch; then enough reviewers must be chosen. Only after all
// of these is the server asked for anything beyond branch protection.
git::OutcomeResult open_review_request(const App& app, const std::string& id, const std::string& title,
                                       const std::string& description, const std::vector<std::string>& reviewers) {
  const auto found = project_and_status(app, id);
  if (!found) return std::unexpected(found.error());
  const auto& [project, status] = *found;
  if (status.on_default) return std::unexpected(std::string(kRequestFromWorkVersion));
  if (status.light != git::Light::Verde) return std::unexpected(std::string(kSaveBeforeRequest));
  if (status.base_ahead == 0) return std::unexpected(std::string(kNoChangesToReview));

  const auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  const auto protection = gitea::gitea_branch_protection(*client, project.owner, project.repo, status.default_branch);
  if (!protection) return std::unexpected(protection.error());
  const std::uint32_t required = protection->required_approvals;
  // Example: required 2 with one reviewer gives «Elige al menos 2 revisores.»; required 1 uses the
  // singular text; required 0 accepts an empty list.
  if (reviewers.size() < required) {
    return std::unexpected(required == 1 ? std::string(kChooseOneReviewer)
                                         : fmt::format(fmt::runtime(kChooseReviewers), required));
  }

  // A title that is empty or only whitespace falls back to the branch name.
  std::string pull_title = central::trim_unicode_space(title);
  if (pull_title.empty()) pull_title = status.branch;
  const auto existing =
      gitea::gitea_list_pulls(*client, project.owner, project.repo, status.branch, status.default_branch);
  // The listing can fail, find nothing, or find one request; a closed or merged request that is
  // found is not reused, so a new one is created.
  if (!existing) return std::unexpected(existing.error());
  gitea::PullRequest pull;
  if (*existing && (*existing)->state == "open") {
    // Reused as it is: its own title and description stay.
    pull = **existing;
  } else {
    auto created = gitea::gitea_create_pull(*client, project.owner, project.repo, status.branch,
                                            status.default_branch, pull_title, description);
    if (!created) return std::unexpected(std::move(created.error()));
    pull = std::move(*created);
  }

  // Nothing to approve: the request is merged at once.
  if (required == 0) return merge_pull(app, *client, project, pull);

  // Reviewers are asked on the reused request as well, with the list exactly as the page sent it.
  if (auto asked = gitea::gitea_request_reviewers(*client, project.owner, project.repo, pull.number, reviewers);
      !asked) {
    return std::unexpected(asked.error());
  }
  // The review cache is refreshed with notifications off, then the list is emitted so the card
  // shows the open request at once.
  refresh_project_review_state(app, *client, project, false);
  emit_projects_changed(app);
  return git::ok_outcome(std::string(kReviewRequestSent));
}

// Unlike opening a request, merging does not check the light or whether the branch is a work
// branch; it only needs an open request from the current branch into the default one.
git::OutcomeResult merge_open_request(const App& app, const std::string& id) {
  const auto found = project_and_status(app, id);
  if (!found) return std::unexpected(found.error());
  const auto& [project, status] = *found;
  const auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  const auto pull = gitea::gitea_list_pulls(*client, project.owner, project.repo, status.branch, status.default_branch);
  if (!pull) return std::unexpected(pull.error());
  if (!*pull || (*pull)->state != "open") return std::unexpected(std::string(kNoOpenRequest));
  return merge_pull(app, *client, project, **pull);
}

git::OutcomeResult merge_named_request(const App& app, const std::string& owner, const std::string& repo,
                                       std::int64_t number) {
  // The project comes from find_project_by_repo, so requests on repositories that are not stored
  // can still be merged.
  const auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  const auto pull = gitea::gitea_get_pull(*client, owner, repo, number);
  if (!pull) return std::unexpected(pull.error());
  // Its state is not checked here: a refusal comes back from the server.
  return merge_pull(app, *client, find_project_by_repo(app, owner, repo), *pull);
}

}  // namespace

store::Project find_project_by_repo(const App& app, std::string_view owner, std::string_view repo) {
  const std::string id = fmt::format("{}/{}", owner, repo);
  // Example: "Owner/Repo" matches a stored "owner/repo", and the stored record, with its own id,
  // is returned.
  const std::string wanted = git::lower_text(id);
  auto stored = app.state().config.with([&](const store::Config& config) -> std::optional<store::Project> {
    for (const auto& project : config.projects) {
      if (git::lower_text(project.id) == wanted) return project;
    }
    return std::nullopt;
  });
  if (stored) return std::move(*stored);
  // With no match, the record is built from the two names: the id is "owner/repo", and the last
  // two fields are left empty.
  return store::Project{id, std::string(repo), std::string(owner), std::string(repo), "", ""};
}

CommandResult review_options(const App& app, std::string id) {
  const auto found = project_and_status(app, id);
  if (!found) return std::unexpected(found.error());
  const auto& [project, status] = *found;
  const auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  // The required count comes from the protection of the default branch, the same branch
  // open_review_request checks against.
  const auto protection = gitea::gitea_branch_protection(*client, project.owner, project.repo, status.default_branch);
  if (!protection) return std::unexpected(protection.error());
  // The current user is left out of the reviewer list offered to the page.
  const std::string me = current_user_name(app);
  auto assignees = gitea::gitea_list_assignees(*client, project.owner, project.repo);
  if (!assignees) return std::unexpected(std::move(assignees.error()));

  nlohmann::ordered_json reviewers = nlohmann::ordered_json::array();
  for (const auto& user : *assignees) {
    if (user.login != me) reviewers.push_back(write_reviewer_json(user));
  }
  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["required"] = protection->required_approvals;
  reply["reviewers"] = std::move(reviewers);
  return json_text(reply);
}

CommandResult request_review(const App& app, std::string id, std::string title, std::string description,
                             std::vector<std::string> reviewers) {
  // The event exists before the first check, so that a refusal is recorded too.
  auto event = central::event_with_message(project_operation_event(app, "revision_solicitada", id), title);
  // The detail records the reviewers as the page sent them, even if the request is refused.
  event = central::event_with_detail(std::move(event), nlohmann::json{{"revisores", reviewers}});
  const git::OutcomeResult result = open_review_request(app, id, title, description, reviewers);
  record_operation_result(app, std::move(event), result, "");
  return outcome_reply(result);
}

CommandResult merge_review(const App& app, std::string id) {
  auto event = project_operation_event(app, "revision_integrada", id);
  const git::OutcomeResult result = merge_open_request(app, id);
  // Merging records with kWhileMerging; request_review passes an empty text instead, even when its
  // zero-approval path merges.
  record_operation_result(app, std::move(event), result, central::kWhileMerging);
  return outcome_reply(result);
}

CommandResult merge_request(const App& app, std::string owner, std::string repo, std::int64_t number) {
  // No stored project is looked up for the event; it is tagged with "owner/repo" as written, plus
  // the request number.
  auto event = central::event_with_project(central::new_activity_event("revision_integrada"), owner + "/" + repo);
  event = central::event_with_detail(std::move(event), nlohmann::json{{"numero", number}});
  const git::OutcomeResult result = merge_named_request(app, owner, repo, number);
  record_operation_result(app, std::move(event), result, central::kWhileMerging);
  return outcome_reply(result);
}

}  // namespace quenvar::commands
