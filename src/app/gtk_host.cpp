/*
 * Implements the host interface for the GTK program by moving each request onto the main thread.
 * on_main posts work that holds only a weak pointer, so a request still queued after the host is
 * destroyed is dropped. Events, tray updates, notifications and quit return at once, while
 * pick_folder and open_folder block their caller until the main thread answers. closing_ is the
 * member read off the main thread: close_dialogs sets it, so pending and later folder requests
 * answer nullopt.
 */
#include "app/gtk_host.hpp"

#include <future>

#include <gio/gio.h>

#include "app/bridge_script.hpp"
#include "app/desktop_notify.hpp"
#include "app/main_thread.hpp"

namespace quenvar::app {

GtkHost::GtkHost(std::function<void(int)> quit) : quit_(std::move(quit)) {}

void GtkHost::attach_window(MainWindow* window) { window_ = window; }

// A null tray is replaced by a NullTray, so update_tray can always call through tray_.
void GtkHost::attach_tray(std::shared_ptr<Tray> tray) { tray_ = tray ? std::move(tray) : std::make_shared<NullTray>(); }

void GtkHost::close_dialogs() {
  closing_ = true;
  // The list is taken out and cleared first, so the host holds no dialogs once this returns, even
  // while each cancel runs its callback.
  auto dialogs = std::move(dialogs_);
  dialogs_.clear();
  for (auto& weak : dialogs) {
    if (auto dialog = weak.lock()) dialog->cancel();
  }
}

void GtkHost::on_main(std::function<void(GtkHost&)> work) {
  post_to_main([weak = weak_from_this(), work = std::move(work)] {
    if (auto self = weak.lock()) work(*self);
  });
}

void GtkHost::emit(std::string_view event, std::string payload) {
  // Built here, off the main thread, so an invalid payload is dropped before anything is posted.
  std::string script = event_script(event, payload);
  if (script.empty()) return;
  on_main([script = std::move(script)](GtkHost& self) {
    if (self.window_ != nullptr) self.window_->run_script(script);
  });
}

void GtkHost::update_tray(std::vector<git::Light> lights, std::size_t project_count) {
  on_main([lights = std::move(lights), project_count](GtkHost& self) { self.tray_->update(lights, project_count); });
}

void GtkHost::notify(std::string title, std::string body) {
  on_main([title = std::move(title), body = std::move(body)](GtkHost&) { show_notification(title, body); });
}

std::optional<std::string> GtkHost::pick_folder(std::string title) {
  if (closing_) return std::nullopt;
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto chosen = answer->get_future();
  auto open = [answer, title = std::move(title)](GtkHost& self) {
    auto done = [answer](std::optional<std::string> folder) { answer->set_value(std::move(folder)); };
    // Checked again on the main thread, because close_dialogs may have run between the post and
    // this turn.
    if (self.closing_) return done(std::nullopt);
    GtkWindow* parent = self.window_ != nullptr ? self.window_->window() : nullptr;
    // Expired entries are pruned at each open, so the list only keeps dialogs that are still
    // alive.
    std::erase_if(self.dialogs_, [](const std::weak_ptr<FolderDialog>& d) { return d.expired(); });
    self.dialogs_.push_back(FolderDialog::open(parent, title, std::move(done)));
  };
  if (on_main_thread()) {
    // Asked on the main thread itself (never by the commands, which wait on
    // the blocking pool): wait in a nested loop so the dialog can run.
    open(*this);
    GMainContext* context = g_main_context_default();
    // wait_for(0) only polls. Each blocking iteration dispatches pending events, the dialog's
    // response among them, until the promise is set.
    while (chosen.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
      g_main_context_iteration(context, TRUE);
    return chosen.get();
  }
  // The lambda holds a promise that the dialog fulfils; should the host be
  // gone before it runs, the broken promise reads as "cancelled".
  on_main(std::move(open));
  try {
    return chosen.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

std::expected<void, std::string> GtkHost::open_folder(const fs::path& folder) {
  return run_on_main<std::expected<void, std::string>>([folder] { return open_in_file_manager(folder); });
}

void GtkHost::quit(int code) {
  on_main([code](GtkHost& self) { self.quit_(code); });
}

std::expected<void, std::string> open_in_file_manager(const fs::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (uri == nullptr) {
    std::string text = error != nullptr ? error->message : "";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  GdkDisplay* display = gdk_display_get_default();
  GAppLaunchContext* launch =
      display != nullptr ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri, launch, &error);
  g_free(uri);
  if (launch != nullptr) g_object_unref(launch);
  if (!launched) {
    std::string text = error != nullptr ? error->message : "";
    g_clear_error(&error);
    return std::unexpected(std::move(text));
  }
  return {};
}

}  // namespace quenvar::app
