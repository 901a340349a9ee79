// "Ver y resolver": the preview of the files that clash and the resolution
// that keeps, file by file, the side the user chose and uploads the result.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "central/activity.hpp"
#include "commands/git_frame.hpp"
#include "commands/operation_reply.hpp"
#include "commands/project_commands.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"
#include "git/conflicts.hpp"

namespace quenvar::commands {

namespace {

// The choice value that takes the other side; the resolution keeps the local
// side for every other value, and the counts follow the same rule so that the
// recorded activity says what was really done.
inline constexpr std::string_view kTheirs = "theirs";

nlohmann::json choice_counts(const std::map<std::string, std::string>& choices) {
  std::size_t theirs = 0;
  for (const auto& [path, choice] : choices) {
    if (choice == kTheirs) ++theirs;
  }
  return nlohmann::json{{"mios", choices.size() - theirs}, {"suyos", theirs}};
}

}  // namespace

CommandResult conflict_preview(const App& app, std::string id) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());
  auto preview = run_git_routine<git::ConflictPreview>(
      app, *session, *project,
      [](const git::GitIdentity& identity, const fs::path& folder) { return git::preview_conflicts(identity, folder); });
  if (!preview) return std::unexpected(preview.error());
  return git::write_conflict_preview_json(*preview);
}

CommandResult resolve_conflicts(const App& app, std::string id, std::map<std::string, std::string> choices) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  // The event's time is before any git work; the counts describe the choices
  // as sent, also for files that turn out not to clash.
  auto event = central::event_with_detail(project_operation_event(app, "conflicto_resuelto", id),
                                          choice_counts(choices));
  const git::OutcomeResult result = [&]() -> git::OutcomeResult {
    auto session = load_session(app);
    if (!session) return std::unexpected(session.error());
    return run_git_routine<git::Outcome>(app, *session, *project,
                                         [choices](const git::GitIdentity& identity, const fs::path& folder) {
                                           return git::resolve_with_choices(identity, folder, choices);
                                         });
  }();
  record_operation_result(app, std::move(event), result, central::kWhileResolving);
  return outcome_reply(result);
}

}  // namespace quenvar::commands
