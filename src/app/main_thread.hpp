#pragma once
// The GTK main thread: the only thread that touches the window, the web view,
// dialogs and notifications. Work asked for from the pools is posted to its
// main loop.
#include <functional>
#include <future>
#include <memory>

namespace quenvar::app {

// Marks the calling thread as the main thread. Called once, first thing.
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main thread: at once when called there, else on a later
// turn of the main loop. Never runs it on the calling pool thread, even when
// the main loop is not running at the moment.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and waits for its result. Must not be called
// by a thread the main thread may be waiting for.
template <class T>
T run_on_main(std::function<T()> work) {
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post_to_main([promise, work = std::move(work)] { promise->set_value(work()); });
  return future.get();
}

}  // namespace quenvar::app
