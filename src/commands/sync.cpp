// "Subir al servidor", "Descargar" and "Traer novedades": each records its
// activity event, runs its git routine in the git frame (which refreshes the
// status and sends the list before the reply) and answers with the outcome.
#include <string>
#include <string_view>

#include "central/activity.hpp"
#include "commands/git_frame.hpp"
#include "commands/operation_reply.hpp"
#include "commands/project_commands.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"
#include "git/download.hpp"
#include "git/news.hpp"
#include "git/save_upload.hpp"

namespace quenvar::commands {

namespace {

// Loads the session and runs `steps` on the project in the git frame; a
// missing session is the result without any git work.
git::OutcomeResult run_with_session(const App& app, const store::Project& project, GitSteps<git::Outcome> steps) {
  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());
  return run_git_routine<git::Outcome>(app, *session, project, std::move(steps));
}

// The frame of uploading and downloading: the event exists before the project
// is looked up, so an unknown id is recorded too.
CommandResult recorded_operation(const App& app, central::ActivityEvent event, std::string_view id,
                                 std::string_view context, GitSteps<git::Outcome> steps) {
  git::OutcomeResult result = [&]() -> git::OutcomeResult {
    auto project = find_project(app, id);
    if (!project) return std::unexpected(project.error());
    return run_with_session(app, *project, std::move(steps));
  }();
  record_operation_result(app, std::move(event), result, context);
  return outcome_reply(result);
}

}  // namespace

CommandResult save_and_push(const App& app, std::string id, std::string message) {
  auto event = central::event_with_message(project_operation_event(app, "subir", id), message);
  return recorded_operation(app, std::move(event), id, central::kWhileUploading,
                            [message](const git::GitIdentity& identity, const fs::path& folder) {
                              return git::commit_and_push(identity, folder, message);
                            });
}

CommandResult update_project(const App& app, std::string id) {
  auto event = project_operation_event(app, "descargar", id);
  return recorded_operation(app, std::move(event), id, central::kWhileDownloading,
                            [](const git::GitIdentity& identity, const fs::path& folder) {
                              return git::merge_from_server(identity, folder);
                            });
}

CommandResult bring_base(const App& app, std::string id) {
  // Unlike the other two, an unknown project is answered before any event
  // exists, so nothing is recorded for it.
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto event = project_operation_event(app, "traer_novedades", id);
  const git::OutcomeResult result =
      run_with_session(app, *project, [](const git::GitIdentity& identity, const fs::path& folder) {
        return git::merge_main_into_work_branch(identity, folder);
      });
  record_operation_result(app, std::move(event), result, central::kWhileBringingNews);
  return outcome_reply(result);
}

}  // namespace quenvar::commands
