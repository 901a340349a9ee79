#pragma once
// The icon's menu as the desktop's notification area reads it over the
// session bus (the com.canonical.dbusmenu interface). The menu is fixed: the
// three plain items of the tray, numbered 1 to 3 under the root 0. The
// panel paints it and reports the item the user chose.
#include <functional>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace quenvar::tray {

inline constexpr const char* kMenuPath = "/MenuBar";

class DbusMenu {
 public:
  // Exports the menu at kMenuPath on `bus`; `chosen` gets the item's id
  // ("open", "refresh", "quit") when the user clicks it. Main thread.
  DbusMenu(GDBusConnection* bus, std::function<void(std::string_view)> chosen);
  ~DbusMenu();
  DbusMenu(const DbusMenu&) = delete;
  DbusMenu& operator=(const DbusMenu&) = delete;

  // Whether the menu is on the bus.
  bool exported() const { return registration_ != 0; }

 private:
  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError** error, gpointer self);
  // Reports a click on the item with this number; other events are ignored.
  // False when there is no such item.
  bool event(gint32 item, std::string_view event_id);

  GDBusConnection* bus_;
  std::function<void(std::string_view)> chosen_;
  guint registration_ = 0;
};

}  // namespace quenvar::tray
