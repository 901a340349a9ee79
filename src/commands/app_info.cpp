/*
 * Builds the application-info reply: the compile-time version, commit and build stamp, plus the
 * fixed OS name "linux", go into an ordered JSON object, and app_info hands its text to the page.
 */
#include <optional>

#include "commands/account.hpp"
#include "commands/json_text.hpp"

#ifndef QUENVAR_COMMIT
#define QUENVAR_COMMIT "0000000"
#endif
#ifndef QUENVAR_BUILT
#define QUENVAR_BUILT "0000000000"
#endif

namespace quenvar::commands {

BuildInfo build_info() { return BuildInfo{QUENVAR_VERSION, QUENVAR_COMMIT, QUENVAR_BUILT}; }

nlohmann::ordered_json app_info_json(const BuildInfo& info) {
  std::uint64_t built = 0;
  // The stamp counts only when every character is a digit: "120" gives 120, while "12a" or an
  // empty text gives 0.
  for (char c : info.built) {
    if (c < '0' || c > '9') {
      built = 0;
      break;
    }
    built = built * 10 + static_cast<std::uint64_t>(c - '0');
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = info.version;
  out["commit"] = info.commit;
  out["built"] = built;
  out["os"] = "linux";
  return out;
}

CommandResult app_info(const App&) { return json_text(app_info_json(build_info())); }

}  // namespace quenvar::commands
