#pragma once
// The set-up of the windowed program, run once on the main thread right
// after the window exists and before the page's first command: the history
// folders' move, the window's title, the configuration, the one HTTP client,
// the shared state, the record of the opening, and the start of everything
// that works in the background.
#include <expected>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "app/gtk_host.hpp"
#include "app/main_window.hpp"
#include "app/tray.hpp"
#include "commands/app.hpp"

namespace quenvar::app {

inline constexpr std::string_view kAppOpenedEvent = "app_abierta";
inline constexpr std::string_view kHttpClientFailed = "No se pudo preparar la conexión con el servidor: {}";

// The background pieces the set-up starts, in this order. Tests replace
// them one by one; default_background() gives the program's own.
struct Background {
  // The delivery loop of the queued activity events.
  std::function<void(const commands::App&)> start_delivery;
  // The notification-area icon with its menu; a failure fails the set-up.
  std::function<std::expected<std::shared_ptr<Tray>, std::string>(const commands::App&)> create_tray;
  // Placing the console command on the user's path, on a thread of its own.
  std::function<void()> place_console_command;
  // The update check shortly after start.
  std::function<void(const commands::App&)> start_update_check;
  // The refresh loop, whose first pass is a full refresh at once.
  std::function<void(const commands::App&)> start_refresh;
};

// The delivery loop, the notification-area icon (with its fallback when the
// desktop has no watcher for it), the console command and the desktop entry
// placed for the user, the update check shortly after start, and the refresh
// loop.
Background default_background();

// Runs the set-up. On success `context->state` holds the shared state and the
// background pieces run; a failure's text ends the start. Messages of the
// steps that go on regardless go to `err`.
std::expected<void, std::string> setup_app(const std::shared_ptr<commands::AppContext>& context, MainWindow* window,
                                           GtkHost& host, const Background& background, std::ostream& err);

// Waits for the console command's placement to end. The set-up never waits
// for it, but whoever ends what it reads (the program at its end, a test
// that restores HOME) does: a thread left running would read the environment
// and the folders while they change, or while the process is torn down.
// Also done when the process exits normally.
void wait_for_console_placement();

}  // namespace quenvar::app
