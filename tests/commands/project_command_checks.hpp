#pragma once
// Small checks shared by the tests of the project commands (uploading,
// work versions, published versions, conflicts).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_world.hpp"

namespace quenvar::commands::testing {

inline constexpr const char* kNoSavedSession = "No hay una sesión guardada. Vuelve a conectarte.";
inline constexpr const char* kUnknownProject = "No se encuentra el proyecto.";

// The reply an operation gives the page.
inline nlohmann::json outcome(bool ok, const std::string& message, std::vector<std::string> conflicts = {}) {
  return nlohmann::json{{"ok", ok}, {"message", message}, {"conflicts", conflicts}};
}

// Signs the world's account out the hard way: the stored token disappears.
inline void forget_token(const AppWorld& world) {
  auto removed = world.harness->credentials().remove("Quenvar", "ana@" + world.gitea.base_url());
  if (!removed) throw std::runtime_error(removed.error());
}

// How many times the project list went to the page.
inline std::size_t lists_sent(const AppWorld& world) { return world.host().events_named("projects-changed").size(); }

}  // namespace quenvar::commands::testing
