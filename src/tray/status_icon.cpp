#include "tray/status_icon.hpp"

#include <string>

namespace quenvar::tray {

// GtkStatusIcon is the one way GTK 3 offers into the older tray; it is
// deprecated only because newer desktops have a different tray.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

constexpr guint kLeftButton = 1;
constexpr guint kRightButton = 3;
constexpr const char* kItemId = "quenvar-menu-item";

GdkPixbuf* pixbuf_of(const IconImage& icon) {
  GBytes* bytes = g_bytes_new(icon.data(), icon.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSide, kIconSide, kIconSide * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

StatusIcon::StatusIcon(std::function<void()> activate, std::function<void(std::string_view)> chosen,
                       const IconImage& icon, const std::string& tooltip)
    : activate_(std::move(activate)), chosen_(std::move(chosen)) {
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  icon_ = gtk_status_icon_new_from_pixbuf(pixbuf);
  g_object_unref(pixbuf);
  gtk_status_icon_set_title(icon_, "Quenvar");
  gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str());
  // Both buttons act on release; their presses are taken here so that GTK's
  // own handling (activating on press, the menu signal) does not run.
  g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);

  menu_ = GTK_MENU(gtk_menu_new());
  g_object_ref_sink(menu_);
  for (const auto& entry : kMenuItems) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.label).c_str());
    g_object_set_data(G_OBJECT(item), kItemId, const_cast<char*>(entry.id.data()));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), this);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
  }
  gtk_widget_show_all(GTK_WIDGET(menu_));
  gtk_status_icon_set_visible(icon_, TRUE);
}

StatusIcon::~StatusIcon() {
  g_signal_handlers_disconnect_by_data(icon_, this);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
  gtk_widget_destroy(GTK_WIDGET(menu_));
  g_object_unref(menu_);
}

void StatusIcon::set_icon(const IconImage& icon) {
  GdkPixbuf* pixbuf = pixbuf_of(icon);
  gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
  g_object_unref(pixbuf);
}

void StatusIcon::set_tooltip(const std::string& tooltip) { gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str()); }

void StatusIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible ? TRUE : FALSE); }

bool StatusIcon::visible() const { return gtk_status_icon_get_visible(icon_) != FALSE; }

bool StatusIcon::pointer(guint button, bool released, guint32 time) {
  if (button != kLeftButton && button != kRightButton) return false;
  if (!released) return true;
  if (button == kLeftButton) {
    if (activate_) activate_();
  } else {
    // Beside the icon when the tray shows it; at the pointer otherwise.
    const bool embedded = gtk_status_icon_is_embedded(icon_) != FALSE;
    gtk_menu_popup(menu_, nullptr, nullptr, embedded ? gtk_status_icon_position_menu : nullptr,
                   embedded ? icon_ : nullptr, button, time);
  }
  return true;
}

gboolean StatusIcon::on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  // A double click arrives as two clicks (each with its release) and one
  // extra press, which is ignored.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  return static_cast<StatusIcon*>(data)->pointer(event->button, event->type == GDK_BUTTON_RELEASE, event->time)
             ? TRUE
             : FALSE;
}

void StatusIcon::on_item(GtkMenuItem* item, gpointer data) {
  auto& self = *static_cast<StatusIcon*>(data);
  const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemId));
  if (id != nullptr && self.chosen_) self.chosen_(id);
}

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace quenvar::tray
