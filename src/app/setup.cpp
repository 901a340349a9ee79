/*
 * Builds the shared state and starts the background work. Any empty Background member is skipped.
 * The console placement runs on a thread kept in a process-wide Placements list, so it can be
 * joined later.
 */
#include "app/setup.hpp"

#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/app_config.hpp"
#include "app/user_placement.hpp"
#include "central/activity.hpp"
#include "commands/account.hpp"
#include "commands/background_loops.hpp"
#include "commands/session.hpp"
#include "git/history_move.hpp"
#include "platform/http.hpp"
#include "store/config.hpp"
#include "store/database.hpp"
#include "tray/desktop_tray.hpp"
#include "update/updater.hpp"

namespace quenvar::app {

namespace {

// The placement threads started and not yet waited for.
class Placements {
 public:
  // Joining in the destructor means the static instance waits for running placements when the
  // process exits normally.
  ~Placements() { wait(); }
  void start(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
  }
  void wait() {
    // The threads are swapped out under the lock and joined outside it, so a start during the join
    // is not blocked and is joined by a later wait.
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& thread : threads) thread.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

Placements& placements() {
  static Placements running;
  return running;
}

}  // namespace

void wait_for_console_placement() { placements().wait(); }

Background default_background() {
  return Background{
      .start_delivery = [](const commands::App& app) { commands::start_delivery_loop(app); },
      .create_tray = tray::create_desktop_tray,
      .place_console_command = [] { place_for_user(); },
      .start_update_check = [](const commands::App& app) { update::start_update_check(app); },
      .start_refresh = [](const commands::App& app) { commands::start_refresh_loop(app); },
  };
}

std::expected<void, std::string> setup_app(const std::shared_ptr<commands::AppContext>& context, MainWindow* window,
                                           GtkHost& host, const Background& background, std::ostream& err) {
  git::move_old_history_root(err);

  if (window != nullptr) window->set_title(kMainTitle);

  // Without a home folder there is no per-user folder for the database: the
  // program cannot keep anything, so it does not start.
  const auto db_path = store::database_path();
  // This fails before any state exists, so context->state stays unset and commands keep being
  // refused as not ready.
  if (!db_path) return std::unexpected(db_path.error());
  store::Config config = store::load_config(*db_path);

  platform::SharedHttpClient http;
  try {
    http = platform::make_http_client(platform::HttpOptions{});
  } catch (const std::exception& e) {
    // The exception's text fills the {} of kHttpClientFailed; fmt::runtime is needed because the
    // format string is not a literal checked at compile time.
    return std::unexpected(fmt::format(fmt::runtime(kHttpClientFailed), e.what()));
  }

  // The time of the last full refresh starts as now, when the state is built.
  context->state = std::make_shared<commands::AppState>(*db_path, std::move(http), std::move(config));
  const commands::App app(context);

  commands::record_activity(app, central::new_activity_event(kAppOpenedEvent));

  if (background.start_delivery) background.start_delivery(app);

  if (background.create_tray) {
    auto tray = background.create_tray(app);
    // A tray failure returns after the state is set and delivery has started, and those stay in
    // place.
    if (!tray) return std::unexpected(tray.error());
    host.attach_tray(*tray);
  }

  if (background.place_console_command) placements().start(background.place_console_command);
  if (background.start_update_check) background.start_update_check(app);
  if (background.start_refresh) background.start_refresh(app);
  return {};
}

}  // namespace quenvar::app
