#pragma once
// The windowed program's pieces put together in the test process as the
// program does: a shared state over a throw-away home, the real GTK host,
// the bridge and the main window showing the test page (tests/app/pages).
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bridge.hpp"
#include "app/gtk_host.hpp"
#include "app/main_window.hpp"
#include "commands/app.hpp"
#include "support/env_guard.hpp"

namespace quenvar::testing {

inline constexpr const char* kTestPage = "quenvar://app/test/index.html";

class WindowWorld {
 public:
  // Shows the test page and waits until its script has taken the bridge.
  WindowWorld();
  ~WindowWorld();

  commands::App app() const { return commands::App(context_); }
  app::GtkHost& host() { return *host_; }
  app::MainWindow& window() { return *window_; }
  WebKitWebView* view() { return window_->view(); }
  const std::filesystem::path& home() const { return home_.root(); }

  // The exit codes asked for through Host::quit, as the shell received them.
  const std::vector<int>& quits() const { return quits_; }

  // Runs `body` as an async function in the page; its result as JSON.
  nlohmann::json page(const std::string& body);

 private:
  IsolatedHome home_;
  std::vector<int> quits_;
  std::shared_ptr<commands::AppContext> context_;
  std::shared_ptr<app::GtkHost> host_;
  std::unique_ptr<app::Bridge> bridge_;
  std::unique_ptr<app::MainWindow> window_;
};

}  // namespace quenvar::testing
