#include "window_world.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "gtk_test_loop.hpp"
#include "platform/credentials.hpp"
#include "platform/http.hpp"
#include "store/database.hpp"

namespace quenvar::testing {

WindowWorld::WindowWorld() {
  context_ = std::make_shared<commands::AppContext>();
  context_->runtime = std::make_shared<commands::Runtime>(2, 2);
  context_->credentials = std::make_shared<platform::MemoryCredentialStore>();
  host_ = std::make_shared<app::GtkHost>([this](int code) { quits_.push_back(code); });
  context_->host = host_;
  context_->state = std::make_shared<commands::AppState>(*store::database_path(), platform::make_http_client(),
                                                          store::Config{});
  bridge_ = std::make_unique<app::Bridge>(context_);
  window_ = std::make_unique<app::MainWindow>(test_application(), app::WebViewOptions{});
  bridge_->attach(window_->view());
  host_->attach_window(window_.get());
  // On a busy machine WebKit's own processes can take long to start and the
  // page long to load, so the wait is for the load to end (or fail), as WebKit
  // reports it, rather than a fixed time; only then has the page its time to
  // take the bridge.
  struct Load {
    bool ended = false;
    std::string failure;
  } load;
  const gulong changed = g_signal_connect(
      view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) static_cast<Load*>(data)->ended = true;
      }),
      &load);
  const gulong failed = g_signal_connect(
      view(), "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
        auto& load = *static_cast<Load*>(data);
        load.failure = error != nullptr ? error->message : "?";
        return FALSE;
      }),
      &load);
  window_->open_page(kTestPage);
  const bool loaded = turn_main_loop_until([&] { return load.ended; }, std::chrono::minutes(5));
  g_signal_handler_disconnect(view(), changed);
  g_signal_handler_disconnect(view(), failed);
  EXPECT_TRUE(loaded && load.failure.empty()) << "the test page did not load: " << load.failure;
  const bool ready = turn_main_loop_until([&] {
    return page_eval(view(), "return document.body !== null && document.body.dataset.ready === 'yes';") == true;
  });
  EXPECT_TRUE(ready) << "the test page did not take the bridge";
}

WindowWorld::~WindowWorld() {
  host_->close_dialogs();
  // Work that is ending may still need the main thread: stop the pools off it
  // and keep the loop turning meanwhile.
  std::atomic<bool> stopped = false;
  std::thread stopper([&] {
    context_->runtime->stop();
    stopped = true;
  });
  turn_main_loop_until([&] { return stopped.load(); }, std::chrono::seconds(60));
  stopper.join();
  host_->attach_window(nullptr);
  window_.reset();
}

nlohmann::json WindowWorld::page(const std::string& body) {
  std::string error;
  auto value = page_eval(window_->view(), body, &error);
  if (!error.empty()) ADD_FAILURE() << "page script failed: " << error;
  return value;
}

}  // namespace quenvar::testing
