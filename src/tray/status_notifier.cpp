/*
 * Puts the icon on the session bus as an org.kde.StatusNotifierItem object. create opens the
 * session connection, builds the item and runs start, which exports the menu and the item object,
 * takes a name unique to the item, notes whether a watcher is already there and watches the
 * watcher's name. The watcher callbacks register the item and report acceptance or loss through
 * hosted. Property reads are answered from argb_ and tooltip_, which set_icon and set_tooltip
 * replace before emitting the change signals. The destructor cancels a pending registration and
 * undoes start's steps.
 */
#include "tray/status_notifier.hpp"

#include <unistd.h>

#include <atomic>

#include <fmt/format.h>

#include "app/app_config.hpp"

namespace quenvar::tray {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

// Every property listed here is answered by on_property, and all four methods reach on_method.
constexpr const char* kItemIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconThemePath" type="s" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="OverlayIconName" type="s" access="read"/>
  <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionMovieName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewTitle"/>
  <signal name="NewIcon"/>
  <signal name="NewAttentionIcon"/>
  <signal name="NewOverlayIcon"/>
  <signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
  // Parsed on the first call only and kept for the whole process; a parse failure stays null, and
  // start then fails.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemIntrospection, nullptr);
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, kItemInterface) : nullptr;
}

// Each item of the process owns a name of its own (tests make several).
std::atomic<int> g_items{0};

// An empty pixmap list, for the properties that have no image.
GVariant* no_pixmaps() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

// A single pixmap, kIconSide by kIconSide, whose bytes must already be in ARGB order.
GVariant* pixmaps(const std::vector<std::uint8_t>& argb) {
  GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* pixmap = g_variant_new("(ii@ay)", kIconSide, kIconSide, bytes);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &pixmap, 1);
}

// A call to the bus itself, which answers at once.
GVariant* ask_bus(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply) {
  // Synchronous, with the default timeout and no error returned: a null reply means the call
  // failed for any reason.
  return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     method, parameters, reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
}

}  // namespace

// The constructor takes its own reference on the connection, so this one is dropped at once. A
// failed start destroys the item through the unique_ptr, whose destructor skips every step still
// left at 0.
std::unique_ptr<StatusNotifier> StatusNotifier::create(ItemHandlers handlers, const IconImage& icon,
                                                       std::string tooltip) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  std::unique_ptr<StatusNotifier> item(new StatusNotifier(bus, std::move(handlers), icon, std::move(tooltip)));
  g_object_unref(bus);
  if (!item->start()) return nullptr;
  return item;
}

// The first item of a process with pid 4120 owns "org.kde.StatusNotifierItem-4120-1", because the
// counter is incremented before it is read.
StatusNotifier::StatusNotifier(GDBusConnection* bus, ItemHandlers handlers, const IconImage& icon, std::string tooltip)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
      handlers_(std::move(handlers)),
      argb_(to_argb_bytes(icon)),
      tooltip_(std::move(tooltip)),
      name_(fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++g_items)),
      cancellable_(g_cancellable_new()) {}

bool StatusNotifier::start() {
  // Fails before anything is exported when the connection is closed or the interface could not be
  // parsed.
  if (g_dbus_connection_is_closed(bus_) || item_interface_info() == nullptr) return false;
  menu_ = std::make_unique<DbusMenu>(bus_, [this](std::string_view id) {
    if (handlers_.chosen) handlers_.chosen(id);
  });
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  // No property setter, since every property is read-only.
  registration_ = g_dbus_connection_register_object(bus_, kItemPath, item_interface_info(), &vtable, this, nullptr, nullptr);
  // The menu must have exported itself too, or the Menu property would point nowhere.
  if (registration_ == 0 || !menu_->exported()) return false;

  // 1: the name is ours now.
  GVariant* owned = ask_bus(bus_, "RequestName", g_variant_new("(su)", name_.c_str(), 4u /* do not queue */),
                            G_VARIANT_TYPE("(u)"));
  // Flag 4 means the call fails rather than queueing; only reply 1 (primary owner) counts, so a
  // name already taken makes start fail.
  if (owned == nullptr) return false;
  guint32 answer = 0;
  g_variant_get(owned, "(u)", &answer);
  g_variant_unref(owned);
  if (answer != 1) return false;
  // Set only now, so the destructor releases a name only when it was really granted.
  name_owned_ = 1;

  // A failed query leaves watcher_at_start_ false.
  GVariant* present = ask_bus(bus_, "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"));
  if (present != nullptr) {
    gboolean has = FALSE;
    g_variant_get(present, "(b)", &has);
    g_variant_unref(present);
    watcher_at_start_ = has != FALSE;
  }
  // Registers with the watcher now and whenever one appears later (a panel
  // that restarts); reports a watcher that goes away.
  watch_ = g_bus_watch_name_on_connection(bus_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                          on_watcher_vanished, this, nullptr);
  return true;
}

StatusNotifier::~StatusNotifier() {
  // Cancelling first makes a pending RegisterStatusNotifierItem reply arrive as cancelled, so
  // on_registered never touches the freed item; the watch goes next, so no watcher callback can
  // run after this.
  g_cancellable_cancel(cancellable_);
  if (watch_ != 0) g_bus_unwatch_name(watch_);
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  menu_.reset();
  if (name_owned_ != 0) {
    // Sent without waiting for or handling a reply.
    g_dbus_connection_call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "ReleaseName", g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }
  g_object_unref(cancellable_);
  g_object_unref(bus_);
}

void StatusNotifier::set_icon(const IconImage& icon) {
  // The notification area gets pixels as ARGB, so they are reordered once here rather than on each
  // property read.
  argb_ = to_argb_bytes(icon);
  emit("NewIcon");
}

void StatusNotifier::set_tooltip(std::string tooltip) {
  tooltip_ = std::move(tooltip);
  emit("NewToolTip");
}

void StatusNotifier::emit(const char* signal) {
  // A null destination broadcasts the signal with no arguments to anyone listening on the bus.
  g_dbus_connection_emit_signal(bus_, nullptr, kItemPath, kItemInterface, signal, nullptr, nullptr);
}

void StatusNotifier::register_with_watcher() {
  // Never starts a watcher that is not running; the cancellable lets the destructor disarm the
  // reply.
  g_dbus_connection_call(bus_, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1,
                         cancellable_, on_registered, this);
}

void StatusNotifier::on_registered(GObject* source, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply != nullptr) g_variant_unref(reply);
  // A cancelled call means the item is gone: `data` must not be touched.
  if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  // Any failure other than cancellation reports the item as not hosted.
  const bool accepted = error == nullptr;
  g_clear_error(&error);
  auto& self = *static_cast<StatusNotifier*>(data);
  if (self.handlers_.hosted) self.handlers_.hosted(accepted);
}

void StatusNotifier::on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  static_cast<StatusNotifier*>(data)->register_with_watcher();
}

// GIO also calls this right after the watch begins when no watcher owns the name, so hosted(false)
// can arrive straight after start.
void StatusNotifier::on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto& self = *static_cast<StatusNotifier*>(data);
  if (self.handlers_.hosted) self.handlers_.hosted(false);
}

void StatusNotifier::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  // Coordinates and scroll arguments are never read.
  auto& self = *static_cast<StatusNotifier*>(data);
  const std::string_view name(method);
  // Answer first: what the click starts may take a while.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The menu opens from the Menu property, on the secondary button; the
  // middle button and the wheel do nothing.
  if (name == "Activate" && self.handlers_.activate) self.handlers_.activate();
}

GVariant* StatusNotifier::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError** error, gpointer data) {
  // Each read builds a fresh value from the current fields, so a change is seen on the next read.
  auto& self = *static_cast<StatusNotifier*>(data);
  const std::string_view name(property);
  if (name == "Category") return g_variant_new_string("ApplicationStatus");
  if (name == "Id") return g_variant_new_string(app::kApplicationId);
  if (name == "Title") return g_variant_new_string(std::string(app::kProductName).c_str());
  if (name == "Status") return g_variant_new_string("Active");
  // 0 here stands for no window; the status never changes from Active.
  if (name == "WindowId") return g_variant_new_int32(0);
  if (name == "Menu") return g_variant_new_object_path(kMenuPath);
  if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (name == "IconPixmap") return pixmaps(self.argb_);
  if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return no_pixmaps();
  // Empty names make the area rely on IconPixmap alone.
  if (name == "IconThemePath" || name == "IconName" || name == "OverlayIconName" || name == "AttentionIconName" ||
      name == "AttentionMovieName")
    return g_variant_new_string("");
  // The fields are icon name, pixmaps, title and description; the tooltip text goes in the title,
  // with the other three empty.
  if (name == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmaps(), self.tooltip_.c_str(), "");
  // Any name not matched above is reported back to the caller as an unknown property.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", property);
  return nullptr;
}

}  // namespace quenvar::tray
