#pragma once
// Helpers for tests that run on the GTK main thread: turning the main loop
// until a condition holds, and reading values from a web view's page.
#include <chrono>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

namespace quenvar::testing {

// The application the test windows belong to (registered by the test main).
GtkApplication* test_application();

// Turns the main loop until `done` holds or `limit` passes; answers `done()`.
bool turn_main_loop_until(const std::function<bool()>& done,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs `body` as the body of an async function in the page and answers its
// result as JSON (null when it threw or timed out; the error text then goes
// to `error` when given).
nlohmann::json page_eval(WebKitWebView* view, const std::string& body, std::string* error = nullptr);

}  // namespace quenvar::testing
