// Prints how long a command that needs neither git nor the server takes to
// answer while the windowed program is busy: the git lock held (a long clone
// or download), eight "Descargar" waiting for it, and four deliveries of
// activity to a central console that takes the requests and never answers.
//
// The command is `list_versions` for a project that does not exist, which
// only reads the configuration. Usage: bench_busy_runtime [tries]

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "central/activity.hpp"
#include "central/delivery.hpp"
#include "command_world.hpp"
#include "commands/session.hpp"
#include "platform/credentials.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"
#include "support/closed_port.hpp"
#include "support/env_guard.hpp"
#include "support/fake_console.hpp"
#include "timing.hpp"

using namespace quenvar;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::must;

namespace {

constexpr int kWaitingDownloads = 8;
constexpr int kHangingDeliveries = 4;
constexpr auto kGiveUp = std::chrono::seconds(3);

// Writes the console team token into the ajustes table. INSERT OR REPLACE overwrites an existing
// row for the key instead of failing on it. The && chain stops at the first failing bind or run,
// and must then throws.
void store_console_token(const std::filesystem::path& db_path) {
  auto db = store::open_database(db_path);
  must(db.has_value(), "database");
  auto insert = db->prepare("INSERT OR REPLACE INTO ajustes (clave, valor) VALUES (?1, ?2)");
  must(insert && insert->bind_text(1, std::string(store::kCentralTeamTokenKey)) &&
           insert->bind_text(2, "equipo-de-pruebas") && insert->run(),
       "console token");
}

// Polls done about every 2 ms and returns true as soon as it holds, or false once limit has
// passed. done is checked before the deadline, so a condition that turns true just in time still
// counts.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults to 51 tries. A zero, negative or non-numeric argument becomes 1, because atoi gives 0
  // for text.
  const int tries = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;

  testing::IsolatedHome home;
  testing::FakeConsole console;
  testing::EnvGuard env;
  // Points activity delivery at the fake console, which hold() below keeps from answering.
  env.set(std::string(central::kConsoleUrlVariable), console.base_url());

  // The server is never reached before the lock is let go; afterwards the
  // downloads fail at once against a closed port.
  const std::string server_url = testing::closed_base_url();
  auto db_path = store::database_path();
  must(db_path.has_value(), "database path");
  store::Config config;
  config.server = store::Server{server_url, "ana", "Ana", "ana@example.org"};
  config.projects.push_back(store::Project{"ana/informe", "informe", "ana", "informe", server_url + "/ana/informe.git",
                                           (home.root() / "informe").string()});
  must(store::save_config(*db_path, config).has_value(), "save config");
  store_console_token(*db_path);
  auto credentials = std::make_shared<platform::MemoryCredentialStore>();
  must(credentials->write("Quenvar", "ana@" + server_url, "token-de-ana").has_value(), "token");

  platform::HttpOptions options;
  options.timeout = std::chrono::seconds(30);
  auto context = std::make_shared<commands::AppContext>();
  context->state =
      std::make_shared<commands::AppState>(*db_path, platform::make_http_client(options), store::load_config(*db_path));
  context->host = std::make_shared<bench::SilentHost>();
  context->credentials = credentials;
  context->runtime = std::make_shared<commands::Runtime>(4, 4);
  const commands::App app(context);

  // Held before any activity is recorded, so every delivery hangs instead of completing.
  console.hold();
  std::vector<std::future<commands::CommandResult>> downloads;
  std::vector<double> answers;
  bool answered_while_busy = true;
  std::size_t busy_workers = 0;
  std::size_t busy_blocking = 0;
  {
    // Kept in a unique_ptr so the loop below can release it early. Once released, the loop
    // condition ends the tries.
    auto lock = std::make_unique<commands::GitLock::Guard>(app.state().git_lock);
    for (int i = 0; i < kWaitingDownloads; ++i) {
      // The promise is shared because the dispatcher's callback outlives this iteration. The
      // futures are kept so every download can be waited for before the runtime stops.
      auto reply = std::make_shared<std::promise<commands::CommandResult>>();
      downloads.push_back(reply->get_future());
      must(commands::dispatch_command(app, "update_project", {{"id", "ana/informe"}},
                                      [reply](commands::CommandResult r) { reply->set_value(std::move(r)); }),
           "update_project");
    }
    // Expects nine in the queue: the eight downloads plus the guard held here. A timeout only
    // marks the printed line; the run continues.
    const bool all_waiting = wait_for([&] { return app.state().git_lock.queued() == kWaitingDownloads + 1; },
                                      std::chrono::seconds(5));
    for (int i = 0; i < kHangingDeliveries; ++i) {
      commands::record_activity(app, central::new_activity_event("proyecto_quitado"));
    }
    // One hanging delivery is enough to count the console as held.
    const bool console_held = wait_for([&] { return console.waiting() >= 1; }, std::chrono::seconds(5));
    // Subtracting 1 removes the held guard from the queue count.
    fmt::print("descargas esperando el bloqueo: {} de {}  entregas colgadas en la consola: {}{}\n",
               app.state().git_lock.queued() - 1, kWaitingDownloads, console.waiting(),
               all_waiting && console_held ? "" : " (no llegaron todas)");

    for (int i = 0; i < tries && lock; ++i) {
      auto reply = std::make_shared<std::promise<commands::CommandResult>>();
      auto answer = reply->get_future();
      const auto start = Clock::now();
      must(commands::dispatch_command(app, "list_versions", {{"id", "nadie/nada"}},
                                      [reply](commands::CommandResult r) { reply->set_value(std::move(r)); }),
           "list_versions");
      // If there is no answer within kGiveUp, the command is blocked behind the git lock.
      // Releasing the lock lets it through, and the measured time then covers the full wait.
      if (answer.wait_for(kGiveUp) != std::future_status::ready) {
        // Never answered while busy: let the lock go and see when it comes.
        answered_while_busy = false;
        lock.reset();
        answer.wait();
      }
      answers.push_back(ms_since(start));
    }
    // Read while the lock is still held, unless a try released it, so the counts reflect the busy
    // state.
    busy_workers = context->runtime->worker_threads();
    busy_blocking = context->runtime->blocking_threads();
  }
  // The console is released and the downloads are awaited, failing fast against the closed port,
  // before the runtime stops.
  console.release();
  for (auto& download : downloads) download.wait();
  context->runtime->stop();

  fmt::print("respuesta de list_versions con el programa ocupado ({} intentos):\n", answers.size());
  if (answered_while_busy) {
    // answers is never empty, since tries is at least 1 and each try records one time.
    fmt::print("  mediana {:.3f} ms  máximo {:.3f} ms\n", median(answers), *std::ranges::max_element(answers));
  } else {
    // The last time is the one that waited for the lock's release, because releasing the lock ends
    // the loop.
    fmt::print("  sin respuesta en {} s; respondió {:.0f} ms después de pedirla, al soltar el bloqueo de git\n",
               kGiveUp.count(), answers.back());
  }
  fmt::print("hilos con el programa ocupado: {} de trabajo, {} de bloqueo\n", busy_workers, busy_blocking);
  return 0;
}
