#pragma once
// The page's commands on one project: uploading and downloading, adding a
// project, work versions, published versions and conflicts. Each runs as a
// task; its git work runs on the blocking pool under the git lock.
#include <map>
#include <string>

#include "commands/app.hpp"
#include "commands/result.hpp"

namespace quenvar::commands {

// Uploading and downloading.
CommandResult save_and_push(const App& app, std::string id, std::string message);
CommandResult update_project(const App& app, std::string id);
CommandResult bring_base(const App& app, std::string id);

// Adding a project.
inline constexpr std::string_view kFolderHasFilesMarker = "CARPETA_CON_ARCHIVOS:";
inline constexpr std::string_view kFolderDialogTitle = "¿Dónde quieres guardar tus proyectos?";
struct AddProjectArgs {
  std::string fullName;
  std::string owner;
  std::string repo;
  std::string cloneUrl;
  std::string parent;
  bool reuse = false;
};
CommandResult list_remote_repos(const App& app, std::string query);
CommandResult pick_folder(const App& app);
CommandResult add_project(const App& app, AddProjectArgs args);

// Work versions.
CommandResult list_branches(const App& app, std::string id);
CommandResult create_branch(const App& app, std::string id, std::string name);
CommandResult delete_branch(const App& app, std::string id, std::string name);
CommandResult switch_branch(const App& app, std::string id, std::string name);

// Published versions.
CommandResult list_versions(const App& app, std::string id);
CommandResult version_proposal(const App& app, std::string id);
CommandResult publish_version(const App& app, std::string id, std::string version, std::string notes);

// Conflicts.
CommandResult conflict_preview(const App& app, std::string id);
CommandResult resolve_conflicts(const App& app, std::string id, std::map<std::string, std::string> choices);

}  // namespace quenvar::commands
