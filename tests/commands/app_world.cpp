/*
 * Builds the command-test world from three pieces. RecordingHost keeps every host call in lists
 * guarded by one mutex and hands back copies. AppHarness saves a configuration to the database,
 * loads it back and builds an App over the shared host, credential store and runtime; call() turns
 * the dispatcher's reply callback into a blocking wait. AppWorld points the environment at the
 * fake console and Gitea, stores the account and "ana/informe", and writes ana's token, all before
 * any test calls a command.
 */
#include "app_world.hpp"

#include <future>
#include <stdexcept>
#include <thread>

#include "central/delivery.hpp"
#include "commands/account.hpp"
#include "commands/dispatcher.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"
#include "platform/http.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"

namespace quenvar::commands::testing {

// ---------------------------------------------------------------------------
// RecordingHost

void RecordingHost::emit(std::string_view event, std::string payload) {
  // Every member locks the same mutex, so a command writing a record never races the test reading
  // the copies.
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(event), std::move(payload)});
}

void RecordingHost::update_tray(std::vector<git::Light> lights, std::size_t project_count) {
  std::lock_guard lock(mutex_);
  trays_.push_back({std::move(lights), project_count});
}

void RecordingHost::notify(std::string title, std::string body) {
  std::lock_guard lock(mutex_);
  notifications_.push_back({std::move(title), std::move(body)});
}

std::optional<std::string> RecordingHost::pick_folder(std::string title) {
  std::lock_guard lock(mutex_);
  dialog_titles_.push_back(std::move(title));
  // The title is recorded even when the configured answer is nullopt, as a cancelled dialog.
  return dialog_answer_;
}

std::expected<void, std::string> RecordingHost::open_folder(const fs::path& folder) {
  std::lock_guard lock(mutex_);
  // When a failure is configured, the folder is not recorded as opened.
  if (open_error_) return std::unexpected(*open_error_);
  opened_.push_back(folder);
  return {};
}

void RecordingHost::quit(int code) {
  std::lock_guard lock(mutex_);
  quits_.push_back(code);
}

std::vector<RecordingHost::Event> RecordingHost::events() const {
  std::lock_guard lock(mutex_);
  // A copy is returned, so callers iterate without holding the lock.
  return events_;
}

std::vector<RecordingHost::Event> RecordingHost::events_named(const std::string& name) const {
  std::vector<Event> selected;
  // events() copies under the lock, so moving out of the copy here is allowed and the filter runs
  // unlocked.
  for (auto& event : events()) {
    if (event.name == name) selected.push_back(std::move(event));
  }
  return selected;
}

std::vector<RecordingHost::Tray> RecordingHost::trays() const {
  std::lock_guard lock(mutex_);
  return trays_;
}

std::vector<RecordingHost::Notification> RecordingHost::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::vector<std::string> RecordingHost::dialog_titles() const {
  std::lock_guard lock(mutex_);
  return dialog_titles_;
}

std::vector<fs::path> RecordingHost::opened_folders() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<int> RecordingHost::quits() const {
  std::lock_guard lock(mutex_);
  return quits_;
}

// Dialog titles, opened folders, quits and the configured answers are left as they are.
void RecordingHost::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
  trays_.clear();
  notifications_.clear();
}

void RecordingHost::answer_dialogs_with(std::optional<std::string> folder) {
  std::lock_guard lock(mutex_);
  dialog_answer_ = std::move(folder);
}

void RecordingHost::fail_open_folder_with(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  open_error_ = std::move(error);
}

// ---------------------------------------------------------------------------
// AppHarness

namespace {

fs::path stored_database_path() {
  auto path = store::database_path();
  // A missing database path throws with its error text, so no harness is built without a database.
  if (!path) throw std::runtime_error(path.error());
  return *path;
}

}  // namespace

AppHarness::AppHarness() : AppHarness(store::Config{}) {}

// Members are initialised in declaration order, so the isolated home, when own_home is true,
// exists before stored_database_path resolves the path.
AppHarness::AppHarness(store::Config config, bool own_home)
    : home_(own_home ? std::make_optional<quenvar::testing::IsolatedHome>() : std::nullopt),
      db_path_(stored_database_path()),
      runtime_(std::make_shared<Runtime>(4, 4)),
      app_(nullptr) {
  // The App starts from the configuration as loaded back from the database, not from the struct
  // passed in.
  if (auto saved = store::save_config(db_path_, config); !saved) throw std::runtime_error(saved.error());
  auto loaded = store::load_config(db_path_);
  platform::HttpOptions options;
  options.timeout = std::chrono::seconds(20);
  auto context = std::make_shared<AppContext>();
  context->state = std::make_shared<AppState>(db_path_, platform::make_http_client(options), std::move(loaded));
  context->host = host_;
  context->credentials = credentials_;
  context->runtime = runtime_;
  app_ = App(std::move(context));
}

// Stopping the runtime in the destructor body ends its work while app_ and the shared host and
// store are still alive.
AppHarness::~AppHarness() { runtime_->stop(); }

std::optional<CommandResult> AppHarness::call(const std::string& name, const nlohmann::json& args) {
  // The shared promise stays alive however long the dispatcher keeps the callback.
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  const bool taken = dispatch_command(app_, name, args, [promise](CommandResult result) {
    promise->set_value(std::move(result));
  });
  // A name the dispatcher does not take gives nullopt, and the callback never fires.
  if (!taken) return std::nullopt;
  // A command that never replies throws with its name after 120 s instead of hanging the test.
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    throw std::runtime_error("sin respuesta de " + name);
  }
  return future.get();
}

nlohmann::json AppHarness::call_ok(const std::string& name, const nlohmann::json& args) {
  auto result = call(name, args);
  if (!result) throw std::runtime_error("orden desconocida: " + name);
  if (!*result) throw std::runtime_error(name + " falló: " + result->error());
  return nlohmann::json::parse(**result);
}

std::string AppHarness::call_error(const std::string& name, const nlohmann::json& args) {
  auto result = call(name, args);
  if (!result) throw std::runtime_error("orden desconocida: " + name);
  if (*result) throw std::runtime_error(name + " no falló: " + **result);
  return result->error();
}

std::vector<nlohmann::json> AppHarness::queued_events() const {
  std::vector<nlohmann::json> events;
  // Each row's datos text is parsed as JSON, oldest first.
  for (const auto& row : store::load_pending_events(db_path_, 100000)) {
    events.push_back(nlohmann::json::parse(row.datos));
  }
  return events;
}

std::vector<nlohmann::json> AppHarness::queued_events_of(const std::string& tipo) const {
  std::vector<nlohmann::json> selected;
  for (auto& event : queued_events()) {
    // value() with a default skips events without tipo instead of throwing.
    if (event.value("tipo", "") == tipo) selected.push_back(std::move(event));
  }
  return selected;
}

store::Config AppHarness::stored_config() const { return store::load_config(db_path_); }

// ---------------------------------------------------------------------------
// AppWorld

AppWorld::AppWorld() {
  // The environment is set before the harness is built, so the App is created with the fakes'
  // addresses in place.
  env_.set(std::string(central::kConsoleUrlVariable), console.base_url());
  env_.set(std::string(kServerUrlVariable), gitea.base_url());
  project = store::Project{"ana/informe", "informe", "ana", "informe", gitea.clone_url("ana", "informe"),
                           fixture.project().string()};
  store::Config config;
  config.server = server();
  config.projects.push_back(project);
  // own_home is false, so the harness does not set up an isolated home of its own.
  harness = std::make_unique<AppHarness>(config, false);
  // The token is stored under "Quenvar" with the account key "ana@" plus the server address.
  if (auto written = harness->credentials().write("Quenvar", "ana@" + gitea.base_url(), kAnaToken); !written) {
    throw std::runtime_error(written.error());
  }
}

AppWorld::~AppWorld() { harness.reset(); }

store::Server AppWorld::server() const {
  return store::Server{gitea.base_url(), "ana", "Ana Pérez", "ana@example.org"};
}

void AppWorld::refresh_status() const {
  auto session = load_session(app());
  if (!session) throw std::runtime_error(session.error());
  refresh_project_status(app(), session_identity(*session), project, false, false);
}

void AppWorld::enable_delivery() const {
  constexpr const char* kConsoleToken = "equipo-de-pruebas";
  auto db = store::open_database(harness->db_path());
  if (!db) throw std::runtime_error(db.error());
  // INSERT OR REPLACE keeps a single row for the key however often delivery is enabled.
  auto insert = db->prepare("INSERT OR REPLACE INTO ajustes (clave, valor) VALUES (?1, ?2)");
  if (!insert || !insert->bind_text(1, std::string(store::kCentralTeamTokenKey)) ||
      !insert->bind_text(2, kConsoleToken) || !insert->run()) {
    throw std::runtime_error("no se pudo guardar el token de la consola central");
  }
}

std::vector<nlohmann::json> AppWorld::wait_for_delivered(std::size_t count) const {
  // Each poll rebuilds the list from all batches, counting only array bodies answered with 200.
  auto delivered = [this] {
    std::vector<nlohmann::json> events;
    for (const auto& batch : console.batches()) {
      const nlohmann::json body = batch.json();
      if (!body.is_array() || batch.status != 200) continue;
      for (const auto& element : body) events.push_back(element);
    }
    return events;
  };
  // The wait's result is not checked: the caller gets whatever arrived and compares its size.
  wait_until([&] { return delivered().size() >= count; });
  return delivered();
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The deadline is checked only after done() fails, so a condition that holds at the limit still
  // returns true; polling is every 5 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace quenvar::commands::testing
