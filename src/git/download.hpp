#pragma once
// Download ("Descargar del servidor"): the server's news of the current
// branch merged into the folder, uncommitted changes kept.

#include <filesystem>

#include "git/outcome.hpp"
#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// Fetches and, when the branch's upstream has commits the folder lacks,
// merges them with the user's uncommitted changes set aside and put back:
// "Proyecto actualizado.", the conflict outcome (nothing changed), or
// "El proyecto ya estaba al día.".
OutcomeResult merge_from_server(const GitIdentity& identity, const fs::path& folder);

}  // namespace quenvar::git
