#include "app/main_thread.hpp"

#include <thread>

#include <glib.h>

#if defined(__SANITIZE_THREAD__)
// GLib hands the work over under its own locks, which ThreadSanitizer does not
// see (GLib is not built with it): the hand-over is told to it here, so that
// the work's captures count as published by the thread that posted them.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define QUENVAR_HANDED_OVER(address) __tsan_release(address)
#define QUENVAR_TAKEN_OVER(address) __tsan_acquire(address)
#else
#define QUENVAR_HANDED_OVER(address) (void)(address)
#define QUENVAR_TAKEN_OVER(address) (void)(address)
#endif

namespace quenvar::app {

namespace {

std::thread::id g_main_thread;

gboolean run_posted(gpointer data) {
  QUENVAR_TAKEN_OVER(data);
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
  auto* posted = new std::function<void()>(std::move(work));
  QUENVAR_HANDED_OVER(posted);
  g_source_set_callback(source, run_posted, posted, free_posted);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

}  // namespace quenvar::app
