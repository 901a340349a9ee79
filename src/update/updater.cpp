/*
 * Checks the feed for a newer version and installs it. The package is downloaded with progress
 * events, its signature and signed version are checked, and it is unpacked beside the running
 * version. Only then, holding the git lock and restart_mutex_, is it put in place and the program
 * restarted. Three pieces of state tie the steps together. g_installing allows one installation
 * per process; quit_ is the stop source handed to downloads and unpacking; restart_mutex_ makes
 * abandon either stop an installation or wait for its restart. The check shortly after start runs
 * the same find and install steps as a task on the runtime after a delay.
 */
#include "update/updater.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "update/download.hpp"
#include "update/install_tree.hpp"
#include "update/minisign.hpp"
#include "update/progress.hpp"

namespace quenvar::update {

namespace {

// One installation at a time in this process, whichever updater runs it.
std::atomic<bool> g_installing{false};

// RAII claim on g_installing. exchange returns the previous value, so only the claimant that found
// it false holds it, and only that holder clears it. A refused second attempt therefore leaves the
// first one's claim alone.
class InstallingFlag {
 public:
  InstallingFlag() : taken_(!g_installing.exchange(true)) {}
  ~InstallingFlag() {
    if (taken_) g_installing.store(false);
  }
  InstallingFlag(const InstallingFlag&) = delete;
  InstallingFlag& operator=(const InstallingFlag&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

std::string message(std::string_view pattern, std::string_view value) {
  // fmt::runtime is needed because the patterns are string_view constants, not literals checked at
  // compile time. Each pattern has exactly one {}.
  return fmt::format(fmt::runtime(pattern), value);
}

}  // namespace

std::string configured_feed_url() {
  const char* value = std::getenv(std::string(kFeedUrlVariable).c_str());
  // A variable that is set but empty counts as unset.
  if (value != nullptr && value[0] != '\0') return value;
  return std::string(kDefaultFeedUrl);
}

UpdaterSettings program_settings() {
  UpdaterSettings settings;
  settings.feed_url = configured_feed_url();
  settings.public_key = std::string(kPublicKey);
  return settings;
}

std::string format_update_check_error(std::string_view reason) { return message(kCheckFailed, reason); }

Updater::Updater(std::weak_ptr<commands::AppContext> context, UpdaterSettings settings)
    : context_(std::move(context)), settings_(std::move(settings)) {}

std::expected<std::optional<Offer>, std::string> Updater::find_update() const {
  // The feed is capped at kMaxFeedBytes and 30 seconds in all, and a quit stops it. Both failures
  // come back already wrapped in the check-failure text.
  DownloadOptions options{.max_bytes = kMaxFeedBytes,
                          .allow_loopback_http = settings_.allow_loopback_http,
                          .total_limit = std::chrono::seconds(30),
                          .stop = quit_.get_token()};
  const auto feed = download(settings_.feed_url, options);
  if (!feed) return std::unexpected(format_update_check_error(feed.error()));
  auto offer = parse_feed(*feed, settings_.current_version, settings_.platform);
  if (!offer) return std::unexpected(format_update_check_error(offer.error()));
  return offer;
}

std::expected<std::string, std::string> Updater::check() {
  const auto offer = find_update();
  if (!offer) return std::unexpected(offer.error());
  // With no newer version, the reply carries no version and empty notes.
  if (!*offer) return update_check_json(settings_.current_version, std::nullopt, "");
  return update_check_json(settings_.current_version, (*offer)->version, (*offer)->notes);
}

std::expected<std::string, std::string> Updater::install() {
  // Checked first so that a quit does not even query the feed.
  if (quit_.stop_requested()) return std::unexpected(std::string(kStoppedByQuit));
  const auto offer = find_update();
  if (!offer) return std::unexpected(offer.error());
  if (!*offer) return std::unexpected(std::string(kNothingNewer));
  if (auto done = download_and_install_update(**offer); !done) return std::unexpected(done.error());
  // Reached only when the restart returned instead of replacing the process.
  return std::string("null");
}

void Updater::abandon() {
  // If an installation holds restart_mutex_, it is between its last quit check and its restart, so
  // this waits for that restart. Otherwise the stop is seen at that installation's next check.
  std::lock_guard lock(restart_mutex_);
  quit_.request_stop();
}

std::expected<void, std::string> Updater::download_and_install_update(const Offer& offer) {
  // Refused before any notification or event: the page keeps showing the
  // installation that runs.
  InstallingFlag flag;
  if (!flag.taken()) return std::unexpected(std::string(kAlreadyInstalling));
  if (quit_.stop_requested()) return std::unexpected(std::string(kStoppedByQuit));
  // The context owns this updater and is held weakly; once it is gone or lacks a host or state,
  // the program is shutting down.
  const auto context = context_.lock();
  if (!context || !context->host || !context->state) return std::unexpected(std::string(commands::kShuttingDown));
  return install_locked(*context, offer);
}

std::expected<void, std::string> Updater::install_locked(const commands::AppContext& context, const Offer& offer) {
  commands::Host& host = *context.host;
  const std::string& v = offer.version;
  // send emits the status event. fail emits the error event and returns the same text, so the
  // caller's failure matches what the page was shown.
  const auto send = [&](InstallState state, std::optional<int> percent, const std::string& text) {
    host.emit(kStatusEvent, update_status_json(state, v, percent, text));
  };
  const auto fail = [&](std::string_view reason) -> std::expected<void, std::string> {
    const std::string text = message(kInstallFailed, reason);
    send(InstallState::error, std::nullopt, text);
    return std::unexpected(text);
  };

  host.notify(std::string(kNotificationTitle), message(kNotificationBody, v));
  const std::string downloading = message(kDownloadingMessage, v);
  send(InstallState::downloading, 0, downloading);

  DownloadProgress progress;
  const DownloadOptions options{.max_bytes = settings_.max_package_bytes,
                                .allow_loopback_http = settings_.allow_loopback_http,
                                .stall_limit = settings_.package_stall_limit,
                                .min_rate = settings_.package_min_rate,
                                .total_limit = settings_.package_deadline,
                                .stop = quit_.get_token()};
  const auto package = download(offer.url, options, [&](std::size_t length, std::optional<std::uint64_t> total) {
    // A progress event goes out only when add_chunk yields a percent.
    if (const auto percent = progress.add_chunk(length, total)) send(InstallState::downloading, percent, downloading);
  });
  // A download that ended because of a quit is reported as the quit, not as the download's own
  // error.
  if (!package) return fail(quit_.stop_requested() ? std::string(kStoppedByQuit) : package.error());
  send(InstallState::installing, std::nullopt, message(kInstallingMessage, v));

  // Nothing of the package is unpacked, let alone run, before this passes.
  const auto key = parse_public_key(settings_.public_key);
  if (!key) return fail(key.error());
  const auto signature = decode_base64(offer.signature);
  if (!signature) return fail("la firma del paquete no tiene el formato esperado");
  const auto verified = verify_minisign(*package, *signature, *key);
  if (!verified) return fail(verified.error());
  // The feed is not signed: only the signed comment says which version the
  // package is, so an older signed package cannot be offered as a newer one.
  const auto signed_as = signed_version(*verified);
  if (!signed_as) return fail("la firma del paquete no dice de qué versión es");
  // Example: the feed offers 2.1.0 but the signed comment says 2.0.0, so the package is refused.
  if (*signed_as != v) return fail(fmt::format("el paquete firmado es de la versión {}, no de la {}", *signed_as, v));

  // An empty install_root is resolved only now, so a failure to find the default shows as an
  // installation failure.
  auto root = settings_.install_root.empty() ? default_install_root()
                                             : std::expected<fs::path, std::string>(settings_.install_root);
  if (!root) return fail(root.error());
  // Unpacking gets the same stop token, so a quit that comes during it can end it.
  if (quit_.stop_requested()) return fail(kStoppedByQuit);
  auto unpacked = unpack_version(*root, v, *package, settings_.program_name, quit_.get_token());
  if (!unpacked) return fail(unpacked.error());

  // Restarting ends every git child of this process: wait until none runs,
  // and keep the lock so that none starts before the new image takes over.
  // The version goes in place only after the last look at a quit: a quit
  // that comes while git still works leaves the running version current,
  // as the failure it is told as says (the unpacked files go with
  // `unpacked`).
  std::expected<fs::path, std::string> program;
  std::expected<void, std::string> restarted;
  {
    // Lock order is the git lock, then restart_mutex_. abandon takes only restart_mutex_, so a
    // quit can wait on this block but cannot block the git lock against it.
    commands::GitLock::Guard git_idle(context.state->git_lock);
    std::lock_guard quitting(restart_mutex_);
    if (quit_.stop_requested()) return fail(kStoppedByQuit);
    program = std::move(*unpacked).put_in_place();
    // The restart runs with both locks held; if it returns (tests), they are released at the
    // closing brace.
    if (program) restarted = settings_.restart(*program);
  }
  if (!program) return fail(program.error());
  if (!restarted) return fail(restarted.error());
  return {};
}

std::shared_ptr<Updater> make_program_updater(const std::shared_ptr<commands::AppContext>& context) {
  // The shared context turns into the weak pointer the constructor keeps.
  return std::make_shared<Updater>(context, program_settings());
}

void startup_update_check(const commands::App& app, std::ostream& err) {
  const auto print = [&err](std::string_view text) { err << message(kAutomaticUpdateLine, text) << std::endl; };
  // updates() gives the service interface. Any implementation other than Updater is reported as
  // updates being unavailable.
  auto* updater = dynamic_cast<Updater*>(app.updates());
  if (updater == nullptr) return print(format_update_check_error(commands::kUpdatesUnavailable));
  const auto offer = updater->find_update();
  if (!offer) return print(offer.error());
  // With nothing newer, the start-up check prints nothing.
  if (!*offer) return;
  if (auto done = updater->download_and_install_update(**offer); !done) print(done.error());
}

void start_update_check(const commands::App& app, std::chrono::milliseconds delay) {
  // The lambda keeps its own copy of app for when the delayed task runs.
  app.runtime().post_task_after(delay, [app] { startup_update_check(app, std::cerr); });
}

void start_update_check(const commands::App& app) { start_update_check(app, kStartupCheckDelay); }

}  // namespace quenvar::update
