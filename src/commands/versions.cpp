// Published versions from the page: the versions the server holds, the three
// names proposed for the next one, and publishing one. Versions are read from
// the server, so one a colleague just published counts at once.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "central/activity.hpp"
#include "commands/git_frame.hpp"
#include "commands/json_text.hpp"
#include "commands/operation_reply.hpp"
#include "commands/project_commands.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"
#include "git/status.hpp"
#include "git/tags.hpp"
#include "gitea/tags.hpp"

namespace quenvar::commands {

namespace {

inline constexpr std::string_view kPublishFromMain = "Las versiones se publican desde la versión principal.";
inline constexpr std::string_view kPublishNeedsGreen =
    "El proyecto tiene que estar al día (en verde) para publicar una versión.";

// The project's tags on the server, newest first.
std::expected<std::vector<std::string>, std::string> project_tags(const App& app, std::string_view id) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  return gitea::gitea_list_tags(*client, project->owner, project->repo);
}

// The checks before tagging, read from the status as last computed (a change
// made since is caught by git only where git itself refuses), then the body.
git::OutcomeResult publish(const App& app, std::string_view id, const std::string& version, const std::string& notes) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto status = cached_project_status(app, id);
  if (!status) return std::unexpected(status.error());
  if (!status->on_default) return std::unexpected(std::string(kPublishFromMain));
  if (status->light != git::Light::Verde) return std::unexpected(std::string(kPublishNeedsGreen));
  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());
  return run_git_routine<git::Outcome>(app, *session, *project,
                                       [version, notes](const git::GitIdentity& identity, const fs::path& folder) {
                                         return git::create_version_tag(identity, folder, version, notes);
                                       });
}

}  // namespace

CommandResult list_versions(const App& app, std::string id) {
  auto tags = project_tags(app, id);
  if (!tags) return std::unexpected(tags.error());
  return json_text(nlohmann::ordered_json(*tags));
}

CommandResult version_proposal(const App& app, std::string id) {
  auto tags = project_tags(app, id);
  if (!tags) return std::unexpected(tags.error());
  return json_text(gitea::version_proposal_json(gitea::version_proposal(*tags)));
}

CommandResult publish_version(const App& app, std::string id, std::string version, std::string notes) {
  // Every refusal is recorded: the event exists before the first check. The
  // detail keeps the version exactly as sent; the tag uses it trimmed.
  auto event = central::event_with_message(project_operation_event(app, "version_publicada", id), notes);
  event = central::event_with_detail(std::move(event), nlohmann::json{{"version", version}});
  const git::OutcomeResult result = publish(app, id, version, notes);
  record_operation_result(app, std::move(event), result, "");
  return outcome_reply(result);
}

}  // namespace quenvar::commands
