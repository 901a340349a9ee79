// The windowed program run whole in this process: a later start while the
// program ends is told so, and the window of the ending program stays hidden.
// Without a session bus the program keeps to one instance through its own
// lock and socket, and the later start is made from a thread here; with the
// bus, the later start is the built program. Each case runs in a process of
// its own (a gtest filter per ctest test): the session bus connection is
// shared by the whole process.
//
// A process of its own: GTK lets a process register one application only,
// and the program registers its own (the in-process tests of test_app run
// inside the test application).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include <sys/wait.h>

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "app/app_shell.hpp"
#include "app/main_thread.hpp"
#include "platform/single_instance.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::testing {
namespace {

using namespace std::chrono_literals;
using Claimed = std::expected<platform::InstanceClaim, std::string>;

// Whether the program's window is shown. Main thread.
bool program_window_visible() {
  GList* all = gtk_window_list_toplevels();
  bool visible = false;
  for (GList* item = all; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_application(window) != nullptr && gtk_widget_get_visible(GTK_WIDGET(window))) visible = true;
  }
  g_list_free(all);
  return visible;
}

// Asks the program's main loop from another thread; nullopt when it has not
// answered within `limit` (it has ended, or is stuck).
std::optional<bool> ask_main_loop(bool (*question)(), std::chrono::milliseconds limit = 20s) {
  auto promise = std::make_shared<std::promise<bool>>();
  auto answer = promise->get_future();
  app::post_to_main([promise, question] { promise->set_value(question()); });
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// A task on the blocking pool that runs until the test lets it end: what the
// pools wait for when the program ends (a download, an upload).
class LongTask {
 public:
  void run() {
    running_.set_value();
    std::unique_lock lock(mutex_);
    let_go_.wait(lock, [this] { return done_; });
  }
  void end() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    let_go_.notify_all();
  }
  bool started_within(std::chrono::milliseconds limit) {
    return running_future_.wait_for(limit) == std::future_status::ready;
  }

 private:
  std::promise<void> running_;
  std::future<void> running_future_ = running_.get_future();
  std::mutex mutex_;
  std::condition_variable let_go_;
  bool done_ = false;
};

// What the test saw around a later start made while the program ends.
struct Ending {
  std::optional<bool> visible_before;
  std::optional<bool> hidden_while_ending;
  std::optional<bool> visible_after;
  std::string failure;
};

// Runs the program in this process with a long task on its blocking pool.
// Once its window is shown, ends it as the icon menu's "Salir" does and, while
// the pools wait for the task with the window hidden, calls `later_start`
// (on a thread of the test); then lets the task end. Answers the program's
// exit code.
int run_program_ending(const std::function<void()>& later_start, Ending& seen) {
  auto task = std::make_shared<LongTask>();
  auto app_promise = std::make_shared<std::promise<commands::App>>();
  auto app_future = app_promise->get_future();
  // No background piece but the long task, in the refresh loop's place.
  app::Background background;
  background.start_refresh = [task, app_promise](const commands::App& app) {
    app.runtime().post_blocking([task] { task->run(); });
    app_promise->set_value(app);
  };

  std::thread later([&] {
    // Whatever happens here, the task ends at last, so that the program can.
    struct EndTask {
      std::shared_ptr<LongTask> task;
      ~EndTask() { task->end(); }
    } end_task{task};
    if (app_future.wait_for(60s) != std::future_status::ready) {
      seen.failure = "the program did not start";
      return;
    }
    const commands::App app = app_future.get();
    if (!task->started_within(60s)) {
      seen.failure = "the long task did not start";
      return;
    }
    seen.visible_before = ask_main_loop(program_window_visible);
    if (seen.visible_before != true) {
      seen.failure = "the window was not shown at start";
      return;
    }
    app.host().quit(0);  // what the icon menu's "Salir" does
    // The window is hidden as the ending begins; the pools then wait for the task.
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < give_up) {
      const auto visible = ask_main_loop(program_window_visible);
      if (!visible) break;
      if (!*visible) {
        seen.hidden_while_ending = true;
        break;
      }
    }
    if (!seen.hidden_while_ending) {
      seen.failure = "the window was not hidden when the program began to end";
      return;
    }
    later_start();
    seen.visible_after = ask_main_loop(program_window_visible);
  });

  const int code = app::run_app(app::StartOptions{}, background);
  later.join();
  return code;
}

TEST(AppShellTest, ALaterStartWhileTheProgramEndsIsToldToComeBackAndTheWindowStaysHidden) {
  IsolatedHome home;
  TempDir runtime;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  // An address where no bus answers, as on a desktop without one.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");

  std::optional<Claimed> claim;
  Ending seen;
  const int code = run_program_ending([&] { claim = platform::claim_instance(runtime.path() / "quenvar"); }, seen);

  ASSERT_EQ(seen.failure, "");
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(claim.has_value());
  if (claim->has_value()) {
    ADD_FAILURE() << "the later start was told the window was shown";
  } else {
    EXPECT_EQ(claim->error(), platform::kRunningInstanceClosing);
  }
  ASSERT_TRUE(seen.visible_after.has_value()) << "the main loop did not answer";
  EXPECT_FALSE(*seen.visible_after) << "the window of the ending program was shown";
}

// The desktop's case: the session bus keeps the program to one instance, and
// the later start is the built program, which hands its start over through
// the bus and ends with the status the running one answers.
TEST(AppShellBusTest, ALaterStartWhileTheProgramEndsSaysItIsClosingAndEndsWithOneAndTheWindowStaysHidden) {
  IsolatedHome home;
  TempDir runtime;
  EnvGuard env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  ASSERT_NE(g_getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under a session bus (run_with_display.sh)";

  std::optional<int> later_code;
  std::string later_errors;
  std::string spawn_failure;
  Ending seen;
  const int code = run_program_ending(
      [&] {
        // Under the C locale, where GLib would write "est? cerrando": the
        // sentence must come out as it is whatever the user's locale. The
        // start gives up on its own if the running program never answers.
        const char* argv[] = {"env", "LC_ALL=C", "timeout", "60", QUENVAR_APP_TEST_PROGRAM, nullptr};
        gchar* errors = nullptr;
        gint status = 0;
        GError* error = nullptr;
        if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                          &errors, &status, &error)) {
          spawn_failure = error->message;
          g_clear_error(&error);
          return;
        }
        later_errors = errors != nullptr ? errors : "";
        g_free(errors);
        if (WIFEXITED(status)) later_code = WEXITSTATUS(status);
      },
      seen);

  ASSERT_EQ(seen.failure, "");
  ASSERT_EQ(spawn_failure, "");
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(later_code.has_value()) << "the later start did not exit";
  EXPECT_EQ(*later_code, 1) << "standard error: " << later_errors;
  EXPECT_EQ(later_errors, "error al arrancar Quenvar: Quenvar se está cerrando. Vuelve a abrirlo en un momento.\n");
  ASSERT_TRUE(seen.visible_after.has_value()) << "the main loop did not answer";
  EXPECT_FALSE(*seen.visible_after) << "the window of the ending program was shown";
}

}  // namespace
}  // namespace quenvar::testing
