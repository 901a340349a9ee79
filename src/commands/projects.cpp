/*
 * Builds the list the page paints its project cards from, by joining the stored projects with two
 * caches: last computed statuses and review summaries. project_views copies all three, and
 * projects_json and write_projects_json turn the joined views into JSON. refresh_project_status is
 * the only code here that writes the status cache; emit_projects_changed reads the same views to
 * feed both the tray and the page. find_project and cached_project_status copy one entry out under
 * its lock, so callers never hold a reference into shared state.
 */
#include "commands/projects.hpp"

#include <map>

#include "commands/json_text.hpp"

namespace quenvar::commands {

// Reviewer objects carry only the login and the full name; the review screen and the reviewer
// dialog reuse this shape.
nlohmann::ordered_json write_reviewer_json(const gitea::User& user) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["login"] = user.login;
  out["fullName"] = user.fullName;
  return out;
}

// Each key mirrors a ReviewSummary member, and reviewers become an array of the login/fullName
// objects built above.
nlohmann::ordered_json review_summary_json(const ReviewSummary& review) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["number"] = review.number;
  out["title"] = review.title;
  out["state"] = review.state;
  out["headSha"] = review.headSha;
  out["approvals"] = review.approvals;
  out["required"] = review.required;
  out["changesRequested"] = review.changesRequested;
  out["mergeable"] = review.mergeable;
  out["canMerge"] = review.canMerge;
  nlohmann::ordered_json reviewers = nlohmann::ordered_json::array();
  for (const auto& user : review.reviewers) reviewers.push_back(write_reviewer_json(user));
  out["reviewers"] = std::move(reviewers);
  return out;
}

std::vector<ProjectView> project_views(const App& app) {
  auto& state = app.state();
  auto projects = state.config.with([](const store::Config& config) { return config.projects; });
  auto statuses = state.statuses.copy();
  auto reviews = state.reviews.copy();
  std::vector<ProjectView> views;
  views.reserve(projects.size());
  for (auto& project : projects) {
    ProjectView view;
    // A project with no cache entry keeps an empty optional, which projects_json writes as null.
    if (auto it = statuses.find(project.id); it != statuses.end()) view.status = it->second;
    if (auto it = reviews.find(project.id); it != reviews.end()) view.review = it->second;
    // The project is moved only after both lookups have used project.id; moving it first would
    // leave the id empty for the lookups.
    view.project = std::move(project);
    views.push_back(std::move(view));
  }
  return views;
}

nlohmann::ordered_json projects_json(const std::vector<ProjectView>& views) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& view : views) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["id"] = view.project.id;
    item["name"] = view.project.name;
    item["owner"] = view.project.owner;
    item["repo"] = view.project.repo;
    item["cloneUrl"] = view.project.cloneUrl;
    item["path"] = view.project.path;
    // Status is null until the first computation for this project has finished.
    item["status"] = view.status ? git::status_json(*view.status) : nlohmann::ordered_json(nullptr);
    item["review"] = view.review ? review_summary_json(*view.review) : nlohmann::ordered_json(nullptr);
    list.push_back(std::move(item));
  }
  return list;
}

std::string write_projects_json(const std::vector<ProjectView>& views) { return json_text(projects_json(views)); }

void refresh_project_status(const App& app, const git::GitIdentity& identity, const store::Project& project,
                            bool fetch, bool notify_change) {
  git::ProjectStatus status;
  {
    // The git lock covers only the computation and is released before the statuses lock is taken,
    // so the two are never held together.
    GitLock::Guard guard(app.state().git_lock);
    status = git::project_status(identity, project.path, fetch);
  }
  // The new status is stored whether or not it changed; the earlier light is returned so the
  // notification decision is made outside the lock.
  auto previous = app.state().statuses.with([&](auto& statuses) -> std::optional<git::Light> {
    std::optional<git::Light> earlier;
    if (auto it = statuses.find(project.id); it != statuses.end()) earlier = it->second.light;
    statuses[project.id] = status;
    return earlier;
  });
  // Example: verde to rojo notifies; rojo to rojo does not; a project's first status has no
  // earlier light and stays silent; a change to verde is also silent.
  if (!notify_change || !previous || *previous == status.light) return;
  if (status.light == git::Light::Rojo) {
    notify(app, project.name, std::string(kNeedsAttention));
  } else if (status.light == git::Light::Azul) {
    notify(app, project.name, std::string(kNewsOnServer));
  }
}

void emit_projects_changed(const App& app) {
  auto views = project_views(app);
  std::vector<git::Light> lights;
  for (const auto& view : views) {
    if (view.status) lights.push_back(view.status->light);
  }
  // The count covers every project, while lights covers only those with a status: three projects,
  // one still unchecked, gives two lights and a count of three.
  const std::size_t count = views.size();
  app.host().update_tray(std::move(lights), count);
  app.host().emit(kProjectsChanged, write_projects_json(views));
}

void notify(const App& app, std::string title, std::string body) {
  app.host().notify(std::move(title), std::move(body));
}

std::expected<store::Project, std::string> find_project(const App& app, std::string_view id) {
  auto found = app.state().config.with([&](const store::Config& config) -> std::optional<store::Project> {
    for (const auto& project : config.projects) {
      // A copy is returned, so nothing points into the config once its lock is released.
      if (project.id == id) return project;
    }
    return std::nullopt;
  });
  if (!found) return std::unexpected(std::string(kProjectNotFound));
  return *found;
}

std::expected<git::ProjectStatus, std::string> cached_project_status(const App& app, std::string_view id) {
  auto found = app.state().statuses.with([&](const auto& statuses) -> std::optional<git::ProjectStatus> {
    if (auto it = statuses.find(std::string(id)); it != statuses.end()) return it->second;
    return std::nullopt;
  });
  // An id with no cache entry means its status has not been computed yet, so the reply asks the
  // user to wait rather than saying the project is missing.
  if (!found) return std::unexpected(std::string(kStatusPending));
  return *found;
}

}  // namespace quenvar::commands
