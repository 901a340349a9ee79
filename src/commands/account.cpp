// Signing out, the account the page shows, the refresh interval, and the
// small commands that answer at once: the project list, removing a project,
// opening its folder, quitting and the console command.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "central/activity.hpp"
#include "commands/account.hpp"
#include "commands/json_text.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"
#include "gitea/session.hpp"
#include "platform/console_link.hpp"
#include "platform/process.hpp"
#include "store/config.hpp"

namespace quenvar::commands {

namespace {

// The event name the sign-out records, both when the save succeeds and, carrying the error, when
// it fails.
inline constexpr std::string_view kSignOutEvent = "sesion_cerrada";
inline constexpr std::string_view kProjectRemovedEvent = "proyecto_quitado";
// The only intervals set_settings accepts; write_settings_json also sends them to the page as
// "refreshChoices". The default of 2 minutes is among them.
inline constexpr std::array<std::uint32_t, 7> kRefreshChoices = {0, 1, 2, 5, 10, 15, 30};

// Fills the single placeholder of kConsoleNotInstalled with the system's error detail;
// fmt::runtime is needed because the pattern is a string_view, not a compile-time format string.
std::string not_installed(std::string_view why) { return fmt::format(fmt::runtime(kConsoleNotInstalled), why); }

}  // namespace

// With home "/home/u" the link goes into "/home/u/.local/bin". The success sentence is chosen in
// order: folder already on PATH, then added by the login profile, else the off-path hint naming
// that folder.
std::expected<std::string, std::string> install_console_link(const fs::path& console_program, const fs::path& home) {
  const fs::path bin = home / ".local" / "bin";
  const auto placed = platform::place_console_link(console_program, bin);
  if (!placed) {
    switch (placed.error().problem) {
      case platform::ConsoleLinkProblem::program_missing:
        return std::unexpected(std::string(kConsoleMissing));
      case platform::ConsoleLinkProblem::foreign_file:
        return std::unexpected(fmt::format(fmt::runtime(kForeignConsoleFile), (bin / kConsoleProgramName).string()));
      case platform::ConsoleLinkProblem::system_error:
        // Falls out of the switch to the generic message that carries the system's detail.
        break;
    }
    return std::unexpected(not_installed(placed.error().detail));
  }
  if (platform::folder_on_path(bin)) return std::string(kConsoleInstalled);
  if (platform::login_profile_adds_user_bin(home)) {
    return fmt::format(fmt::runtime(kConsoleOnPathAtNextLogin), bin.string());
  }
  return fmt::format(fmt::runtime(kConsoleInstalledOffPath), bin.string());
}

// The server entry is taken out of the in-memory configuration under its lock, so from here on no
// server is configured whether or not the save succeeds.
CommandResult logout(const App& app) {
  auto event = central::new_activity_event(kSignOutEvent);
  auto& state = app.state();
  std::string login;
  auto saved = state.config.with([&](store::Config& config) {
    auto server = std::exchange(config.server, std::nullopt);
    if (server) {
      // The event names the account being closed, even when the save fails.
      login = server->username;
      // The token goes whatever happens next: a sign-out must not leave it behind.
      if (auto entry = gitea::credential_entry(app.credentials(), server->url, server->username)) {
        (void)entry->remove();
      }
    }
    return store::save_config(state.db_path, config);
  });
  // A failed save returns the error before any cache is emptied or the tray is touched.
  if (!saved) {
    queue_activity(app, login, central::event_with_error(std::move(event), saved.error()));
    return std::unexpected(std::move(saved.error()));
  }
  queue_activity(app, login, std::move(event));

  // Only after a successful save: every per-account cache is emptied and the tray gets an empty
  // list and a count of 0, so nothing of the old account stays on screen.
  state.statuses.with([](auto& statuses) { statuses.clear(); });
  state.reviews.with([](auto& reviews) { reviews.clear(); });
  state.pending_requests.with([](auto& requests) { requests.clear(); });
  state.seen_requests.with([](auto& keys) { keys.clear(); });
  app.host().update_tray({}, 0);
  return json_null();
}

// Copies the server out under the lock; answers JSON null when nobody is signed in.
CommandResult get_session(const App& app) {
  auto server = app.state().config.with([](const store::Config& config) { return config.server; });
  if (!server) return json_null();
  return json_text(gitea::write_session_json({server->url, server->username, server->fullName}));
}

// A configuration that never stored an interval reads as kDefaultRefreshMinutes.
Settings current_settings(const App& app) {
  const auto minutes = app.state().config.with([](const store::Config& config) { return config.refresh_minutes; });
  return Settings{minutes.value_or(kDefaultRefreshMinutes)};
}

nlohmann::ordered_json write_settings_json(const Settings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["refreshMinutes"] = settings.refreshMinutes;
  out["refreshChoices"] = kRefreshChoices;
  return out;
}

CommandResult get_settings(const App& app) { return json_text(write_settings_json(current_settings(app))); }

// A value outside kRefreshChoices, such as 3, is refused before anything changes; 5 is accepted,
// saved and answered with the settings read back through get_settings.
CommandResult set_settings(const App& app, std::uint32_t refresh_minutes) {
  if (std::ranges::find(kRefreshChoices, refresh_minutes) == kRefreshChoices.end()) {
    return std::unexpected(std::string(kBadInterval));
  }
  auto& state = app.state();
  // The new value stays in memory even when the save fails: the refresh loop
  // follows it until the next start.
  auto saved = state.config.with([&](store::Config& config) {
    config.refresh_minutes = refresh_minutes;
    return store::save_config(state.db_path, config);
  });
  if (!saved) return std::unexpected(std::move(saved.error()));
  return get_settings(app);
}

// Answers the number of pending review requests as a bare JSON number.
CommandResult pending_count(const App& app) {
  const auto count = app.state().pending_requests.with([](const auto& requests) { return requests.size(); });
  return json_text(nlohmann::json(count));
}

CommandResult list_projects(const App& app) { return write_projects_json(project_views(app)); }

// An id that matches no project erases nothing, yet the configuration is still saved and the list
// is returned as a success.
CommandResult remove_project(const App& app, std::string id) {
  auto event = central::event_with_project(central::new_activity_event(kProjectRemovedEvent), id);
  auto& state = app.state();
  std::expected<void, std::string> saved;
  {
    // The one place two locks are held together: configuration, then status cache.
    std::lock_guard config_lock(state.config.mutex());
    auto& config = state.config.unguarded_value();
    std::erase_if(config.projects, [&](const store::Project& project) { return project.id == id; });
    saved = store::save_config(state.db_path, config);
    // The cached status goes only once the save has succeeded, while the configuration lock is
    // still held.
    if (saved) {
      std::lock_guard status_lock(state.statuses.mutex());
      state.statuses.unguarded_value().erase(id);
    }
  }
  // Recorded after the save, so that a removal that did not happen is not
  // reported as done.
  if (!saved) {
    record_activity(app, central::event_with_error(std::move(event), saved.error()));
    return std::unexpected(std::move(saved.error()));
  }
  record_activity(app, std::move(event));
  // The page is told the list changed, and the caller also gets the new list directly.
  emit_projects_changed(app);
  return write_projects_json(project_views(app));
}

// An unknown id answers with find_project's error; the host's error text is put into
// kCannotOpenFolder.
CommandResult open_folder(const App& app, std::string id) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(std::move(project.error()));
  if (auto opened = app.host().open_folder(fs::path(project->path)); !opened) {
    return std::unexpected(fmt::format(fmt::runtime(kCannotOpenFolder), opened.error()));
  }
  return json_null();
}

// Asks the host to quit with exit code 0 and still answers null, so the call gets a reply.
CommandResult quit_app(const App& app) {
  app.host().quit(0);
  return json_null();
}

// The console program is looked for beside the running program. HOME must be set and absolute:
// unset or a value such as "u" without a leading "/" gives kNoHomeFolder. On success the sentence
// goes to the page as a JSON string.
CommandResult install_cli(const App&) {
  const fs::path program = platform::self_executable();
  if (program.empty()) return std::unexpected(std::string(kConsoleMissing));
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home != '/') return std::unexpected(std::string(kNoHomeFolder));
  auto installed = install_console_link(program.parent_path() / kConsoleProgramName, fs::path(home));
  if (!installed) return std::unexpected(std::move(installed.error()));
  return json_text(nlohmann::json(*installed));
}

}  // namespace quenvar::commands
