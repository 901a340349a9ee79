#pragma once
// The icon in the older system tray (XEmbed), for desktops whose panel has no
// StatusNotifierWatcher. A left click (on release) activates; the right
// button's release opens the menu of the three items.
#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>

#include "tray/tray_look.hpp"

namespace quenvar::tray {

class StatusIcon {
 public:
  // Made visible, with the given look. Main thread.
  StatusIcon(std::function<void()> activate, std::function<void(std::string_view)> chosen, const IconImage& icon,
             const std::string& tooltip);
  ~StatusIcon();
  StatusIcon(const StatusIcon&) = delete;
  StatusIcon& operator=(const StatusIcon&) = delete;

  void set_icon(const IconImage& icon);
  void set_tooltip(const std::string& tooltip);
  void set_visible(bool visible);
  bool visible() const;
  // A button of the pointer, pressed or released, as the tray reports it.
  // Answers whether the event was the icon's own.
  bool pointer(guint button, bool released, guint32 time);
  GtkMenu* menu() const { return menu_; }

 private:
  static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self);
  static void on_item(GtkMenuItem* item, gpointer self);

  std::function<void()> activate_;
  std::function<void(std::string_view)> chosen_;
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
};

}  // namespace quenvar::tray
