// The page's three steps of adding a project: searching the server's
// repositories, choosing the folder under which projects live, and adding
// the chosen repository as a folder of that name.
#include "commands/add_project.hpp"

#include <optional>
#include <utility>

#include <fmt/format.h>

#include "central/activity.hpp"
#include "commands/json_text.hpp"
#include "commands/project_commands.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"
#include "gitea/client.hpp"

namespace quenvar::commands {

namespace {

bool listed(const store::Config& config, std::string_view id) {
  for (const auto& project : config.projects) {
    if (project.id == id) return true;
  }
  return false;
}

// The owner and the name in a repository's full name "owner/name"; nullopt
// unless there are exactly two parts and each is a valid folder name.
std::optional<std::pair<std::string_view, std::string_view>> repository_names(std::string_view full_name) {
  const auto slash = full_name.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view owner = full_name.substr(0, slash);
  const std::string_view name = full_name.substr(slash + 1);
  if (!valid_folder_name(owner) || !valid_folder_name(name)) return std::nullopt;
  return std::pair{owner, name};
}

bool valid_parent(std::string_view parent) {
  return parent.starts_with('/') && parent.find('\0') == std::string_view::npos;
}

// Steps 2 to 8 of adding; their failure is the command's error.
CommandResult add_project_steps(const App& app, const AddProjectArgs& args) {
  const bool duplicate = app.state().config.with([&](const store::Config& config) { return listed(config, args.fullName); });
  if (duplicate) return std::unexpected(std::string(kAlreadyInList));

  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());

  // Page input decides where files are written: check it before any of it
  // reaches git or the disk. Where git connects is not the page's to say: the
  // repository named by its full name (the project's id) on the signed-in
  // server.
  const auto names = repository_names(args.fullName);
  if (!names || !valid_folder_name(args.repo)) return std::unexpected(std::string(kInvalidProjectName));
  if (!valid_parent(args.parent)) return std::unexpected(std::string(kInvalidTarget));
  const auto clone_url = project_clone_address(session->url, names->first, names->second);
  if (!clone_url) return std::unexpected(std::string(kAddressNotOnServer));

  const fs::path target = fs::path(args.parent) / args.repo;
  const store::Project project{args.fullName, args.repo,     args.owner,
                               args.repo,     *clone_url,    git::lossy_utf8(target.native())};
  const git::GitIdentity identity = session_identity(*session);

  using Notice = std::optional<std::string>;
  auto placed = run_blocking<Notice>(app, [app, clone_url = *clone_url, target, identity, reuse = args.reuse] {
    return clone_or_link_project(app, clone_url, target, identity, reuse);
  });
  if (!placed) return std::unexpected(placed.error());

  // The list may have changed during the download: a second add of the same
  // project that ran alongside this one must not append it twice.
  auto appended = app.state().config.with([&](store::Config& config) -> std::expected<void, std::string> {
    if (listed(config, project.id)) return std::unexpected(std::string(kAlreadyInList));
    config.projects.push_back(project);
    return store::save_config(app.state().db_path, config);
  });
  if (!appended) return std::unexpected(appended.error());

  auto refreshed = run_blocking_void(app, [app, session = *session, project] {
    refresh_added_project(app, session, project);
  });
  if (!refreshed) return std::unexpected(refreshed.error());
  nlohmann::ordered_json list = projects_json(project_views(app));
  if (*placed) {
    // The page shows it on the new project's card.
    for (auto& item : list) {
      if (item["id"] == project.id) item[std::string(kProjectNotice)] = **placed;
    }
  }
  return json_text(list);
}

}  // namespace

nlohmann::ordered_json remote_repos_json(const nlohmann::json& body) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const nlohmann::json* data = gitea::json_member(body, "data");
  if (data == nullptr || !data->is_array()) return list;
  for (const auto& repo : *data) {
    const nlohmann::json* owner = gitea::json_member(repo, "owner");
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["fullName"] = gitea::json_str_field(repo, "full_name");
    item["name"] = gitea::json_str_field(repo, "name");
    item["owner"] = owner != nullptr ? gitea::json_str_field(*owner, "login") : std::string();
    item["cloneUrl"] = gitea::json_str_field(repo, "clone_url");
    item["description"] = gitea::json_str_field(repo, "description");
    list.push_back(std::move(item));
  }
  return list;
}

CommandResult list_remote_repos(const App& app, std::string query) {
  auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  const std::string path = fmt::format("/repos/search?q={}&limit=50&sort=alpha&order=asc",
                                       gitea::encode_query_value(git::trim(query)));
  auto body = gitea::gitea_get_json(*client, path);
  if (!body) return std::unexpected(body.error());
  return json_text(remote_repos_json(*body));
}

std::optional<std::string> show_folder_dialog(const App& app) {
  return app.host().pick_folder(std::string(kFolderDialogTitle));
}

CommandResult pick_folder(const App& app) {
  using Choice = std::optional<std::string>;
  auto chosen = run_blocking<Choice>(app, [app]() -> std::expected<Choice, std::string> { return show_folder_dialog(app); });
  if (!chosen) return std::unexpected(chosen.error());
  if (!*chosen) return json_null();
  return json_text(nlohmann::json(git::lossy_utf8(**chosen)));
}

void refresh_added_project(const App& app, const gitea::Session& session, const store::Project& project) {
  refresh_project_status(app, session_identity(session), project, false, false);
  emit_projects_changed(app);
}

CommandResult add_project(const App& app, AddProjectArgs args) {
  auto result = add_project_steps(app, args);
  // The marker is a question for the user, not a failure: nothing is recorded
  // until they answer it.
  if (!result && result.error().starts_with(kFolderHasFilesMarker)) return result;
  auto event = central::event_with_project(central::new_activity_event(kProjectAddedEvent), args.fullName);
  if (!result) event = central::event_with_error(std::move(event), result.error());
  record_activity(app, std::move(event));
  return result;
}

}  // namespace quenvar::commands
