#pragma once
// Work versions ("versiones de trabajo"): ordinary branches kept locally and
// on the server under one name, beside the project's main version. Listing,
// creating, switching and deleting them.
//
// Each operation runs its git steps in the project folder and answers; it
// takes no lock and tells no one. Callers that need the git lock, a status
// refresh or a page event wrap these calls themselves.

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "git/outcome.hpp"
#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// One entry of the branch list.
struct BranchInfo {
  std::string name;           // short name, as under refs/heads/ or refs/remotes/origin/
  bool local = false;         // refs/heads/<name> exists
  bool remote = false;        // refs/remotes/origin/<name> exists (as last fetched)
  std::uint32_t unmerged = 0;  // commits the server's main version lacks; 0 for the main version

  bool operator==(const BranchInfo&) const = default;
};

// {"name":…,"local":…,"remote":…,"unmerged":…}, keys in this order.
nlohmann::ordered_json branch_info_json(const BranchInfo& branch);
nlohmann::ordered_json branch_list_json(const std::vector<BranchInfo>& branches);

// Every branch name, local or as last fetched from the server, once each,
// sorted by bytes (capitals first); the server's HEAD is left out. Never
// fails: a git failure gives an empty list.
std::vector<std::string> branch_names(const GitIdentity& identity, const fs::path& folder);

// Where each branch exists and how far it is from the server's main version.
// Reads only (no fetch, no change); never fails: a question git cannot
// answer reads as false or 0.
std::vector<BranchInfo> collect_branches(const GitIdentity& identity, const fs::path& folder);

// Creates the branch `name` (trimmed) and switches to it without pushing it:
// from the main version it starts at the current commit and takes the unsaved
// changes along; from a work branch (which must have none) it starts at the
// main version as last fetched from the server, without upstream.
OutcomeResult create_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view name);

// Switches to `name` (exactly as given) when nothing is left unsaved; a
// branch known only on the server is set up locally to follow it.
OutcomeResult switch_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view name);

// Deletes `name` (exactly as given) from the server, then from this
// computer, even when its commits are in no other branch. Neither the main
// version nor the current branch can be deleted.
OutcomeResult delete_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view name);

}  // namespace quenvar::git
