/*
 * Drives the GTK main loop for tests that must wait on asynchronous work. turn_main_loop_until
 * iterates the default context until a predicate holds or a deadline passes. page_eval builds on
 * it to run a script in a web view and wait for its completion callback. The callback fills a heap
 * Evaluation, which page_eval deletes once it has finished; on a timeout it is left in place,
 * because the callback may still write to it.
 */
#include "gtk_test_loop.hpp"

#include <optional>

namespace quenvar::testing {

// The condition is checked once before iterating, so one that already holds returns without
// blocking; each blocking iteration then waits until some source, at worst the 20 ms tick, fires.
bool turn_main_loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // A timer wakes the loop so that conditions outside it (files, other
  // processes) are looked at again even when GTK has nothing to do.
  const guint tick = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = done();
  while (!ok && std::chrono::steady_clock::now() < give_up) {
    g_main_context_iteration(nullptr, TRUE);
    ok = done();
  }
  g_source_remove(tick);
  return ok;
}

namespace {

struct Evaluation {
  bool finished = false;
  std::optional<std::string> json;
  std::string error;
};

// Runs on the main thread when the script settles. A null value means the script threw or the call
// failed. finished is set on both paths so the waiting loop stops.
void on_evaluated(GObject* view, GAsyncResult* result, gpointer data) {
  auto* evaluation = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    evaluation->error = error != nullptr ? error->message : "?";
    g_clear_error(&error);
  } else {
    gchar* text = jsc_value_to_json(value, 0);
    evaluation->json = text != nullptr ? std::string(text) : std::string("null");
    g_free(text);
    g_object_unref(value);
  }
  evaluation->finished = true;
}

}  // namespace

nlohmann::json page_eval(WebKitWebView* view, const std::string& body, std::string* error) {
  auto* evaluation = new Evaluation();
  webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                 nullptr, nullptr, nullptr, on_evaluated, evaluation);
  if (!turn_main_loop_until([&] { return evaluation->finished; })) {
    // The callback may still come: the evaluation is left to it.
    if (error != nullptr) *error = "tiempo agotado";
    return nullptr;
  }
  nlohmann::json out = nullptr;
  if (evaluation->json) {
    // Parsing without exceptions: text that is not valid JSON yields null instead of throwing into
    // the test.
    out = nlohmann::json::parse(*evaluation->json, nullptr, false);
    if (out.is_discarded()) out = nullptr;
  } else if (error != nullptr) {
    *error = evaluation->error;
  }
  delete evaluation;
  return out;
}

}  // namespace quenvar::testing
