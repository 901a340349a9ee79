/*
 * Shows desktop notifications through libnotify. It initialises the library under the product name
 * on first use, and escapes the body only when the notification server lists body markup among its
 * capabilities.
 */
#include "app/desktop_notify.hpp"

#include <libnotify/notify.h>

#include "app/app_config.hpp"

namespace quenvar::app {

namespace {

std::string escaped(const std::string& text) {
  gchar* escaped_text = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(escaped_text);
  g_free(escaped_text);
  return out;
}

// Whether the notification service reads the body as markup (it says so among
// its capabilities); the summary is always plain text.
bool body_is_markup() {
  // The caller owns the list and its strings, hence g_list_free_full with g_free.
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* cap = caps; cap != nullptr; cap = cap->next) {
    if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

void show_notification(const std::string& title, const std::string& body) {
  // If initialisation fails, the notification is dropped without a word, and the next call tries
  // to initialise again.
  if (!notify_is_initted() && !notify_init(std::string(kProductName).c_str())) return;
  const std::string shown_body = body_is_markup() ? escaped(body) : body;
  NotifyNotification* notification = notify_notification_new(title.c_str(), shown_body.c_str(), nullptr);
  // The desktop-entry hint carries the application id, so the server can tie the notification to
  // the program's entry.
  notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string(kApplicationId));
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) g_clear_error(&error);
  g_object_unref(notification);
}

}  // namespace quenvar::app
