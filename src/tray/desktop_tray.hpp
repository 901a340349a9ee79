#pragma once
// The program's one notification-area icon: the disc of the worst light with
// a tooltip that counts the projects, a left click that brings the window
// back, and the menu "Abrir Quenvar", "Comprobar ahora", "Salir". It is a
// StatusNotifierItem while the session has a watcher for those, and an icon
// of the older system tray while it has none.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray.hpp"
#include "commands/app.hpp"
#include "tray/status_icon.hpp"
#include "tray/status_notifier.hpp"

namespace quenvar::tray {

// What the icon does for the user.
struct TrayActions {
  std::function<void()> show_window;  // restore, show and focus the main window
  std::function<void()> refresh;      // start one full refresh, not waiting for it
  std::function<void()> quit;         // end the program with exit code 0
};

class DesktopTray final : public app::Tray {
 public:
  // The icon, grey, with the title alone as its tooltip. Main thread.
  explicit DesktopTray(TrayActions actions);
  ~DesktopTray() override;

  // A new image (the worst light's disc) and then a new tooltip. Main thread.
  void update(const std::vector<git::Light>& lights, std::size_t project_count) override;
  // A choice in the menu, by the item's id; an unknown id does nothing.
  void menu_event(std::string_view id);

  git::Light light() const { return light_; }
  const std::string& tooltip() const { return tooltip_; }
  // The bus item (null without a session bus) and the older tray's icon
  // (null until no watcher is found).
  StatusNotifier* item() const { return item_.get(); }
  StatusIcon* fallback() const { return fallback_.get(); }

 private:
  void hosted(bool by_watcher);

  TrayActions actions_;
  git::Light light_ = git::Light::Gris;
  std::string tooltip_;
  std::unique_ptr<StatusIcon> fallback_;
  std::unique_ptr<StatusNotifier> item_;
};

// The actions of the running program: the application's activation (which
// shows the main window), a full refresh with notifications as a task on the
// runtime, and the host's quit with 0.
TrayActions program_actions(const commands::App& app);

// The icon of the running program, for the set-up. Main thread.
std::expected<std::shared_ptr<app::Tray>, std::string> create_desktop_tray(const commands::App& app);

}  // namespace quenvar::tray
