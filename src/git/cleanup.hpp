#pragma once
// Clean-up after a work branch's review was merged on the server: the folder
// goes back to the main version, brought up to date, and the finished work
// branch is deleted locally. The branch on the server is not touched.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// The steps alone, for a caller that has made sure the folder is on the
// merged work branch, at the merged commit, with no unsaved changes: fetch
// (failure ignored), switch to `main_branch`, merge origin/<main_branch>
// with the changes set aside (any result ignored: the next status shows it),
// delete `work_branch`. Nothing, or git's message of the switch or the
// deletion. Names that git would read as options, and deleting the main
// branch itself, are refused before any git step.
std::expected<void, std::string> cleanup_after_review_merge(const GitIdentity& identity, const fs::path& folder,
                                                            std::string_view work_branch,
                                                            std::string_view main_branch);

// The same, but only when doing it cannot lose anything: the folder is on
// `work_branch` exactly, has no unsaved changes, and its HEAD is exactly
// `head_commit_id` (the reviewed head). True when the folder now sits on the
// main branch and the work branch is gone; every mismatch or failure is false.
bool cleanup_merged_work_branch(const GitIdentity& identity, const fs::path& folder, std::string_view work_branch,
                                std::string_view main_branch, std::string_view head_commit_id);

}  // namespace quenvar::git
