#pragma once
// The self-updater: the commands `update_check` and `update_install`, the
// installation with its notification and `update-status` events, and the
// check shortly after start.
//
// Order of an installation: the package is downloaded whole (with progress
// events), its signature is checked on exactly those bytes, and only then is
// anything unpacked, beside the running version; the program then waits
// until no git work is running (it holds the git lock from then on, so none
// starts), puts the new version in place, switches `current` to it and
// replaces itself with it. One installation at a time per process: a
// second one is refused at once, before any event. Quitting the program wins
// over an installation that runs until the version is put in place: its
// download ends, what was unpacked goes, `current` stays on the running
// version and the program does not restart, as the failure it reports says.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>

#include "commands/app.hpp"
#include "update/feed.hpp"
#include "update/restart.hpp"
#include "update/update_config.hpp"

namespace quenvar::update {

struct UpdaterSettings {
  std::string feed_url;
  std::string public_key;  // the minisign key file, in base64
  std::string current_version = QUENVAR_VERSION;
  std::string platform = std::string(kPlatform);
  std::string program_name = std::string(kProgramName);
  // Empty: ~/.local/lib/quenvar, found when an installation starts.
  std::filesystem::path install_root;
  std::size_t max_package_bytes = kMaxPackageBytes;
  // The package's download ends below `package_min_rate` bytes a second on
  // average over `package_stall_limit`, and after `package_deadline` in all.
  std::size_t package_min_rate = kPackageMinRate;
  std::chrono::seconds package_stall_limit = kPackageStallLimit;
  std::chrono::milliseconds package_deadline = kPackageDeadline;
  // Plain http to this machine's loopback address, for test feeds only.
  bool allow_loopback_http = false;
  Restarter restart = exec_program;
};

// The feed address: QUENVAR_UPDATE_URL when set and not empty, else the built-in one.
std::string configured_feed_url();

// The program's own settings: that address, the key it carries, exec to restart.
UpdaterSettings program_settings();

// "No se pudo comprobar si hay una versión nueva de Quenvar: {reason}".
std::string format_update_check_error(std::string_view reason);

class Updater final : public commands::UpdateService {
 public:
  // The context is held weakly: it owns this updater.
  Updater(std::weak_ptr<commands::AppContext> context, UpdaterSettings settings);

  std::expected<std::string, std::string> check() override;
  // On success the program has been replaced before this returns; when the
  // restart returns (tests) the reply is "null".
  std::expected<std::string, std::string> install() override;

  // The newer version the feed offers, nullopt when there is none; the
  // failure is already the check's failure text.
  std::expected<std::optional<Offer>, std::string> find_update() const;

  // Installs `offer` and restarts; returns only on failure (with the text
  // the page was sent) or when the restart returns.
  std::expected<void, std::string> download_and_install_update(const Offer& offer);

  const UpdaterSettings& settings() const { return settings_; }

  // The program is ending: an installation that runs stops where it is (its
  // download ends within about a second; nothing more is put in place; no
  // restart) and none starts any more. Called on quitting, before the pools
  // are waited for. Once a restart has begun it waits for it (the process is
  // being replaced).
  void abandon();

 private:
  std::expected<void, std::string> install_locked(const commands::AppContext& context, const Offer& offer);

  std::weak_ptr<commands::AppContext> context_;
  UpdaterSettings settings_;
  std::stop_source quit_;
  // Held from the last look at `quit_` until the restart: a quit either
  // comes first and stops it, or finds the process being replaced.
  std::mutex restart_mutex_;
};

// The windowed program's updater, with program_settings().
std::shared_ptr<Updater> make_program_updater(const std::shared_ptr<commands::AppContext>& context);

inline constexpr std::chrono::seconds kStartupCheckDelay{3};

// The check after start: asks the feed and, when a newer version exists,
// installs it without asking. Its only diagnostic goes to `err` as
// "Actualización automática: {}"; it does not retry.
void startup_update_check(const commands::App& app, std::ostream& err);

// Runs startup_update_check on the worker pool after `delay`, with standard error.
void start_update_check(const commands::App& app, std::chrono::milliseconds delay);
// The same with kStartupCheckDelay: what the set-up starts.
void start_update_check(const commands::App& app);

}  // namespace quenvar::update
