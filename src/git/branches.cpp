#include "git/branches.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <optional>

#include "git/status.hpp"

namespace quenvar::git {

namespace {

constexpr std::string_view kHeadsPrefix = "refs/heads/";
constexpr std::string_view kRemoteHeadsPrefix = "refs/remotes/origin/";

constexpr std::string_view kNameMissing = "Indica un nombre para la versión de trabajo.";
constexpr std::string_view kNameInvalid = "Ese nombre no es válido. Usa letras, números y guiones.";
constexpr std::string_view kAlreadyExists = "Ya existe una versión de trabajo con ese nombre.";
constexpr std::string_view kSaveBeforeCreating = "Guarda tus cambios antes de crear otra versión de trabajo.";
constexpr std::string_view kMainNotDeletable = "La versión principal no se puede borrar.";
constexpr std::string_view kDeletingCurrent = "Estás trabajando en esta versión. Cambia a otra antes de borrarla.";
constexpr std::string_view kSaveBeforeSwitching =
    "Tienes cambios sin guardar. Guárdalos y súbelos antes de cambiar de versión de trabajo.";

struct BranchPlaces {
  bool local = false;
  bool remote = false;
};

// Every branch, local or as last fetched from the server, with where it
// exists, from one listing; ordered by bytes (capitals before small letters).
// The server's HEAD only points at its main branch and is left out.
std::map<std::string, BranchPlaces> listed_branches(const GitIdentity& identity, const fs::path& folder) {
  std::map<std::string, BranchPlaces> branches;
  auto listed = git_run(identity, folder, {"for-each-ref", "--format=%(refname)", "refs/heads", "refs/remotes/origin"});
  if (!listed) return branches;
  std::string_view rest = *listed;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    const std::string_view line = trim(rest.substr(0, eol));
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    const bool local = line.starts_with(kHeadsPrefix);
    if (!local && !line.starts_with(kRemoteHeadsPrefix)) continue;
    const std::string_view name = line.substr(local ? kHeadsPrefix.size() : kRemoteHeadsPrefix.size());
    if (name.empty() || name == "HEAD") continue;
    auto& places = branches[std::string(name)];
    (local ? places.local : places.remote) = true;
  }
  return branches;
}

bool ref_exists(const GitIdentity& identity, const fs::path& folder, std::string_view prefix, std::string_view name) {
  return git_ok(identity, folder, {"show-ref", "--verify", "--quiet", fmt::format("{}{}", prefix, name)});
}

// Whether git takes `name` as the name of a new branch, exactly as written.
// `check-ref-format --branch` also accepts shorthands it expands ("@{-1}"
// becomes the previous branch), so its answer must be the name itself; and
// "@" alone, although accepted, means HEAD to every later git command.
bool valid_new_branch_name(const GitIdentity& identity, const fs::path& folder, const std::string& name) {
  if (looks_like_option(name) || name == "@") return false;
  auto checked = git_run(identity, folder, {"check-ref-format", "--branch", name});
  return checked && trim(*checked) == name;
}

// A name for an existing branch (switch, delete) that would reach git as an
// option, or not at all, is refused before git runs.
std::optional<std::string> refuse_existing_name(std::string_view name) {
  if (name.empty()) return std::string(kNameMissing);
  if (looks_like_option(name)) return std::string(kNameInvalid);
  return std::nullopt;
}

void fetch_quietly(const GitIdentity& identity, const fs::path& folder) {
  // Without a connection the checks work on what was fetched last.
  (void)git_run(identity, folder, {"fetch", "--prune", "--quiet", "origin"});
}

}  // namespace

nlohmann::ordered_json branch_info_json(const BranchInfo& branch) {
  nlohmann::ordered_json object;
  object["name"] = branch.name;
  object["local"] = branch.local;
  object["remote"] = branch.remote;
  object["unmerged"] = branch.unmerged;
  return object;
}

nlohmann::ordered_json branch_list_json(const std::vector<BranchInfo>& branches) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& b : branches) list.push_back(branch_info_json(b));
  return list;
}

std::vector<std::string> branch_names(const GitIdentity& identity, const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& [name, where] : listed_branches(identity, folder)) names.push_back(name);
  return names;
}

std::vector<BranchInfo> collect_branches(const GitIdentity& identity, const fs::path& folder) {
  const std::string main_branch = default_branch(identity, folder);
  std::vector<BranchInfo> branches;
  for (auto& [name, where] : listed_branches(identity, folder)) {
    BranchInfo info;
    info.local = where.local;
    info.remote = where.remote;
    if (name != main_branch) {
      const std::string ref = fmt::format("{}{}", info.local ? kHeadsPrefix : kRemoteHeadsPrefix, name);
      auto counted = git_run(identity, folder, {"rev-list", "--count", fmt::format("origin/{}..{}", main_branch, ref)});
      info.unmerged = counted ? parse_count(trim(*counted)) : 0;
    }
    info.name = name;
    branches.push_back(std::move(info));
  }
  return branches;
}

OutcomeResult create_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view name) {
  const std::string trimmed(trim(name));
  if (trimmed.empty()) return std::unexpected(std::string(kNameMissing));
  if (!valid_new_branch_name(identity, folder, trimmed)) return std::unexpected(std::string(kNameInvalid));

  fetch_quietly(identity, folder);
  // Also covers branches that exist only on the server.
  const auto names = branch_names(identity, folder);
  if (std::find(names.begin(), names.end(), trimmed) != names.end()) {
    return std::unexpected(std::string(kAlreadyExists));
  }

  const ProjectStatus status = project_status(identity, folder, false);
  std::expected<std::string, std::string> switched;
  if (status.on_default) {
    // Unsaved changes on the main version come along into the new branch.
    switched = git_run(identity, folder, {"switch", "-c", trimmed});
  } else if (status.changes > 0) {
    return std::unexpected(std::string(kSaveBeforeCreating));
  } else {
    // A work branch always grows from the main version as the server has
    // it, never from another work branch; it gets its upstream when first
    // uploaded.
    switched = git_run(identity, folder,
                       {"switch", "--no-track", "-c", trimmed, fmt::format("origin/{}", status.default_branch)});
  }
  if (!switched) return std::unexpected(switched.error());
  return ok_outcome(fmt::format("Versión de trabajo «{}» creada. Se publicará al guardar y subir.", trimmed));
}

OutcomeResult switch_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view name) {
  if (auto refused = refuse_existing_name(name)) return std::unexpected(std::move(*refused));
  const ProjectStatus status = project_status(identity, folder, false);
  if (name == status.branch) return ok_outcome(fmt::format("Ya estás en «{}».", name));
  if (status.changes > 0) return std::unexpected(std::string(kSaveBeforeSwitching));
  // After "--" the name is only ever a branch; a name known only on the
  // server still becomes a local branch that follows it.
  auto switched = git_run(identity, folder, {"switch", "--", std::string(name)});
  if (!switched) return std::unexpected(switched.error());
  return ok_outcome(fmt::format("Ahora trabajas en «{}».", name));
}

OutcomeResult delete_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view name) {
  if (auto refused = refuse_existing_name(name)) return std::unexpected(std::move(*refused));
  fetch_quietly(identity, folder);
  const ProjectStatus status = project_status(identity, folder, false);
  if (name == status.default_branch) return std::unexpected(std::string(kMainNotDeletable));
  if (name == status.branch) return std::unexpected(std::string(kDeletingCurrent));

  const std::string branch(name);
  if (ref_exists(identity, folder, kRemoteHeadsPrefix, branch)) {
    // When the server cannot be told, the local branch stays as well.
    auto pushed = git_run(identity, folder, {"push", "--quiet", "origin", "--delete", "--", branch});
    if (!pushed) return std::unexpected(pushed.error());
  }
  if (ref_exists(identity, folder, kHeadsPrefix, branch)) {
    // Forced: the branch goes even when its commits are in no other branch.
    auto deleted = git_run(identity, folder, {"branch", "-D", "--", branch});
    if (!deleted) return std::unexpected(deleted.error());
  }
  return ok_outcome(fmt::format("Se ha borrado la versión de trabajo «{}».", name));
}

}  // namespace quenvar::git
