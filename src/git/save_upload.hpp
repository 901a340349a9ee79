#pragma once
// Save and upload ("Subir al servidor"): the user's changes become one
// commit, the server's news are merged in, and the branch is uploaded.

#include <filesystem>
#include <string_view>

#include "git/outcome.hpp"
#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// Saves every change of the folder as a commit (with `message` trimmed, or
// the default text when it is blank), fetches, merges the branch's upstream
// when the server has news (a conflict stops it: the commit stays, nothing
// is uploaded), and pushes. "Cambios guardados y publicados." when the branch
// was uploaded for the first time, else "Cambios guardados y subidos.".
OutcomeResult commit_and_push(const GitIdentity& identity, const fs::path& folder, std::string_view message);

// Uploads the current branch: with tracking when it has no upstream yet,
// otherwise only when it has commits the server lacks.
std::expected<void, std::string> upload_branch(const GitIdentity& identity, const fs::path& folder);

}  // namespace quenvar::git
