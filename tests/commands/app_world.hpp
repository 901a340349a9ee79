#pragma once
// The world of the windowed program's command tests: a fake Gitea serving
// "ana/informe" (git over HTTP and the REST endpoints), the project cloned as
// the program clones it, the account and the project in a real database, the
// token in an in-memory credential store, a fake central console, and the
// command layer's App with a recording host. call() invokes a command by
// name through the dispatcher, as the page does, and waits for its reply.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/result.hpp"
#include "platform/credentials.hpp"
#include "store/config.hpp"
#include "store/pending_events.hpp"
#include "support/env_guard.hpp"
#include "support/fake_console.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::commands::testing {

// Everything the command layer asked of the outside world, in order.
class RecordingHost final : public Host {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  struct Tray {
    std::vector<git::Light> lights;
    std::size_t count = 0;
  };
  struct Notification {
    std::string title;
    std::string body;
  };

  void emit(std::string_view event, std::string payload) override;
  void update_tray(std::vector<git::Light> lights, std::size_t project_count) override;
  void notify(std::string title, std::string body) override;
  std::optional<std::string> pick_folder(std::string title) override;
  std::expected<void, std::string> open_folder(const fs::path& folder) override;
  void quit(int code) override;

  std::vector<Event> events() const;
  std::vector<Event> events_named(const std::string& name) const;
  std::vector<Tray> trays() const;
  std::vector<Notification> notifications() const;
  std::vector<std::string> dialog_titles() const;
  std::vector<fs::path> opened_folders() const;
  std::vector<int> quits() const;
  void clear();

  // What the next folder dialogs answer (nullopt: cancelled).
  void answer_dialogs_with(std::optional<std::string> folder);
  // What opening a folder answers.
  void fail_open_folder_with(std::optional<std::string> error);

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::vector<Tray> trays_;
  std::vector<Notification> notifications_;
  std::vector<std::string> dialog_titles_;
  std::vector<fs::path> opened_;
  std::vector<int> quits_;
  std::optional<std::string> dialog_answer_;
  std::optional<std::string> open_error_;
};

// The command layer alone: an App over a database in an isolated home, with
// an in-memory credential store and a recording host; signed out, no project.
class AppHarness {
 public:
  AppHarness();
  // `own_home` false: the caller has already isolated HOME and the data folders.
  explicit AppHarness(store::Config config, bool own_home = true);
  ~AppHarness();
  AppHarness(const AppHarness&) = delete;
  AppHarness& operator=(const AppHarness&) = delete;

  // Invokes `name` as the page does and waits for the reply (at most 120 s).
  // nullopt when the dispatcher did not take the name.
  std::optional<CommandResult> call(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // The reply parsed as JSON; throws with the error text when it failed.
  nlohmann::json call_ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object());
  // The error text; throws when the command succeeded.
  std::string call_error(const std::string& name, const nlohmann::json& args = nlohmann::json::object());

  // The activity events queued in the database, oldest first, parsed.
  std::vector<nlohmann::json> queued_events() const;
  std::vector<nlohmann::json> queued_events_of(const std::string& tipo) const;
  // The configuration as stored in the database.
  store::Config stored_config() const;

  App app() const { return app_; }
  AppState& state() const { return app_.state(); }
  RecordingHost& host() const { return *host_; }
  platform::MemoryCredentialStore& credentials() const { return *credentials_; }
  const fs::path& db_path() const { return db_path_; }

 private:
  std::optional<quenvar::testing::IsolatedHome> home_;
  fs::path db_path_;
  std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
  std::shared_ptr<platform::MemoryCredentialStore> credentials_ =
      std::make_shared<platform::MemoryCredentialStore>();
  std::shared_ptr<Runtime> runtime_;
  App app_;
};

inline constexpr const char* kAnaToken = "token-de-ana";

// A signed-in world: the fake Gitea with "ana" and the repository
// "ana/informe", the project cloned as the program does, the account and the
// project stored, the token in the credential store, the console address set.
class AppWorld {
 public:
  AppWorld();
  ~AppWorld();

  quenvar::testing::FakeGitea gitea;
  quenvar::testing::FakeGiteaRest rest{gitea};
  quenvar::testing::FakeGiteaRestExtra extra{gitea, rest};
  quenvar::testing::FakeConsole console;
  quenvar::testing::GitFixture fixture{quenvar::testing::GitFixture::Options{.gitea = &gitea}};
  store::Project project;
  std::unique_ptr<AppHarness> harness;

  std::optional<CommandResult> call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return harness->call(name, args);
  }
  nlohmann::json call_ok(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return harness->call_ok(name, args);
  }
  std::string call_error(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return harness->call_error(name, args);
  }
  App app() const { return harness->app(); }
  RecordingHost& host() const { return harness->host(); }
  // Computes and caches the project's status as a full refresh would (no fetch).
  void refresh_status() const;
  // The server (account) stored for ana.
  store::Server server() const;
  // Lets the activity events reach the fake console: stores the console's team token.
  void enable_delivery() const;
  // Waits until the fake console has received `count` events (at most 60 s).
  std::vector<nlohmann::json> wait_for_delivered(std::size_t count) const;

 private:
  quenvar::testing::EnvGuard env_;
};

// Waits (polling every few milliseconds, at most `limit`) until `done` holds.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace quenvar::commands::testing
