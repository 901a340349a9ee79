/*
 * Keeps one tray icon in step with the program's lights. The constructor creates a StatusNotifier
 * and falls back to an older StatusIcon whenever no watcher hosts it. update pushes the worst
 * light's image and the tooltip to whichever of the two exist, and menu choices from either are
 * routed by id to the TrayActions. program_actions builds those actions around a weak reference to
 * the program context.
 */
#include "tray/desktop_tray.hpp"

#include <gio/gio.h>

#include "commands/account.hpp"

namespace quenvar::tray {

DesktopTray::DesktopTray(TrayActions actions) : actions_(std::move(actions)), tooltip_(kTrayTitle) {
  const IconImage icon = tray_icon_image(light_);
  item_ = StatusNotifier::create(
      ItemHandlers{
          .activate = [this] { if (actions_.show_window) actions_.show_window(); },
          .chosen = [this](std::string_view id) { menu_event(id); },
          .hosted = [this](bool by_watcher) { hosted(by_watcher); },
      },
      icon, tooltip_);
  // No bus item, or no watcher when it started, means the older tray icon is created at once.
  if (!item_ || !item_->watcher_present_at_start()) hosted(false);
}

DesktopTray::~DesktopTray() {
  item_.reset();
  fallback_.reset();
}

// A watcher hides the fallback; losing one shows it again, creating it only the first time.
void DesktopTray::hosted(bool by_watcher) {
  if (by_watcher) {
    if (fallback_) fallback_->set_visible(false);
    return;
  }
  if (fallback_) {
    fallback_->set_visible(true);
    return;
  }
  fallback_ = std::make_unique<StatusIcon>([this] { if (actions_.show_window) actions_.show_window(); },
                                           [this](std::string_view id) { menu_event(id); },
                                           tray_icon_image(light_), tooltip_);
}

void DesktopTray::update(const std::vector<git::Light>& lights, std::size_t project_count) {
  light_ = worst_light(lights);
  tooltip_ = tray_tooltip(lights, project_count);
  // Recomputed on every call: the image is small and nothing is cached.
  const IconImage icon = tray_icon_image(light_);
  if (item_) item_->set_icon(icon);
  if (fallback_) fallback_->set_icon(icon);
  if (item_) item_->set_tooltip(tooltip_);
  if (fallback_) fallback_->set_tooltip(tooltip_);
}

void DesktopTray::menu_event(std::string_view id) {
  const auto run = [](const std::function<void()>& action) {
    if (action) action();
  };
  if (id == kMenuOpen) {
    run(actions_.show_window);
  } else if (id == kMenuRefresh) {
    run(actions_.refresh);
  } else if (id == kMenuQuit) {
    run(actions_.quit);
  }
}

TrayActions program_actions(const commands::App& app) {
  // The icon belongs to the host, which the context holds: the actions reach
  // the context without holding it, or the three would never be freed.
  const auto with_app = [context = app.weak_context()](auto work) {
    // Each action locks the weak context on every call and does nothing once the program context
    // is gone.
    return [context, work] {
      if (auto alive = context.lock()) work(commands::App(std::move(alive)));
    };
  };
  return TrayActions{
      .show_window =
          [] {
            if (GApplication* application = g_application_get_default()) g_application_activate(application);
          },
      .refresh = with_app([](const commands::App& app) {
        // Posted to the runtime so the menu handler returns without waiting for the refresh.
        app.runtime().post_task([app] { commands::full_refresh(app, true); });
      }),
      .quit = with_app([](const commands::App& app) { app.host().quit(0); }),
  };
}

std::expected<std::shared_ptr<app::Tray>, std::string> create_desktop_tray(const commands::App& app) {
  return std::make_shared<DesktopTray>(program_actions(app));
}

}  // namespace quenvar::tray
