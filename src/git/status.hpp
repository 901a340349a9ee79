#pragma once
// The state of one project as the user sees it on its card: a colour and one
// Spanish sentence, computed from git alone.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

enum class Light : std::uint8_t {
  Verde = 0,     // up to date
  Amarillo = 1,  // local changes or commits not yet on the server
  Azul = 2,      // news on the server, nothing local pending
  Rojo = 3,      // a conflict, or changes on both sides to be merged
  Gris = 4,      // no connection, or not readable as a repository
};

// The word the page receives for a light; any unknown value reads "verde".
std::string_view light_word(Light light);

struct ProjectStatus {
  Light light = Light::Gris;
  std::string branch;               // as git reports it; "(detached)" for a detached HEAD
  std::uint32_t ahead = 0;          // commits not on the upstream
  std::uint32_t behind = 0;         // upstream commits not here
  std::uint32_t changes = 0;        // changed, untracked or unmerged paths
  bool published = false;           // the branch has an upstream on the server
  bool online = false;              // the requested fetch worked (true when none was requested)
  std::string summary;              // the sentence on the card
  std::string default_branch;       // the repository's main branch
  bool on_default = true;           // on the main branch, detached, or no branch name
  std::uint32_t base_ahead = 0;     // work branch: commits not in the server's main branch
  std::uint32_t base_behind = 0;    // work branch: main-branch commits not in the branch
  std::string version;              // main branch: nearest tag reachable from HEAD
  std::uint32_t since_version = 0;  // main branch: commits since that tag

  bool operator==(const ProjectStatus&) const = default;
};

// The status object as the page reads it, keys in the page's order.
nlohmann::ordered_json status_json(const ProjectStatus& status);

// Moves a plain .git folder into the project's history folder and applies
// the sparse patterns there; only when nothing exists at the history folder's
// path yet. Every failure is silent: the next status computation tries again.
void adopt_git_folder(const GitIdentity& identity, const fs::path& folder);

// The project's state, optionally after fetching from the server. Never
// fails: every failure shows in the light and the summary. The caller holds
// the git lock where one is required.
ProjectStatus project_status(const GitIdentity& identity, const fs::path& folder, bool fetch);

// The repository's main branch: where origin/HEAD points, else "main" or
// "master" when the server has it, else "main". Never fails.
std::string default_branch(const GitIdentity& identity, const fs::path& folder);

// "1 <singular>" for a count of 1, else "<count> <plural>".
std::string count_phrase(std::uint32_t count, std::string_view singular, std::string_view plural);

// An unsigned 32-bit decimal, a leading "+" allowed; anything else is 0.
std::uint32_t parse_count(std::string_view text);

// What `status --porcelain=v2 --branch` says, counted. A path that the
// sparse patterns keep out of the folder does not count as a change when
// only its copy in the folder differs: such a change can never be uploaded.
struct WorkingTreeState {
  std::string branch;
  std::uint32_t ahead = 0;
  std::uint32_t behind = 0;
  std::uint32_t changes = 0;
  std::uint32_t unmerged = 0;
  bool published = false;
  bool unborn = false;  // no commit yet on the current branch

  bool operator==(const WorkingTreeState&) const = default;
};
WorkingTreeState read_status_output(std::string_view porcelain);

}  // namespace quenvar::git
