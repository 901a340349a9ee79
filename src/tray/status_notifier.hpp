#pragma once
// The icon as a StatusNotifierItem: an object on the session bus that the
// desktop's notification area (through its org.kde.StatusNotifierWatcher)
// paints from its properties, with the menu beside it. The item always
// exports itself; it is shown only while a watcher has accepted it, and
// tells its owner when that changes, so that another way of showing the icon
// can stand in.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "tray/dbus_menu.hpp"
#include "tray/tray_look.hpp"

namespace quenvar::tray {

inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

struct ItemHandlers {
  // The user activated the icon (the primary, left click).
  std::function<void()> activate;
  // The user chose a menu item, by its id.
  std::function<void(std::string_view)> chosen;
  // A watcher accepted the item (true), or there is none any more (false).
  std::function<void(bool)> hosted;
};

class StatusNotifier {
 public:
  // The item on the session bus with the given look, or null when there is
  // no usable session bus. Main thread.
  static std::unique_ptr<StatusNotifier> create(ItemHandlers handlers, const IconImage& icon, std::string tooltip);
  ~StatusNotifier();
  StatusNotifier(const StatusNotifier&) = delete;
  StatusNotifier& operator=(const StatusNotifier&) = delete;

  // The well-known name the item owns (given to the watcher).
  const std::string& bus_name() const { return name_; }
  // Whether a watcher was on the bus when the item was made. Later changes
  // are reported through `hosted`.
  bool watcher_present_at_start() const { return watcher_at_start_; }

  // Replace the image and the tooltip, and tell the notification area.
  void set_icon(const IconImage& icon);
  void set_tooltip(std::string tooltip);

 private:
  StatusNotifier(GDBusConnection* bus, ItemHandlers handlers, const IconImage& icon, std::string tooltip);
  bool start();
  void register_with_watcher();
  void emit(const char* signal);

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer self);
  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer self);
  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer self);
  static void on_registered(GObject* source, GAsyncResult* result, gpointer self);

  GDBusConnection* bus_;
  ItemHandlers handlers_;
  std::vector<std::uint8_t> argb_;
  std::string tooltip_;
  std::string name_;
  std::unique_ptr<DbusMenu> menu_;
  GCancellable* cancellable_;
  guint registration_ = 0;
  guint name_owned_ = 0;
  guint watch_ = 0;
  bool watcher_at_start_ = false;
};

}  // namespace quenvar::tray
