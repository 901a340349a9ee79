// The windowed program's place in the user's folders: the launcher entry,
// its icon and the console command, each placed again only when out of date
// and never over a file that is not the program's own.
#include "platform/user_install.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/console_link.hpp"
#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::platform {
namespace {

using quenvar::testing::EnvGuard;
using quenvar::testing::read_text;
using quenvar::testing::TempDir;
using quenvar::testing::write_text;

std::size_t entries(const fs::path& folder) {
  return std::distance(fs::directory_iterator(folder), fs::directory_iterator());
}

// Each case pairs a program path with the Exec value desktop_exec_value must give, or nullopt when
// the path is refused. An accepted path is wrapped in double quotes, and escaping happens in two
// layers. First, a double quote, dollar sign, backtick or backslash gets a backslash. Then every
// backslash is doubled again. So "$" becomes "\$" and then "\\$", and one backslash ends as four.
// A percent sign is doubled. A single quote, a semicolon, spaces and non-ASCII letters pass
// through unchanged.
TEST(DesktopExecTest, QuotesThePathAsTheLauncherFormatAsks) {
  // An empty exec marks a path that must be refused. The refused paths are a relative name, paths
  // holding a line break or a tab, and the last three byte sequences.
  struct Case {
    std::string path;
    std::optional<std::string> exec;
  } cases[] = {
      {"/opt/quenvar/quenvar-app", R"("/opt/quenvar/quenvar-app")"},
      {"/home/ana/Mis programas/quenvar-app", R"("/home/ana/Mis programas/quenvar-app")"},
      {"/home/ana/año/quenvar-app", R"("/home/ana/año/quenvar-app")"},
      {"/a/\"b\"/quenvar-app", R"("/a/\\"b\\"/quenvar-app")"},
      {"/a/$HOME/`x`/quenvar-app", R"("/a/\\$HOME/\\`x\\`/quenvar-app")"},
      {"/a/b\\c/quenvar-app", R"("/a/b\\\\c/quenvar-app")"},
      {"/a/100%/%f/quenvar-app", R"("/a/100%%/%%f/quenvar-app")"},
      {"/a/it's;rm -rf ~/quenvar-app", R"("/a/it's;rm -rf ~/quenvar-app")"},
      {"quenvar-app", std::nullopt},
      {"/a/line\nbreak/quenvar-app", std::nullopt},
      {"/a/tab\t/quenvar-app", std::nullopt},
      {"/a/\xff\xfe/quenvar-app", std::nullopt},
      {"/a/\xc3/quenvar-app", std::nullopt},
      {"/a/\xc2\x85/quenvar-app", std::nullopt},
  };
  for (const auto& c : cases) {
    // Labels any failure with the input path, so the failing case is known.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktop_exec_value(c.path), c.exec);
  }
}

// Pins the whole launcher entry text. The Icon value and StartupWMClass share the one program
// identifier, and the mark line comes last.
TEST(DesktopEntryTest, StartsTheProgramWithTheProductsIconAndMark) {
  const auto entry = desktop_entry_text("/opt/quenvar/quenvar-app");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quenvar\n"
            "Comment=Sube, descarga y publica tus proyectos sin usar git\n"
            "Exec=\"/opt/quenvar/quenvar-app\"\n"
            "Icon=es.brisolde.quenvar\n"
            "Terminal=false\n"
            "StartupNotify=true\n"
            "StartupWMClass=es.brisolde.quenvar\n"
            "Categories=Office;\n"
            "X-Quenvar-Managed=true\n");
  // A relative program path gives no entry at all, the same rule desktop_exec_value follows.
  EXPECT_FALSE(desktop_entry_text("relativa/quenvar-app"));
}

// XDG_DATA_HOME is used only when it is set, non-empty and absolute. Otherwise the folder falls
// back to HOME plus ".local/share". With HOME unset or relative, the result is an empty path.
TEST(UserDataHomeTest, FollowsXdgDataHomeThenHome) {
  EnvGuard env;
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    fs::path expected;
  } cases[] = {
      {"/datos", "/home/ana", "/datos"},
      {"relativa", "/home/ana", "/home/ana/.local/share"},
      {std::nullopt, "/home/ana", "/home/ana/.local/share"},
      {"", "/home/ana", "/home/ana/.local/share"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "relativa", ""},
  };
  for (const auto& c : cases) {
    // Unset variables show as placeholder words in the trace label, so every case has a readable
    // name.
    SCOPED_TRACE(c.xdg.value_or("(sin XDG)") + " " + c.home.value_or("(sin HOME)"));
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    EXPECT_EQ(user_data_home(), c.expected);
  }
}

// Every case starts from a removed folder, then prepare builds the state found on disk. "written"
// means the content now matches and the mode is 0644. "unchanged" means identical content was left
// alone. "refused" means nullopt, with the file's type and content as before. An older entry whose
// mark is its last line, even without a final newline, counts as the program's own. The mark
// written inside another line does not count.
TEST(PlaceOwnFileTest, WritesOnlyWhatIsMissingOrItsOwnAndOutOfDate) {
  TempDir dir;
  const fs::path file = dir / "carpeta" / "es.brisolde.quenvar.desktop";
  const std::string ours = "[Desktop Entry]\nX-Quenvar-Managed=true\n";
  enum class Expect { written, unchanged, refused };
  struct Case {
    const char* name;
    // Runs after the folder is removed, so each case sees only what it creates.
    std::function<void()> prepare;
    Expect expect;
  } cases[] = {
      {"nothing there, folder missing", [] {}, Expect::written},
      {"the same content", [&] { write_text(file, ours); }, Expect::unchanged},
      {"an older entry of ours", [&] { write_text(file, "[Desktop Entry]\nExec=viejo\nX-Quenvar-Managed=true"); },
       Expect::written},
      {"an entry made by the user", [&] { write_text(file, "[Desktop Entry]\nExec=mío\n"); }, Expect::refused},
      {"the mark inside another line", [&] { write_text(file, "Comment=X-Quenvar-Managed=true\n"); }, Expect::refused},
      {"a link", [&] {
         // The link points at a foreign file, so the refusal must keep both the link and its
         // target as they were.
         write_text(dir / "otro.desktop", "ajeno");
         fs::create_directories(file.parent_path());
         fs::create_symlink(dir / "otro.desktop", file);
       }, Expect::refused},
      {"a folder", [&] { fs::create_directories(file); }, Expect::refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the whole parent also covers the first case, where place_own_file has to create the
    // folder itself.
    fs::remove_all(file.parent_path());
    c.prepare();
    // symlink_status does not follow a link, so a link is recorded as a link. Content is read only
    // from a regular file and is otherwise left empty.
    const auto type = fs::symlink_status(file).type();
    const std::string before = fs::is_regular_file(fs::symlink_status(file)) ? read_text(file) : "";

    // kDesktopEntryMark is what makes an existing file count as the program's own.
    const auto done = place_own_file(file, ours, kDesktopEntryMark);
    switch (c.expect) {
      case Expect::written:
        EXPECT_EQ(done, FileDone::written);
        EXPECT_EQ(read_text(file), ours);
        // Masking with perms::all drops any special bits, leaving owner read and write plus read
        // for group and others.
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        break;
      case Expect::unchanged:
        EXPECT_EQ(done, FileDone::unchanged);
        break;
      case Expect::refused:
        EXPECT_FALSE(done.has_value());
        EXPECT_EQ(fs::symlink_status(file).type(), type);
        if (fs::is_regular_file(fs::symlink_status(file))) {
          EXPECT_EQ(read_text(file), before);
        }
        break;
    }
    // Nothing staged is left behind.
    EXPECT_EQ(entries(file.parent_path()), 1u);
  }
  // A file whose name is the program's own needs no mark.
  fs::remove_all(file);
  write_text(file, "cualquier cosa");
  // With an empty mark no ownership check is made, so any regular file at that name is replaced
  // and the result is written.
  EXPECT_EQ(place_own_file(file, "<svg/>", {}), FileDone::written);
  EXPECT_EQ(read_text(file), "<svg/>");
}

class InstallForUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_text(release_ / "quenvar-app", "ventana");
    write_text(release_ / "quenvar", "consola");
  }
  UserInstall request(fs::path program) const {
    return UserInstall{.program = std::move(program), .icon_svg = "<svg>marca</svg>", .bin = bin_,
                       .data_home = data_};
  }
  fs::path entry() const { return data_ / "applications" / "es.brisolde.quenvar.desktop"; }
  fs::path icon() const { return data_ / "icons" / "hicolor" / "scalable" / "apps" / "es.brisolde.quenvar.svg"; }

  // dir_ is declared first because members are initialised in declaration order, and the paths
  // below are built from it.
  TempDir dir_;
  // The space in the folder name checks that the Exec quoting survives a real install.
  fs::path release_ = dir_ / "Programas de Ana" / "quenvar-1.0.12";
  fs::path bin_ = dir_ / "casa" / ".local" / "bin";
  fs::path data_ = dir_ / "casa" / ".local" / "share";
};

TEST_F(InstallForUserTest, PlacesTheCommandTheEntryAndTheIconOnceEach) {
  install_for_user(request(release_ / "quenvar-app"));
  // The console command is a symbolic link to the console program beside the windowed one, not a
  // copy.
  EXPECT_EQ(fs::read_symlink(bin_ / "quenvar"), release_ / "quenvar");
  EXPECT_EQ(read_text(entry()), *desktop_entry_text(release_ / "quenvar-app"));
  EXPECT_NE(read_text(entry()).find("Exec=\"" + (release_ / "quenvar-app").string() + "\"\n"), std::string::npos);
  EXPECT_EQ(read_text(icon()), "<svg>marca</svg>");

  // Again at the next start: nothing changes, nothing is left over.
  const auto written = fs::last_write_time(entry());
  install_for_user(request(release_ / "quenvar-app"));
  EXPECT_EQ(fs::last_write_time(entry()), written);
  // One entry in each folder means no staged temporary file was left next to the placed one.
  EXPECT_EQ(entries(entry().parent_path()), 1u);
  EXPECT_EQ(entries(icon().parent_path()), 1u);
  EXPECT_EQ(entries(bin_), 1u);

  // A newer installation moves all of it on.
  const fs::path newer = dir_ / "quenvar-1.0.13";
  write_text(newer / "quenvar-app", "ventana nueva");
  write_text(newer / "quenvar", "consola nueva");
  install_for_user(request(newer / "quenvar-app"));
  EXPECT_EQ(fs::read_symlink(bin_ / "quenvar"), newer / "quenvar");
  EXPECT_EQ(read_text(entry()), *desktop_entry_text(newer / "quenvar-app"));
}

TEST_F(InstallForUserTest, EachPieceIsPlacedOnItsOwn) {
  // No console program beside: the entry and the icon all the same.
  fs::remove(release_ / "quenvar");
  install_for_user(request(release_ / "quenvar-app"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(bin_ / "quenvar")));
  EXPECT_TRUE(fs::exists(entry()));
  EXPECT_TRUE(fs::exists(icon()));

  // An entry of the user's own stays; the icon and the command still come.
  fs::remove_all(dir_ / "casa");
  write_text(release_ / "quenvar", "consola");
  // This entry has no mark line, so it belongs to the user and must survive the install.
  write_text(entry(), "[Desktop Entry]\nExec=mi-quenvar\n");
  install_for_user(request(release_ / "quenvar-app"));
  EXPECT_EQ(read_text(entry()), "[Desktop Entry]\nExec=mi-quenvar\n");
  EXPECT_TRUE(fs::exists(icon()));
  EXPECT_TRUE(fs::is_symlink(bin_ / "quenvar"));
}

TEST_F(InstallForUserTest, OnlyTheWindowedProgramPlacesItself) {
  write_text(release_ / "test_app", "pruebas");
  for (const fs::path& program : {release_ / "test_app", fs::path("quenvar-app"), fs::path()}) {
    SCOPED_TRACE(program.string());
    install_for_user(request(program));
    EXPECT_FALSE(fs::exists(dir_ / "casa"));
  }
}

// The running test executable is not the windowed program, so neither HOME nor XDG_DATA_HOME gets
// any folder created under it.
TEST_F(InstallForUserTest, TheRunningProgramUsesHomeAndTheDataFolder) {
  EnvGuard env;
  env.set("HOME", (dir_ / "casa").string());
  env.set("XDG_DATA_HOME", (dir_ / "datos").string());
  // The test program is not the windowed program: nothing is placed.
  install_running_program_for_user("<svg/>");
  EXPECT_FALSE(fs::exists(dir_ / "casa"));
  EXPECT_FALSE(fs::exists(dir_ / "datos"));
}

}  // namespace
}  // namespace quenvar::platform
