// The real host of the windowed program: the window only hides when closed,
// notifications reach the desktop's daemon as plain text, the folder dialog
// answers the waiting pool thread, folders open with the desktop's default
// handler, and quitting reaches the shell on the main thread.
#include <sys/stat.h>

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/main_thread.hpp"
#include "app/page_files.hpp"
#include "app/window_icon.hpp"
#include "gtk_test_loop.hpp"
#include "support/files.hpp"
#include "window_world.hpp"

namespace quenvar::testing {
namespace {

using nlohmann::json;

bool visible(app::MainWindow& window) { return gtk_widget_get_visible(GTK_WIDGET(window.window())) != FALSE; }

TEST(GtkHostTest, ClosingTheWindowOnlyHidesItAndShowBringsItBack) {
  WindowWorld world;
  ASSERT_TRUE(visible(world.window()));
  gtk_window_close(world.window().window());
  ASSERT_TRUE(turn_main_loop_until([&] { return !visible(world.window()); }));
  // Still the same window with the same page: hidden, not destroyed.
  EXPECT_EQ(world.page("return document.body.dataset.ready;"), "yes");
  world.window().show();
  EXPECT_TRUE(turn_main_loop_until([&] { return visible(world.window()); }));
}

// The notifications dunst shows, newest first, as {summary, body}.
json dunst_history() {
  const auto result = shell("dunstctl history");
  if (result.code != 0) return json::array();
  const auto parsed = json::parse(result.out, nullptr, false);
  json out = json::array();
  if (parsed.is_discarded()) return out;
  for (const auto& entry : parsed["data"][0]) {
    out.push_back({{"summary", entry["summary"]["data"]}, {"body", entry["body"]["data"]},
                   {"app", entry["appname"]["data"]}});
  }
  return out;
}

TEST(GtkHostTest, NotificationsReachTheDaemonAsPlainText) {
  WindowWorld world;
  std::thread([&] { world.host().notify("Informe & <b>anual</b>", "Hay novedades en <i>main</i> & más"); }).join();
  // dunst keeps a notification in its history once it is closed.
  ASSERT_TRUE(turn_main_loop_until([&] {
    shell("dunstctl close-all");
    return !dunst_history().empty();
  }));
  const json shown = dunst_history()[0];
  EXPECT_EQ(shown["app"], "Quenvar");
  // The summary is plain text by the notification protocol; the body is escaped
  // because dunst reads it as markup.
  EXPECT_EQ(shown["summary"], "Informe & <b>anual</b>");
  EXPECT_EQ(shown["body"], "Hay novedades en &lt;i&gt;main&lt;/i&gt; &amp; más");
}

// The visible window titled exactly `title`, as xdotool names it ("" when none).
std::string window_titled(const std::string& title) {
  const auto found = shell("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
  std::string id = found.out;
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

TEST(GtkHostTest, TheFolderDialogAnswersThePoolThreadThatWaits) {
  WindowWorld world;
  const std::string title = "Elige la carpeta de prueba";
  struct Case {
    const char* keys;  // what the user presses in the dialog
    bool chosen;
  } cases[] = {{"alt+s", true}, {"Escape", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    auto answer = std::async(std::launch::async, [&] { return world.host().pick_folder(title); });
    std::string id;
    ASSERT_TRUE(turn_main_loop_until([&] { return !(id = window_titled(title)).empty(); }));
    shell("xdotool windowfocus --sync " + id + " key " + c.keys);
    ASSERT_TRUE(turn_main_loop_until(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const auto folder = answer.get();
    if (c.chosen) {
      // The dialog opens at the home folder; choosing at once takes it.
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(std::filesystem::path(*folder), std::filesystem::path(g_get_home_dir()));
    } else {
      EXPECT_FALSE(folder.has_value());
    }
    ASSERT_TRUE(turn_main_loop_until([&] { return window_titled(title).empty(); }));
  }
}

TEST(GtkHostTest, AnEndingProgramAnswersFolderDialogsAsCancelled) {
  WindowWorld world;
  auto answer = std::async(std::launch::async, [&] { return world.host().pick_folder("Dialogo que se cierra"); });
  ASSERT_TRUE(turn_main_loop_until([&] { return !window_titled("Dialogo que se cierra").empty(); }));
  world.host().close_dialogs();
  ASSERT_TRUE(
      turn_main_loop_until([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_FALSE(answer.get().has_value());
  EXPECT_FALSE(world.host().pick_folder("Otro").has_value());
}

TEST(GtkHostTest, FoldersOpenWithTheDesktopsDefaultHandler) {
  WindowWorld world;
  // A stand-in file manager: a desktop entry, the default for folders, whose
  // program writes the path it was given.
  const std::filesystem::path data = g_get_user_data_dir();
  const std::filesystem::path config = g_get_user_config_dir();
  const std::filesystem::path opened = world.home() / "abierto.txt";
  const std::filesystem::path opener = world.home() / "abrir.sh";
  write_text(opener, "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".tmp'\nmv '" + opened.string() +
                         ".tmp' '" + opened.string() + "'\n");
  ::chmod(opener.c_str(), 0755);
  write_text(data / "applications" / "gestor-prueba.desktop",
             "[Desktop Entry]\nType=Application\nName=Gestor de prueba\nExec=" + opener.string() +
                 " %f\nMimeType=inode/directory;\n");
  write_text(config / "mimeapps.list", "[Default Applications]\ninode/directory=gestor-prueba.desktop\n");
  const std::filesystem::path folder = world.home() / "Mis documentos" / "año 2024";
  std::filesystem::create_directories(folder);

  // Asked from a pool thread, as the commands do; the main loop must turn meanwhile.
  auto opening = std::async(std::launch::async, [&] { return world.host().open_folder(folder); });
  ASSERT_TRUE(
      turn_main_loop_until([&] { return opening.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const auto result = opening.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  ASSERT_TRUE(turn_main_loop_until([&] { return std::filesystem::exists(opened); }));
  EXPECT_EQ(read_text(opened), folder.string());

  // A path the system cannot turn into an address: its own text comes back.
  const auto relative = world.host().open_folder("carpeta/relativa");
  ASSERT_FALSE(relative.has_value());
  EXPECT_FALSE(relative.error().empty());
}

TEST(GtkHostTest, QuittingReachesTheShellOnTheMainThread) {
  WindowWorld world;
  std::thread([&] { world.host().quit(3); }).join();
  ASSERT_TRUE(turn_main_loop_until([&] { return !world.quits().empty(); }));
  EXPECT_EQ(world.quits(), std::vector<int>{3});
}

TEST(GtkHostTest, WindowsTakeTheProductsMarkAsTheirIcon) {
  app::set_default_window_icon();
  GList* icons = gtk_window_get_default_icon_list();
  if (app::find_page_file("/logo.svg") == nullptr) {
    EXPECT_EQ(icons, nullptr) << "no mark among the page files: no icon";
  } else {
    ASSERT_NE(icons, nullptr);
    auto* icon = GDK_PIXBUF(icons->data);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 128);
    EXPECT_EQ(gdk_pixbuf_get_height(icon), 128);
  }
  g_list_free(icons);
}

}  // namespace
}  // namespace quenvar::testing
