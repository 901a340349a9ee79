// Work versions from the page: listing them, and creating, deleting and
// switching one. The changing three run their git body in the git frame and
// record an activity event; an unknown project records nothing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "central/activity.hpp"
#include "commands/git_frame.hpp"
#include "commands/json_text.hpp"
#include "commands/operation_reply.hpp"
#include "commands/project_commands.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"
#include "git/branches.hpp"
#include "gitea/pulls.hpp"

namespace quenvar::commands {

namespace {

inline constexpr std::string_view kBranchUnderReview =
    "«{}» tiene una solicitud de revisión abierta («{}»). Intégrala o pide que la cierren antes de borrarla.";

// The common part of the three changing commands once the project is known:
// the event names the branch exactly as the page sent it; a missing session
// is recorded in it like any failure of the body.
git::OutcomeResult run_branch_operation(const App& app, const store::Project& project, std::string_view tipo,
                                        std::string_view name, std::string_view context,
                                        GitSteps<git::Outcome> steps) {
  auto event = central::event_with_work_version(project_operation_event(app, tipo, project.id), name);
  git::OutcomeResult result = [&]() -> git::OutcomeResult {
    auto session = load_session(app);
    if (!session) return std::unexpected(session.error());
    return run_git_routine<git::Outcome>(app, *session, project, std::move(steps));
  }();
  record_operation_result(app, std::move(event), result, context);
  return result;
}

// The title of an open, unmerged review whose head is `name` and whose base
// is the main branch. Whatever keeps the question from being answered (no
// session, no status yet, a server that does not answer) lets the deletion
// go on: a server that cannot answer would refuse the deletion's push anyway.
std::optional<std::string> open_review_title(const App& app, const store::Project& project, std::string_view name) {
  auto client = gitea_for_session(app);
  auto status = cached_project_status(app, project.id);
  if (!client || !status) return std::nullopt;
  auto pull = gitea::gitea_list_pulls(*client, project.owner, project.repo, name, status->default_branch);
  if (!pull || !*pull) return std::nullopt;
  const gitea::PullRequest& found = **pull;
  if (found.state != "open" || found.merged) return std::nullopt;
  return found.title;
}

}  // namespace

CommandResult list_branches(const App& app, std::string id) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());
  // A read that changes nothing: it runs beside other git work, without the lock.
  auto branches = run_blocking<std::vector<git::BranchInfo>>(
      app, [identity = session_identity(*session), folder = fs::path(project->path)]() {
        return std::expected<std::vector<git::BranchInfo>, std::string>(git::collect_branches(identity, folder));
      });
  if (!branches) return std::unexpected(branches.error());
  return json_text(git::branch_list_json(*branches));
}

CommandResult create_branch(const App& app, std::string id, std::string name) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  return outcome_reply(run_branch_operation(app, *project, "version_trabajo_creada", name, "",
                                            [name](const git::GitIdentity& identity, const fs::path& folder) {
                                              return git::create_work_branch(identity, folder, name);
                                            }));
}

CommandResult delete_branch(const App& app, std::string id, std::string name) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  if (auto title = open_review_title(app, *project, name)) {
    return std::unexpected(fmt::format(fmt::runtime(kBranchUnderReview), name, *title));
  }
  return outcome_reply(run_branch_operation(app, *project, "version_trabajo_borrada", name, "",
                                            [name](const git::GitIdentity& identity, const fs::path& folder) {
                                              return git::delete_work_branch(identity, folder, name);
                                            }));
}

CommandResult switch_branch(const App& app, std::string id, std::string name) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto result = run_branch_operation(app, *project, "version_trabajo_cambiada", name, central::kWhileSwitching,
                                     [name](const git::GitIdentity& identity, const fs::path& folder) {
                                       return git::switch_work_branch(identity, folder, name);
                                     });
  // The body already sent the list once; the branch now in use may have a
  // review of its own, so the list goes again with that review's state. A
  // refused switch (an error, not an outcome) left the branch as it was.
  if (result) {
    if (auto client = gitea_for_session(app)) {
      refresh_project_review_state(app, *client, *project, false);
      emit_projects_changed(app);
    }
  }
  return outcome_reply(result);
}

}  // namespace quenvar::commands
