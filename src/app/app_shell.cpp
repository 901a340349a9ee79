#include "app/app_shell.hpp"

#include <clocale>
#include <cstdio>
#include <iostream>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <glib-unix.h>

#include "app/app_config.hpp"
#include "app/bridge.hpp"
#include "app/main_thread.hpp"
#include "app/window_icon.hpp"
#include "platform/credentials.hpp"
#include "platform/single_instance.hpp"
#include "update/updater.hpp"

namespace quenvar::app {

namespace {

constexpr std::size_t kWorkerThreads = 4;
constexpr std::size_t kBlockingThreads = 4;

struct Shell {
  StartOptions options;
  Background background;
  GtkApplication* gtk = nullptr;
  // Set when the session bus cannot keep the program to one instance.
  std::unique_ptr<platform::PrimaryInstance> guard;
  guint guard_watch = 0;
  std::shared_ptr<commands::AppContext> context;
  std::shared_ptr<GtkHost> host;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<MainWindow> window;
  std::thread stopper;
  // A stop signal heard while the start is under way ends the program once
  // the start has finished, so that nothing half-built is torn down.
  bool starting = false;
  bool stop_requested = false;
  bool quitting = false;
  int exit_code = 0;
};

void print_start_failure(std::string_view reason) {
  std::cerr << fmt::format(fmt::runtime(kStartFailed), reason) << std::endl;
}

void show_main_window(Shell& shell) {
  if (shell.window) shell.window->show();
}

// Ends the program: an installation that runs given up (quitting wins over
// the restart it would end with), no more dialogs, the window hidden, the
// pools stopped (their loops and tasks end first), then the main loop. The
// pools are stopped off the main thread, which must keep serving the work
// that is ending meanwhile (events, replies, dialogs closing).
void begin_quit(Shell& shell, int code) {
  if (shell.quitting) return;
  shell.quitting = true;
  shell.exit_code = code;
  if (!shell.context) {
    g_application_quit(G_APPLICATION(shell.gtk));
    return;
  }
  if (auto* updater = dynamic_cast<update::Updater*>(shell.context->updates.get())) updater->abandon();
  shell.host->close_dialogs();
  if (shell.window) shell.window->hide();
  shell.stopper = std::thread([runtime = shell.context->runtime, gtk = shell.gtk] {
    runtime->stop();
    post_to_main([gtk] { g_application_quit(G_APPLICATION(gtk)); });
  });
}

gboolean on_stop_signal(gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.starting) {
    shell.stop_requested = true;
  } else {
    begin_quit(shell, 0);
  }
  return G_SOURCE_CONTINUE;
}

// SIGTERM and SIGINT are caught from the program's first step on: until
// then they would kill it (SIGTERM) or be lost (SIGINT, which a shell's
// background job inherits as ignored). The main loop hears them once it
// runs; a start that fails before it only leaves them unheard.
class StopSignals {
 public:
  explicit StopSignals(Shell& shell)
      : term_(g_unix_signal_add(SIGTERM, on_stop_signal, &shell)),
        int_(g_unix_signal_add(SIGINT, on_stop_signal, &shell)) {}
  ~StopSignals() {
    g_source_remove(term_);
    g_source_remove(int_);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  guint term_;
  guint int_;
};

gboolean on_instance_request(gint, GIOCondition, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  // While the program ends (the pools may wait minutes for a download), the
  // window stays hidden and a later start is told to come back in a moment:
  // a window shown now would no longer answer and then vanish.
  if (shell.quitting) {
    shell.guard->serve_requests(platform::LaterStartAnswer::closing);
    return G_SOURCE_CONTINUE;
  }
  if (shell.guard->serve_requests(platform::LaterStartAnswer::shown) > 0) show_main_window(shell);
  return G_SOURCE_CONTINUE;
}

void start_primary(Shell& shell) {
  shell.context = std::make_shared<commands::AppContext>();
  shell.context->runtime = std::make_shared<commands::Runtime>(kWorkerThreads, kBlockingThreads);
  shell.context->credentials = platform::system_credential_store();
  shell.context->updates = update::make_program_updater(shell.context);
  shell.host = std::make_shared<GtkHost>([&shell](int code) { begin_quit(shell, code); });
  shell.context->host = shell.host;
  shell.bridge = std::make_unique<Bridge>(shell.context);

  set_default_window_icon();
  shell.window = std::make_unique<MainWindow>(shell.gtk, WebViewOptions{.automation = shell.options.automation});
  shell.bridge->attach(shell.window->view());
  shell.host->attach_window(shell.window.get());
  shell.window->open_page();

  auto ready = setup_app(shell.context, shell.window.get(), *shell.host, shell.background, std::cerr);
  if (!ready) {
    print_start_failure(ready.error());
    begin_quit(shell, 1);
    return;
  }
  if (shell.guard) shell.guard_watch = g_unix_fd_add(shell.guard->watch_fd(), G_IO_IN, on_instance_request, &shell);
}

// Called for the first start (through on_command_line) and for an activation
// the desktop sends over the session bus.
void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.quitting) return;
  if (shell.window) {
    show_main_window(shell);
    return;
  }
  shell.starting = true;
  start_primary(shell);
  shell.starting = false;
  if (shell.stop_requested) begin_quit(shell, 0);
}

// Called for the first start and, through the session bus, for every later
// one, whose process waits for the status answered here and then ends with
// it. While the program ends (the pools may wait minutes for a download), the
// window stays hidden and a later start says, on its own standard error, to
// come back in a moment: a window shown now would no longer answer and then
// vanish. The arguments are not looked at: the program takes none beyond
// those its own start reads.
int on_command_line(GApplication* application, GApplicationCommandLine* command_line, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.quitting) {
    const auto text = fmt::format(fmt::runtime(kStartFailed), platform::kRunningInstanceClosing);
    g_application_command_line_printerr(command_line, "%s\n", text.c_str());
    return 1;
  }
  g_application_activate(application);
  return 0;
}

// GLib's own writing to standard error turns the text into the locale's
// characters, which under a C locale loses every accent ("est? cerrando");
// the program writes its texts as they are, in UTF-8, as everywhere else.
void write_standard_error(const gchar* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

bool session_bus_usable() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  g_object_unref(bus);
  return true;
}

}  // namespace

StartOptions parse_start_options(int argc, char** argv) {
  StartOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  return options;
}

int run_app(const StartOptions& options, const Background& background) {
  Shell shell;
  const StopSignals stop_signals(shell);
  mark_main_thread();
  g_set_prgname(kApplicationId);
  g_set_application_name(std::string(kProductName).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    print_start_failure(kNoDisplay);
    return 1;
  }
  // Texts from GTK follow the user's language; numbers are read and written
  // the same way everywhere.
  std::setlocale(LC_NUMERIC, "C");

  shell.options = options;
  shell.background = background;

  // Every start, the first included, comes in as a command line, so that a
  // later one can be answered with an exit status and a sentence of its own.
  auto flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  if (!session_bus_usable()) {
    // The bus would silently let a second start run beside the first: the
    // guard of our own folder keeps it to one.
    auto folder = platform::instance_folder();
    if (!folder) {
      print_start_failure(folder.error());
      return 1;
    }
    auto claim = platform::claim_instance(*folder);
    if (!claim) {
      print_start_failure(claim.error());
      return 1;
    }
    if (std::holds_alternative<platform::HandedOver>(*claim)) return 0;
    shell.guard = std::move(std::get<std::unique_ptr<platform::PrimaryInstance>>(*claim));
    flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
  }

  shell.gtk = gtk_application_new(kApplicationId, flags);
  g_signal_connect(shell.gtk, "command-line", G_CALLBACK(on_command_line), &shell);
  g_signal_connect(shell.gtk, "activate", G_CALLBACK(on_activate), &shell);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(shell.gtk), nullptr, &error)) {
    print_start_failure(fmt::format(fmt::runtime(kNoSessionBus), error != nullptr ? error->message : ""));
    g_clear_error(&error);
    g_object_unref(shell.gtk);
    return 1;
  }

  // A later start hands over here: the running instance gets its command line
  // and this one ends with the status it answers (0 once the window is shown,
  // 1 while the program ends). Its options were read before (--automation);
  // nothing else is handed over, so GApplication finds no options of its own
  // to act on.
  char* run_argv[] = {const_cast<char*>(kApplicationId), nullptr};
  // A later start writes here what the running one says to it.
  const GPrintFunc previous_printerr = g_set_printerr_handler(write_standard_error);
  const int status = g_application_run(G_APPLICATION(shell.gtk), 1, run_argv);
  g_set_printerr_handler(previous_printerr);

  if (shell.guard_watch != 0) g_source_remove(shell.guard_watch);
  if (shell.stopper.joinable()) shell.stopper.join();
  if (shell.context) shell.context->runtime->stop();
  wait_for_console_placement();
  if (shell.host) shell.host->attach_window(nullptr);
  shell.window.reset();
  g_object_unref(shell.gtk);
  return shell.exit_code != 0 ? shell.exit_code : status;
}

}  // namespace quenvar::app
