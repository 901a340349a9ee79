#pragma once
// Another client of the private session bus, as a desktop panel would be: it
// reads the icon's properties, calls its methods, listens to its signals, and
// can play the org.kde.StatusNotifierWatcher the icon registers with. The
// icon answers on the test's own main loop, so every call here is made
// without blocking it: the loop turns until the answer is in.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "gtk_test_loop.hpp"

namespace quenvar::testing {

class BusPeer {
 public:
  BusPeer() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    connection_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
  }
  ~BusPeer() {
    for (guint id : subscriptions_) g_dbus_connection_signal_unsubscribe(connection_, id);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
  }
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  GDBusConnection* connection() const { return connection_; }

  // The reply of a method call (null on an error, whose text goes to `error`).
  GVariant* call(const std::string& dest, const std::string& path, const std::string& interface,
                 const std::string& method, GVariant* parameters, std::string* error = nullptr) {
    struct Answer {
      bool done = false;
      GVariant* reply = nullptr;
      std::string error;
    } answer;
    g_dbus_connection_call(
        connection_, dest.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto& a = *static_cast<Answer*>(data);
          GError* e = nullptr;
          a.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &e);
          if (e != nullptr) a.error = e->message;
          g_clear_error(&e);
          a.done = true;
        },
        &answer);
    turn_main_loop_until([&] { return answer.done; });
    if (error != nullptr) *error = answer.error;
    return answer.reply;
  }

  // One property of an object, unwrapped (null when it cannot be read).
  GVariant* property(const std::string& dest, const std::string& path, const std::string& interface,
                     const std::string& name) {
    GVariant* reply = call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  // Records the names of the signals `sender` sends on `path`, in order.
  void listen(const std::string& sender, const std::string& path, std::vector<std::string>* names) {
    subscriptions_.push_back(g_dbus_connection_signal_subscribe(
        connection_, sender.c_str(), nullptr, nullptr, path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
           gpointer data) { static_cast<std::vector<std::string>*>(data)->push_back(signal); },
        names, nullptr));
    // The bus takes the subscription before anything this connection asks
    // later: once it answers, no signal can slip past.
    GVariant* id = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", nullptr);
    if (id != nullptr) g_variant_unref(id);
  }

 private:
  GDBusConnection* connection_ = nullptr;
  std::vector<guint> subscriptions_;
};

// A StatusNotifierWatcher that records what registers with it; it may be
// told to refuse. It leaves the bus when destroyed.
class FakeWatcher {
 public:
  explicit FakeWatcher(bool accept = true) : accept_(accept) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(peer_.connection(), "/StatusNotifierWatcher",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(
        peer_.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        nullptr);
    if (owned != nullptr) g_variant_unref(owned);
  }
  ~FakeWatcher() { g_dbus_connection_unregister_object(peer_.connection(), registration_); }

  // (sender, service) of every registration, in order.
  const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }
  bool registered(const std::string& service) const {
    for (const auto& item : items_) {
      if (item.second == service) return true;
    }
    return false;
  }

 private:
  static void on_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& self = *static_cast<FakeWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem" && !self.accept_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused");
      return;
    }
    const gchar* service = nullptr;
    g_variant_get(parameters, "(&s)", &service);
    if (std::string(method) == "RegisterStatusNotifierItem") self.items_.emplace_back(sender, service);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                               GError**, gpointer) {
    if (std::string(name) == "ProtocolVersion") return g_variant_new_int32(0);
    return g_variant_new_boolean(TRUE);
  }

  BusPeer peer_;
  bool accept_;
  guint registration_ = 0;
  std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace quenvar::testing
