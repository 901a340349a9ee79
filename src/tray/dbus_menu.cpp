/*
 * Serves the tray icon's menu over D-Bus. The constructor parses the introspection XML once and
 * registers on_method and on_property at kMenuPath with the DbusMenu itself as user data; the
 * destructor unregisters it, so the object must outlive its registration. Entries are numbered
 * with root 0 and items 1 up to the size of kMenuItems, item i taken from kMenuItems[i - 1], and
 * properties_of and layout_of build the replies from that table alone. Event and EventGroup answer
 * the caller first and then pass clicks through event() to the chosen callback with the item's id.
 */
#include "tray/dbus_menu.hpp"

#include <set>
#include <vector>

#include "tray/tray_look.hpp"

namespace quenvar::tray {

namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
// The layout never changes: one revision for the life of the menu.
constexpr guint32 kRevision = 1;
// Reported as the Version property.
constexpr guint32 kProtocolVersion = 3;

constexpr const char* kMenuIntrospection = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout">
   <arg type="i" name="parentId" direction="in"/>
   <arg type="i" name="recursionDepth" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="u" name="revision" direction="out"/>
   <arg type="(ia{sv}av)" name="layout" direction="out"/>
  </method>
  <method name="GetGroupProperties">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="as" name="propertyNames" direction="in"/>
   <arg type="a(ia{sv})" name="properties" direction="out"/>
  </method>
  <method name="GetProperty">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="name" direction="in"/>
   <arg type="v" name="value" direction="out"/>
  </method>
  <method name="Event">
   <arg type="i" name="id" direction="in"/>
   <arg type="s" name="eventId" direction="in"/>
   <arg type="v" name="data" direction="in"/>
   <arg type="u" name="timestamp" direction="in"/>
  </method>
  <method name="EventGroup">
   <arg type="a(isvu)" name="events" direction="in"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <method name="AboutToShow">
   <arg type="i" name="id" direction="in"/>
   <arg type="b" name="needUpdate" direction="out"/>
  </method>
  <method name="AboutToShowGroup">
   <arg type="ai" name="ids" direction="in"/>
   <arg type="ai" name="updatesNeeded" direction="out"/>
   <arg type="ai" name="idErrors" direction="out"/>
  </method>
  <signal name="ItemsPropertiesUpdated">
   <arg type="a(ia{sv})" name="updatedProps"/>
   <arg type="a(ias)" name="removedProps"/>
  </signal>
  <signal name="LayoutUpdated">
   <arg type="u" name="revision"/>
   <arg type="i" name="parent"/>
  </signal>
  <signal name="ItemActivationRequested">
   <arg type="i" name="id"/>
   <arg type="u" name="timestamp"/>
  </signal>
 </interface>
</node>)xml";

GDBusInterfaceInfo* menu_interface_info() {
  // Parsed on the first call and kept for the life of the process; a parse failure gives null here
  // and on every later call, and the constructor then skips registration.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kMenuIntrospection, nullptr);
  return node != nullptr ? g_dbus_node_info_lookup_interface(node, kMenuInterface) : nullptr;
}

constexpr gint32 kRoot = 0;

// For a table of three items, 1 to 3 are items, 0 is the root, and 4 or -1 is unknown.
bool is_item(gint32 id) { return id >= 1 && id <= static_cast<gint32>(kMenuItems.size()); }
bool is_known(gint32 id) { return id == kRoot || is_item(id); }

// The properties of one entry, only those asked for (all when none is named).
GVariant* properties_of(gint32 id, const std::set<std::string>& wanted) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // A builder entry takes ownership of its value; a value left out must still be freed.
  const auto add = [&](const char* name, GVariant* value) {
    if (wanted.empty() || wanted.contains(name)) {
      g_variant_builder_add(&props, "{sv}", name, value);
    } else {
      // The value from g_variant_new_* is floating, so it is sunk and then dropped to free it.
      g_variant_unref(g_variant_ref_sink(value));
    }
  };
  if (id == kRoot) {
    // Tells the panel that the root opens a submenu of its children.
    add("children-display", g_variant_new_string("submenu"));
  } else {
    // Held as a std::string so a NUL-terminated text reaches g_variant_new_string.
    const std::string label(kMenuItems[static_cast<std::size_t>(id - 1)].label);
    add("label", g_variant_new_string(label.c_str()));
    add("enabled", g_variant_new_boolean(TRUE));
    add("visible", g_variant_new_boolean(TRUE));
  }
  return g_variant_builder_end(&props);
}

// One entry with its children down to `depth` levels (-1: all).
GVariant* layout_of(gint32 id, gint32 depth, const std::set<std::string>& wanted) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  // Only the root has children. Depth 0 asks for the entry alone; depth 1 gives each item with
  // depth 0; -1 decrements to -2, still nonzero, so it means unlimited.
  if (id == kRoot && depth != 0) {
    for (gint32 item = 1; is_item(item); ++item)
      g_variant_builder_add(&children, "v", layout_of(item, depth - 1, wanted));
  }
  // @a{sv} takes the floating properties, and &children ends the builder into the av array.
  return g_variant_new("(i@a{sv}av)", id, properties_of(id, wanted), &children);
}

std::set<std::string> names_in(GVariant* strings) {
  std::set<std::string> names;
  GVariantIter iter;
  g_variant_iter_init(&iter, strings);
  const gchar* name = nullptr;
  while (g_variant_iter_next(&iter, "&s", &name)) names.insert(name);
  return names;
}

std::vector<gint32> ids_in(GVariant* ids) {
  std::vector<gint32> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, ids);
  gint32 id = 0;
  while (g_variant_iter_next(&iter, "i", &id)) out.push_back(id);
  return out;
}

void fail_unknown(GDBusMethodInvocation* invocation, gint32 id) {
  g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                        "No menu item with id %d", id);
}

}  // namespace

DbusMenu::DbusMenu(GDBusConnection* bus, std::function<void(std::string_view)> chosen)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), chosen_(std::move(chosen)) {
  // Static so the table outlives any registration; there is no set_property handler because every
  // property is read-only.
  static const GDBusInterfaceVTable vtable{on_method, on_property, nullptr, {}};
  // Without the parsed interface nothing is registered, registration_ stays 0 and exported()
  // reports false.
  if (menu_interface_info() == nullptr) return;
  // this is the user data the handlers cast back, so the object must stay alive until the
  // destructor unregisters.
  registration_ = g_dbus_connection_register_object(bus_, kMenuPath, menu_interface_info(), &vtable, this, nullptr, nullptr);
}

DbusMenu::~DbusMenu() {
  if (registration_ != 0) g_dbus_connection_unregister_object(bus_, registration_);
  // Drops the reference taken in the constructor.
  g_object_unref(bus_);
}

bool DbusMenu::event(gint32 item, std::string_view event_id) {
  // The root is a known entry, so events on it succeed without calling chosen_; any event id other
  // than "clicked" on an item also succeeds silently.
  if (!is_known(item)) return false;
  if (is_item(item) && event_id == "clicked" && chosen_) chosen_(kMenuItems[static_cast<std::size_t>(item - 1)].id);
  return true;
}

void DbusMenu::on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<DbusMenu*>(data);
  const std::string_view name(method);
  if (name == "GetLayout") {
    gint32 parent = 0, depth = 0;
    GVariant* wanted = nullptr;
    // @as hands back an owned reference, released once its names are copied.
    g_variant_get(parameters, "(ii@as)", &parent, &depth, &wanted);
    const auto names = names_in(wanted);
    g_variant_unref(wanted);
    // Parsing and freeing come first, so an unknown parent has already had its names freed before
    // the error is returned.
    if (!is_known(parent)) return fail_unknown(invocation, parent);
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(u@(ia{sv}av))", kRevision, layout_of(parent, depth, names)));
  } else if (name == "GetGroupProperties") {
    GVariant* ids = nullptr;
    GVariant* wanted = nullptr;
    g_variant_get(parameters, "(@ai@as)", &ids, &wanted);
    const auto names = names_in(wanted);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    // Unknown ids are left out of the reply rather than failing the whole call.
    for (gint32 id : ids_in(ids)) {
      if (is_known(id)) g_variant_builder_add(&out, "(i@a{sv})", id, properties_of(id, names));
    }
    g_variant_unref(ids);
    g_variant_unref(wanted);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (name == "GetProperty") {
    gint32 id = 0;
    const gchar* property = nullptr;
    // &s borrows the name from the parameters, which are still alive at this point.
    g_variant_get(parameters, "(i&s)", &id, &property);
    // Filtering on the one name makes properties_of include only that property.
    GVariant* props = is_known(id) ? properties_of(id, {property}) : nullptr;
    // Lookup gives a new reference or null; e.g. asking for "label" on root 0 finds nothing and
    // becomes an InvalidArgs error.
    GVariant* value = props != nullptr ? g_variant_lookup_value(props, property, nullptr) : nullptr;
    // The builder's result is floating; sinking and dropping it frees it, while value keeps its
    // own reference.
    if (props != nullptr) g_variant_unref(g_variant_ref_sink(props));
    if (value == nullptr) {
      g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                            "No property %s on menu item %d", property, id);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    // value is an owned, non-floating reference, so the (v) tuple took its own and this one is
    // released.
    g_variant_unref(value);
  } else if (name == "Event") {
    gint32 id = 0;
    const gchar* event_id = nullptr;
    // Null pointers skip the data variant and the timestamp.
    g_variant_get(parameters, "(i&svu)", &id, &event_id, nullptr, nullptr);
    // Copied because answering the invocation may release the parameters that the borrowed text
    // points into.
    const std::string event_text(event_id);
    if (!is_known(id)) return fail_unknown(invocation, id);
    // Answer first: the item may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self.event(id, event_text);
  } else if (name == "EventGroup") {
    // An owned reference to the events array, released after the loop.
    GVariant* events = g_variant_get_child_value(parameters, 0);
    std::vector<std::pair<gint32, std::string>> clicks;
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    GVariantIter iter;
    g_variant_iter_init(&iter, events);
    gint32 id = 0;
    const gchar* event_id = nullptr;
    while (g_variant_iter_next(&iter, "(i&svu)", &id, &event_id, nullptr, nullptr)) {
      if (is_known(id)) {
        // Each event text is copied into the vector, since the answer below may free the borrowed
        // strings.
        clicks.emplace_back(id, event_id);
      } else {
        g_variant_builder_add(&errors, "i", id);
      }
    }
    g_variant_unref(events);
    // The reply lists only the unknown ids; known events are then dispatched in arrival order,
    // even when some ids failed.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", &errors));
    for (const auto& [item, event_text] : clicks) self.event(item, event_text);
  } else if (name == "AboutToShow") {
    // The layout never changes, so no refresh is needed before showing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (name == "AboutToShowGroup") {
    GVariant* ids = g_variant_get_child_value(parameters, 0);
    GVariantBuilder errors;
    g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
    for (gint32 id : ids_in(ids)) {
      if (!is_known(id)) g_variant_builder_add(&errors, "i", id);
    }
    g_variant_unref(ids);
    // updatesNeeded is always empty; idErrors lists the unknown ids.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@aiai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0), &errors));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "Unknown method %s",
                                          method);
  }
}

GVariant* DbusMenu::on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                                GError** error, gpointer) {
  const std::string_view name(property);
  // Each value is a new floating variant handed back to GDBus.
  if (name == "Version") return g_variant_new_uint32(kProtocolVersion);
  if (name == "TextDirection") return g_variant_new_string("ltr");
  if (name == "Status") return g_variant_new_string("normal");
  if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  // Any other name fills the GError and returns null, which GDBus sends back as an error reply.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "Unknown property %s", property);
  return nullptr;
}

}  // namespace quenvar::tray
