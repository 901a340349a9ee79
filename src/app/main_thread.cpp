#include "app/main_thread.hpp"

#include <thread>

#include <glib.h>

namespace quenvar::app {

namespace {

std::thread::id g_main_thread;

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void post_to_main(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  // An idle source on the default context, rather than g_main_context_invoke:
  // that one would run the work right here when no thread owns the context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace quenvar::app
