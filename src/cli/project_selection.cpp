/*
 * Picks the registered project a console command works on: by option, then by folder, then as the
 * only one. Folder matching turns paths into keys with normalize_folder_key and compares them as
 * byte prefixes. The trailing "/" on every key keeps a project at /a/web from claiming /a/webapp.
 * The two-argument resolve_project reads the process's current folder and passes it to the
 * three-argument form.
 */
#include "cli/project_selection.hpp"

#include <fmt/format.h>

#include "cli/text.hpp"
#include "git/runner.hpp"

namespace quenvar::cli {

namespace fs = std::filesystem;

std::string normalize_folder_key(const fs::path& folder) {
  std::string key = git::lossy_utf8(folder.lexically_normal().string());
  while (!key.empty() && key.back() == '/') key.pop_back();
  // Any number of trailing slashes become exactly one. For example, "/a/web" and "/a/web/" both
  // give "/a/web/", and the key "/a/webapp/x/" does not start with it. The root "/" is emptied and
  // then gets its single "/" back.
  key.push_back('/');
  return key;
}

namespace {

bool key_holds(const std::string& current_key, const std::string& project_key) {
  return current_key.starts_with(project_key);
}

// Whether `current_key` lies in the project's folder, as written or as the
// system resolves it.
bool folder_matches(const std::string& current_key, const store::Project& project) {
  if (project.path.empty()) return false;
  const fs::path stored(project.path);
  if (key_holds(current_key, normalize_folder_key(stored))) return true;
  // A relative stored path is not resolved, since weakly_canonical would resolve it against
  // whatever folder the process is in.
  if (!stored.is_absolute()) return false;
  std::error_code ec;
  const fs::path real = fs::weakly_canonical(stored, ec);
  return !ec && key_holds(current_key, normalize_folder_key(real));
}

std::string project_names(std::span<const store::Project> projects) {
  std::string names;
  for (const auto& project : projects) {
    if (!names.empty()) names += ", ";
    names += project.name;
  }
  return names;
}

}  // namespace

std::expected<store::Project, std::string> resolve_project(std::span<const store::Project> projects,
                                                            const CommandLine& command_line,
                                                            const fs::path& current_folder) {
  if (projects.empty()) return std::unexpected("No tienes proyectos. Añádelos desde la ventana de Quenvar.");

  if (const auto named = option_value(command_line, {"proyecto", "p"})) {
    const std::string wanted = lower_text(*named);
    for (const auto& project : projects) {
      if (lower_text(project.name) == wanted || lower_text(project.id) == wanted) return project;
    }
    return std::unexpected(
        fmt::format("No tienes ningún proyecto llamado «{}». Mira la lista con: quenvar proyectos", *named));
  }

  if (!current_folder.empty()) {
    std::error_code ec;
    fs::path here = fs::weakly_canonical(current_folder, ec);
    if (ec) here = current_folder;
    const std::string current_key = normalize_folder_key(here);
    const store::Project* best = nullptr;
    for (const auto& project : projects) {
      if (!folder_matches(current_key, project)) continue;
      // The >= makes a later project win among equal lengths. With projects at /a/web and
      // /a/web/docs and the current folder /a/web/docs/x, both match, and the longer /a/web/docs
      // wins.
      if (best == nullptr || project.path.size() >= best->path.size()) best = &project;
    }
    if (best != nullptr) return *best;
  }

  if (projects.size() == 1) return projects.front();
  return std::unexpected(fmt::format(
      "¿Sobre qué proyecto? Entra en su carpeta o indícalo con --proyecto <nombre>.\nTus proyectos: {}",
      project_names(projects)));
}

std::expected<store::Project, std::string> resolve_project(std::span<const store::Project> projects,
                                                            const CommandLine& command_line) {
  std::error_code ec;
  fs::path here = fs::current_path(ec);
  // An unreadable current folder becomes an empty path, which makes the three-argument form skip
  // the folder step.
  if (ec) here.clear();
  return resolve_project(projects, command_line, here);
}

}  // namespace quenvar::cli
