#pragma once
// The project list the page paints its cards from: each stored project with
// its last computed status and the review of its work branch. The status
// cache, the `projects-changed` event with the tray update that goes with it,
// the notifications of a project that turns blue or red, and the two lookups
// most commands begin with.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "store/config.hpp"

namespace quenvar::commands {

inline constexpr std::string_view kProjectNotFound = "No se encuentra el proyecto.";
inline constexpr std::string_view kStatusPending = "Aún se está comprobando el proyecto. Inténtalo en unos segundos.";
inline constexpr std::string_view kNeedsAttention = "Este proyecto necesita tu atención.";
inline constexpr std::string_view kNewsOnServer = "Hay novedades en el servidor.";
inline constexpr std::string_view kProjectsChanged = "projects-changed";

struct ProjectView {
  store::Project project;
  std::optional<git::ProjectStatus> status;
  std::optional<ReviewSummary> review;
};

// The stored projects in their order, each with a copy of its cached status
// and review. The three locks are taken one after the other.
std::vector<ProjectView> project_views(const App& app);

// The list as the page reads it: {"id","name","owner","repo","cloneUrl",
// "path","status","review"} per project, compact.
nlohmann::ordered_json projects_json(const std::vector<ProjectView>& views);
std::string write_projects_json(const std::vector<ProjectView>& views);

// Computes the project's status under the git lock (which the caller must not
// hold), stores it, and, with `notify`, announces a change to rojo or azul
// from an earlier, different light. Never fails.
void refresh_project_status(const App& app, const git::GitIdentity& identity, const store::Project& project,
                            bool fetch, bool notify);

// The tray from the lights, then `projects-changed` with the list.
void emit_projects_changed(const App& app);

// One desktop notification; failures are ignored.
void notify(const App& app, std::string title, std::string body);

// The project whose id is exactly `id`.
std::expected<store::Project, std::string> find_project(const App& app, std::string_view id);

// The status last computed for the project.
std::expected<git::ProjectStatus, std::string> cached_project_status(const App& app, std::string_view id);

}  // namespace quenvar::commands
