// The notification-area icon on the session bus, read as a panel reads it:
// it registers with the watcher, shows the grey disc and the title at first,
// repaints image and tooltip on every update, offers its three-item menu,
// and answers a left click and the menu's choices. Without a watcher it
// stands in the older system tray instead.
#include <gtest/gtest.h>

#include "tray/desktop_tray.hpp"
#include "tray_bus_peer.hpp"
#include "window_world.hpp"

namespace quenvar::testing {
namespace {

using git::Light;

// The actions the icon asked for, by name, in order.
struct Recorder {
  // Names appended by the callbacks in the order the tray invoked them. The tests clear it between
  // cases so each check sees only the actions of its own call.
  std::vector<std::string> done;
  // Each callback captures this, so the Recorder must outlive any tray built from these actions.
  // In ItemOnBus the recorder member is declared before tray, so it is built before the tray and
  // destroyed after it.
  tray::TrayActions actions() {
    return tray::TrayActions{
        .show_window = [this] { done.push_back("show"); },
        .refresh = [this] { done.push_back("refresh"); },
        .quit = [this] { done.push_back("quit"); },
    };
  }
};

// Interface names used from the panel side. The first serves the item's properties, clicks and
// signals; the second serves the menu's layout and events.
constexpr const char* kItem = "org.kde.StatusNotifierItem";
constexpr const char* kMenu = "com.canonical.dbusmenu";

// Members are built in declaration order, so the watcher is on the bus before the tray is
// constructed. The first test relies on that by expecting no fallback.
struct ItemOnBus {
  FakeWatcher watcher;
  BusPeer panel;
  Recorder recorder;
  tray::DesktopTray tray{recorder.actions()};

  // Fails the test if the tray made no item. It then turns the main loop until the watcher has
  // seen that item's bus name, so every test starts from a registered item.
  ItemOnBus() {
    EXPECT_NE(tray.item(), nullptr);
    EXPECT_TRUE(turn_main_loop_until([&] { return watcher.registered(name()); }));
  }
  // Gives an empty name when there is no item, so later lookups go to an empty bus name instead of
  // dereferencing null.
  std::string name() const { return tray.item() != nullptr ? tray.item()->bus_name() : ""; }
  // Reads one property from the item's object path and yields null when the read fails. Every
  // caller here unrefs a non-null result.
  GVariant* property(const char* property) { return panel.property(name(), "/StatusNotifierItem", kItem, property); }
  std::string tooltip_text() {
    GVariant* tip = property("ToolTip");
    if (tip == nullptr) return "";
    const gchar* title = nullptr;
    // The ToolTip tuple holds the title at child 2. The &s format borrows the string from the
    // variant, so it is copied into text before the unref below.
    g_variant_get_child(tip, 2, "&s", &title);
    std::string text = title;
    g_variant_unref(tip);
    return text;
  }
  // The one pixmap of the icon: width, height and its bytes.
  std::tuple<int, int, std::vector<std::uint8_t>> pixmap() {
    GVariant* pixmaps = property("IconPixmap");
    // Anything other than exactly one pixmap yields (0, 0, empty), which never equals the 32 by 32
    // expectation. A missing or extra image therefore fails the comparison instead of crashing.
    if (pixmaps == nullptr || g_variant_n_children(pixmaps) != 1) return {0, 0, {}};
    gint32 width = 0, height = 0;
    GVariant* bytes = nullptr;
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
    gsize size = 0;
    // Element size 1 reads the ay as raw bytes. data points into bytes, so the vector copy has to
    // happen before that variant is unreffed.
    const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
    std::vector<std::uint8_t> out(data, data + size);
    g_variant_unref(bytes);
    g_variant_unref(pixmaps);
    return {width, height, out};
  }
  std::string string_property(const char* name) {
    GVariant* value = property(name);
    // A missing or non-string property reads as "?", which no expected value equals, so the check
    // fails rather than dereferencing null.
    std::string text = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                           ? g_variant_get_string(value, nullptr)
                           : std::string("?");
    if (value != nullptr) g_variant_unref(value);
    return text;
  }
  // Calls a method of the item or of its menu; whether it answered without an error.
  bool call(const char* path, const char* interface, const char* method, GVariant* parameters) {
    std::string error;
    // Success is judged only by the error text being empty; the reply, if any, is dropped unread.
    GVariant* reply = panel.call(name(), path, interface, method, parameters, &error);
    if (reply != nullptr) g_variant_unref(reply);
    return error.empty();
  }
};

// Builds the expected pixel bytes with the same image and conversion functions the item uses.
// Comparing against them checks which light is shown, not how the bytes are encoded.
std::vector<std::uint8_t> argb_of(Light light) { return tray::to_argb_bytes(tray::tray_icon_image(light)); }

TEST(TrayTest, TheItemRegistersWithTheWatcherGreyAndWithTheTitleAlone) {
  ItemOnBus bus;
  EXPECT_EQ(bus.tray.fallback(), nullptr);
  EXPECT_EQ(bus.string_property("Title"), "Quenvar");
  EXPECT_EQ(bus.string_property("Status"), "Active");
  EXPECT_EQ(bus.string_property("Category"), "ApplicationStatus");
  EXPECT_EQ(bus.tooltip_text(), "Quenvar · Preproducción");
  GVariant* is_menu = bus.property("ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  EXPECT_FALSE(g_variant_get_boolean(is_menu));  // a left click activates, it does not open the menu
  g_variant_unref(is_menu);
  GVariant* menu = bus.property("Menu");
  ASSERT_NE(menu, nullptr);
  // This is the object path the menu tests below call GetLayout and Event on.
  EXPECT_STREQ(g_variant_get_string(menu, nullptr), "/MenuBar");
  g_variant_unref(menu);
  EXPECT_EQ(bus.pixmap(), std::make_tuple(32, 32, argb_of(Light::Gris)));
}

TEST(TrayTest, EachUpdateRepaintsTheImageThenTheTooltip) {
  ItemOnBus bus;
  std::vector<std::string> signals;
  // Collects the item's signals in arrival order. Each update must add exactly two of them.
  bus.panel.listen(bus.name(), "/StatusNotifierItem", &signals);
  struct Case {
    std::vector<Light> lights;
    std::size_t projects;
    std::string tooltip;
    Light icon;
  };
  // From these cases, Rojo counts toward the attention clause, Amarillo toward unpushed changes
  // and Azul toward news; Verde and Gris add no clause. The icon prefers Rojo over Amarillo and
  // Verde, and Azul over Gris. An empty list shows Verde, not the Gris of a fresh item, and one
  // project takes the singular word.
  const std::vector<Case> cases = {
      {{Light::Verde, Light::Rojo, Light::Amarillo},
       3,
       "Quenvar · Preproducción · 3 proyectos · 1 requiere atención · 1 con cambios sin subir",
       Light::Rojo},
      {{Light::Azul, Light::Gris}, 2, "Quenvar · Preproducción · 2 proyectos · 1 con novedades", Light::Azul},
      {{Light::Gris, Light::Gris}, 2, "Quenvar · Preproducción · 2 proyectos", Light::Gris},
      {{Light::Amarillo}, 1, "Quenvar · Preproducción · 1 proyecto · 1 con cambios sin subir", Light::Amarillo},
      {{}, 0, "Quenvar · Preproducción · sin proyectos", Light::Verde},
      // The same again still repaints both.
      {{}, 0, "Quenvar · Preproducción · sin proyectos", Light::Verde},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.tooltip);
    bus.tray.update(c.lights, c.projects);
    EXPECT_EQ(bus.tooltip_text(), c.tooltip);
    EXPECT_EQ(std::get<2>(bus.pixmap()), argb_of(c.icon));
    // Signals arrive asynchronously, so the loop turns until there are two per update so far.
    // Indexing by 2*i then checks this update's pair, including the repeated last case.
    ASSERT_TRUE(turn_main_loop_until([&] { return signals.size() >= 2 * (i + 1); }));
    EXPECT_EQ(signals[2 * i], "NewIcon");
    EXPECT_EQ(signals[2 * i + 1], "NewToolTip");
  }
}

TEST(TrayTest, TheMenuHasTheThreePlainItemsInOrder) {
  ItemOnBus bus;
  // Asks for the layout from id 0 with depth -1 and an empty property list. In the dbusmenu
  // protocol, that means the whole tree with every property.
  GVariant* reply = bus.panel.call(bus.name(), "/MenuBar", kMenu, "GetLayout",
                                   g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  ASSERT_NE(reply, nullptr);
  // The reply is (revision, layout); child 1 is the layout tuple of id, properties and boxed
  // children.
  GVariant* root = g_variant_get_child_value(reply, 1);
  gint32 root_id = -1;
  g_variant_get_child(root, 0, "i", &root_id);
  EXPECT_EQ(root_id, 0);
  GVariant* children = g_variant_get_child_value(root, 2);
  // There must be exactly three children, because the loop below matches labels by position.
  ASSERT_EQ(g_variant_n_children(children), 3u);
  const std::vector<std::string> labels = {"Abrir Quenvar", "Comprobar ahora", "Salir"};
  for (gsize i = 0; i < 3; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child comes wrapped in a variant and must be unboxed before its id and properties can
    // be read.
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    // Ids run 1, 2, 3 in menu order. The Event cases in the click test send these same ids.
    EXPECT_EQ(id, static_cast<gint32>(i + 1));
    const gchar* label = nullptr;
    EXPECT_TRUE(g_variant_lookup(props, "label", "&s", &label));
    EXPECT_EQ(std::string(label != nullptr ? label : ""), labels[i]);
    gboolean enabled = FALSE;
    EXPECT_TRUE(g_variant_lookup(props, "enabled", "b", &enabled));
    EXPECT_TRUE(enabled);
    // Plain items: no separator, no shortcut, no submenu.
    EXPECT_FALSE(g_variant_lookup(props, "type", "&s", nullptr));
    EXPECT_FALSE(g_variant_lookup_value(props, "shortcut", nullptr));
    EXPECT_FALSE(g_variant_lookup(props, "children-display", "&s", nullptr));
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
}

TEST(TrayTest, ALeftClickAndTheMenusChoicesDoWhatTheySay) {
  ItemOnBus bus;
  struct Case {
    const char* what;
    const char* path;
    const char* interface;
    const char* method;
    // A function rather than a value, so each case builds a fresh variant only when its call is
    // made.
    GVariant* (*parameters)();
    bool answered;
    std::vector<std::string> done;
  };
  // Only Activate and the clicked events of ids 1 to 3 record an action. Middle click, scroll and
  // hover are answered but record nothing. Id 7 is not in the layout, so the call ends in an error
  // and nothing runs.
  const std::vector<Case> cases = {
      {"left click", "/StatusNotifierItem", kItem, "Activate", [] { return g_variant_new("(ii)", 10, 10); }, true,
       {"show"}},
      {"middle click", "/StatusNotifierItem", kItem, "SecondaryActivate",
       [] { return g_variant_new("(ii)", 10, 10); }, true, {}},
      {"wheel", "/StatusNotifierItem", kItem, "Scroll", [] { return g_variant_new("(is)", 1, "vertical"); }, true,
       {}},
      {"Abrir Quenvar", "/MenuBar", kMenu, "Event", [] { return g_variant_new("(isvu)", 1, "clicked", g_variant_new_string(""), 0u); },
       true, {"show"}},
      {"Comprobar ahora", "/MenuBar", kMenu, "Event", [] { return g_variant_new("(isvu)", 2, "clicked", g_variant_new_string(""), 0u); },
       true, {"refresh"}},
      {"Salir", "/MenuBar", kMenu, "Event", [] { return g_variant_new("(isvu)", 3, "clicked", g_variant_new_string(""), 0u); },
       true, {"quit"}},
      {"hovering an item", "/MenuBar", kMenu, "Event", [] { return g_variant_new("(isvu)", 3, "hovered", g_variant_new_string(""), 0u); },
       true, {}},
      {"an item that does not exist", "/MenuBar", kMenu, "Event",
       [] { return g_variant_new("(isvu)", 7, "clicked", g_variant_new_string(""), 0u); }, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared per case so that c.done lists exactly what this one call caused.
    bus.recorder.done.clear();
    EXPECT_EQ(bus.call(c.path, c.interface, c.method, c.parameters()), c.answered);
    EXPECT_EQ(bus.recorder.done, c.done);
  }
}

TEST(TrayTest, UnknownMenuChoicesAreIgnored) {
  Recorder recorder;
  {
    tray::DesktopTray tray(recorder.actions());
    // Only the exact ids open, refresh and quit act. The empty id, a menu label and a different
    // letter case are ignored, and destroying the tray at the end of the scope records nothing
    // more.
    for (const char* id : {"open", "refresh", "quit", "", "Salir", "abrir"}) tray.menu_event(id);
  }
  EXPECT_EQ(recorder.done, (std::vector<std::string>{"show", "refresh", "quit"}));
}

// Silences deprecation warnings for the two tests that drive the older status-icon path through
// deprecated GTK calls.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

TEST(TrayTest, WithoutAWatcherTheOlderTrayStandsInUntilOneAppears) {
  Recorder recorder;
  tray::DesktopTray tray(recorder.actions());
  // No watcher exists in this test, so the fallback must already exist right after construction,
  // without turning the loop.
  ASSERT_NE(tray.fallback(), nullptr);
  EXPECT_TRUE(tray.fallback()->visible());
  tray.update({Light::Rojo, Light::Rojo}, 2);
  EXPECT_EQ(tray.light(), Light::Rojo);
  // The tray also keeps its light and tooltip itself, so both can be read with no bus reader. Two
  // Rojo lights count twice in the attention clause.
  EXPECT_EQ(tray.tooltip(), "Quenvar · Preproducción · 2 proyectos · 2 requiere atención");

  // Only a left button's release shows the window; the right one's opens the menu.
  tray.fallback()->pointer(1, false, GDK_CURRENT_TIME);
  // The second argument marks a release. A press of button 1 alone records nothing.
  EXPECT_TRUE(recorder.done.empty());
  tray.fallback()->pointer(1, true, GDK_CURRENT_TIME);
  tray.fallback()->pointer(3, true, GDK_CURRENT_TIME);
  // The release of button 2 records nothing, so the list still holds the single show from button
  // 1.
  tray.fallback()->pointer(2, true, GDK_CURRENT_TIME);
  EXPECT_EQ(recorder.done, (std::vector<std::string>{"show"}));
  // The menu from button 3's release is mapped asynchronously, so the loop turns until it is
  // mapped, then pops it down.
  EXPECT_TRUE(turn_main_loop_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(tray.fallback()->menu())); }));
  gtk_menu_popdown(tray.fallback()->menu());

  // The menu of the older tray: the same three items.
  recorder.done.clear();
  GList* items = gtk_container_get_children(GTK_CONTAINER(tray.fallback()->menu()));
  std::vector<std::string> labels;
  for (GList* item = items; item != nullptr; item = item->next) {
    labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data)));
    // Activating each item in container order fires its action, so labels and recorded actions
    // line up pair by pair.
    gtk_menu_item_activate(GTK_MENU_ITEM(item->data));
  }
  g_list_free(items);
  EXPECT_EQ(labels, (std::vector<std::string>{"Abrir Quenvar", "Comprobar ahora", "Salir"}));
  EXPECT_EQ(recorder.done, (std::vector<std::string>{"show", "refresh", "quit"}));

  // A panel that starts later takes the icon over; when it goes, the older tray is back.
  {
    // A watcher created after the tray takes the item's registration, and the fallback is hidden.
    // Leaving the scope destroys the watcher, after which the fallback must show again.
    FakeWatcher watcher;
    // item() is non-null even while the fallback shows, since its bus name is what the new watcher
    // must see.
    ASSERT_TRUE(turn_main_loop_until([&] { return watcher.registered(tray.item()->bus_name()); }));
    EXPECT_TRUE(turn_main_loop_until([&] { return !tray.fallback()->visible(); }));
  }
  EXPECT_TRUE(turn_main_loop_until([&] { return tray.fallback()->visible(); }));
}

TEST(TrayTest, AWatcherThatRefusesLeavesTheOlderTrayShowing) {
  // The false argument makes the watcher refuse. The fallback can appear only after that answer
  // arrives, so the test waits for it instead of checking at once.
  FakeWatcher watcher(false);
  Recorder recorder;
  tray::DesktopTray tray(recorder.actions());
  ASSERT_TRUE(turn_main_loop_until([&] { return tray.fallback() != nullptr; }));
  EXPECT_TRUE(tray.fallback()->visible());
}

G_GNUC_END_IGNORE_DEPRECATIONS

TEST(TrayTest, TheProgramsIconOpensRefreshesAndQuitsTheProgram) {
  WindowWorld world;
  int activations = 0;
  // The handler points at the stack variable activations, so it is disconnected before this test
  // returns.
  const gulong handler = g_signal_connect(test_application(), "activate",
                                          G_CALLBACK(+[](GApplication*, gpointer count) { ++*static_cast<int*>(count); }),
                                          &activations);
  auto made = tray::create_desktop_tray(world.app());
  ASSERT_TRUE(made.has_value());
  // The cast confirms the factory made the desktop tray, whose menu_event is driven directly
  // below.
  auto* icon = dynamic_cast<tray::DesktopTray*>(made->get());
  ASSERT_NE(icon, nullptr);

  icon->menu_event("open");
  // "open" activates the application exactly once.
  EXPECT_EQ(activations, 1);

  // A full refresh stamps its start first, even with nobody signed in.
  const auto before = world.app().state().last_refresh.copy();
  icon->menu_event("refresh");
  // The refresh runs asynchronously, so the loop waits until the copied last_refresh moves past
  // the earlier value.
  EXPECT_TRUE(turn_main_loop_until([&] { return world.app().state().last_refresh.copy() > before; }));

  icon->menu_event("quit");
  EXPECT_TRUE(turn_main_loop_until([&] { return !world.quits().empty(); }));
  // "quit" reaches the host's quit callback, which WindowWorld records; exactly one code, 0, must
  // arrive.
  EXPECT_EQ(world.quits(), std::vector<int>{0});
  g_signal_handler_disconnect(test_application(), handler);
}

}  // namespace
}  // namespace quenvar::testing
