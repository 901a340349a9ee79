#pragma once
// The self-updater's test world: a signing key made here (libsodium, in
// minisign's formats), tar archives written byte by byte (so that hostile
// ones can be made too), a feed served on 127.0.0.1, and the command layer's
// context with a host that records every event and notification.
#include <httplib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands/app.hpp"
#include "support/env_guard.hpp"
#include "update/updater.hpp"

namespace quenvar::update::testing {

namespace fs = std::filesystem;

std::string encode_base64(std::string_view bytes);

// An Ed25519 key pair with a minisign key id.
class SigningKey {
 public:
  SigningKey();
  // The key file (comment line and key line) in base64, as the program carries it.
  std::string public_key_b64() const;
  // A .minisig file for `data`. `algorithm` "ED" (prehashed) or "Ed"; any
  // other two letters are written as they are (for refusals). By default the
  // trusted comment names version 1.0.13, the one the tests' feeds offer.
  std::string sign(std::string_view data, std::string_view algorithm = "ED",
                   std::string_view trusted_comment = signed_comment("1.0.13")) const;
  // The trusted comment the release step writes for `version`.
  static std::string signed_comment(std::string_view version);
  const std::array<unsigned char, 8>& key_id() const { return key_id_; }

 private:
  std::array<unsigned char, 8> key_id_{};
  std::array<unsigned char, 32> public_{};
  std::array<unsigned char, 64> secret_{};
};

struct TarEntry {
  std::string name{};
  char type = '0';
  std::string data{};
  std::string link{};
  unsigned mode = 0644;
};
std::string make_tar(const std::vector<TarEntry>& entries);
// A package with an executable `quenvar-app` (a shell script) and a `quenvar`.
std::string good_package(std::string_view version);

// How the package is sent.
// trickled: one byte every 100 ms, without end, until released.
// in_bursts: a burst at once, then one after each pause, without end, until
// released (set_bursts gives the burst's size and the pause).
enum class Delivery { with_length, chunked_without_length, held_until_released, trickled, in_bursts };

// latest.json and the package on http://127.0.0.1:<port>.
class FeedServer {
 public:
  FeedServer();
  ~FeedServer();
  std::string feed_url() const;
  std::string package_url() const;
  // The folder of packages: any name ending in .tar in it serves the package.
  std::string packages_url() const;
  void set_feed(std::string text);
  void set_package(std::string bytes, Delivery delivery = Delivery::with_length);
  // The pace of Delivery::in_bursts: `bytes` at once, then nothing for `pause`.
  void set_bursts(std::size_t bytes, std::chrono::milliseconds pause);
  // A feed offering `version` of the package now served, signed by `key`.
  void offer(std::string_view version, const SigningKey& key, std::optional<std::string> notes = "Mejoras.");
  // Waits until the package has been asked for `count` times (at most 30 s).
  bool await_package_requests(int count);
  void release_package();
  int package_requests() const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string feed_;
  std::string package_;
  Delivery delivery_ = Delivery::with_length;
  std::size_t burst_bytes_ = 0;
  std::chrono::milliseconds burst_pause_{0};
  bool released_ = false;
  int requests_ = 0;
};

class RecordingHost final : public commands::Host {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  void emit(std::string_view event, std::string payload) override;
  void update_tray(std::vector<git::Light>, std::size_t) override {}
  void notify(std::string title, std::string body) override;
  std::optional<std::string> pick_folder(std::string) override { return std::nullopt; }
  std::expected<void, std::string> open_folder(const fs::path&) override { return {}; }
  void quit(int) override {}

  std::vector<Event> events() const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  // Waits until an event named `name` has payload.state == `state` (at most 30 s).
  bool await_state(const std::string& state);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<std::pair<std::string, std::string>> notifications_;
};

// Every restart asked for, with whether the git lock was held at that moment.
struct RestartLog {
  std::mutex mutex;
  std::condition_variable changed;  // notified at each restart
  std::vector<fs::path> programs;
  std::vector<bool> git_lock_held;
};

// The context of one test: an isolated home, the state, the recording host,
// a small runtime, and an updater reading `server`'s feed with `key`.
class UpdateWorld {
 public:
  UpdateWorld();
  ~UpdateWorld();
  UpdaterSettings settings() const;
  // Builds (or rebuilds) the updater from `settings` and puts it in the context.
  Updater& use(UpdaterSettings settings);
  Updater& updater() { return *updater_; }
  commands::App app() const { return commands::App(context_); }
  RecordingHost& host() { return *host_; }
  fs::path install_root() const { return home_.root() / "instalaciones"; }
  // What the installation folder holds (names, sorted), without the lock file.
  std::vector<std::string> installed_entries() const;
  // Pretends the running version is installed already: a folder 1.0.12 and `current` to it.
  void install_running_version() const;

  SigningKey key;
  FeedServer server;
  std::shared_ptr<RestartLog> restarts = std::make_shared<RestartLog>();

 private:
  quenvar::testing::IsolatedHome home_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<commands::AppContext> context_ = std::make_shared<commands::AppContext>();
  std::shared_ptr<Updater> updater_;
};

// Whether the installed version has become `version` within `limit`: the
// file system tells no one when a link is swapped, so it is looked at often.
// Whether `count` have asked for the git lock and not let it go (the holder
// and those waiting behind it) within 30 s.
bool await_git_queue(const commands::GitLock& lock, std::size_t count);

bool await_current_version(const fs::path& install_root, const std::string& version,
                           std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quenvar::update::testing
