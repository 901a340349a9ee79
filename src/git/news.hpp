#pragma once
// Bring news ("Traer novedades"): on a work branch, the main version's
// commits on the server merged into it.

#include <filesystem>

#include "git/outcome.hpp"
#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// Fetches and merges origin/<main branch> into the current work branch, the
// user's uncommitted changes set aside and put back. When the branch was
// published, clean and up to date with its upstream before the merge, the
// result is uploaded at once; otherwise the user saves and uploads later.
OutcomeResult merge_main_into_work_branch(const GitIdentity& identity, const fs::path& folder);

}  // namespace quenvar::git
