#include "app/window_icon.hpp"

#include <gtk/gtk.h>

#include "app/page_files.hpp"

namespace quenvar::app {

namespace {

// The size of the icon handed to the desktop, which scales it as it needs.
constexpr int kIconSize = 128;

}  // namespace

void set_default_window_icon() {
  const PageFile* mark = find_page_file("/logo.svg");
  if (mark == nullptr || mark->size == 0) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
  if (loader == nullptr) return;
  gdk_pixbuf_loader_set_size(loader, kIconSize, kIconSize);
  const bool written = gdk_pixbuf_loader_write(loader, mark->data, mark->size, nullptr) != FALSE;
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr) != FALSE;
  GdkPixbuf* icon = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (icon != nullptr) gtk_window_set_default_icon(icon);
  g_object_unref(loader);
}

}  // namespace quenvar::app
