// The console command's link in ~/.local/bin: made where nothing is, moved on
// from an installation of ours, never put over anything else.
#include "platform/console_link.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::platform {
namespace {

using quenvar::testing::read_text;
using quenvar::testing::TempDir;
using quenvar::testing::write_text;

// An installation of ours: the console program beside the windowed one.
fs::path make_release(const fs::path& folder) {
  // The two files hold different marker texts, so reading through the link later shows which of
  // them it reaches.
  write_text(folder / "quenvar", "consola");
  write_text(folder / "quenvar-app", "ventana");
  return folder / "quenvar";
}

// Each test gets a fresh temporary folder whose "casa" stands for the home folder; nothing creates
// "casa" or its ~/.local/bin up front.
class ConsoleLinkTest : public ::testing::Test {
 protected:
  fs::path bin() const { return dir_ / "casa" / ".local" / "bin"; }
  fs::path link() const { return bin() / "quenvar"; }
  // directory_iterator throws if bin() does not exist, so this is only called once the link has
  // been placed or prepared.
  std::size_t entries() const {
    return std::distance(fs::directory_iterator(bin()), fs::directory_iterator());
  }

  TempDir dir_;
  // Initialised from dir_, which works only because dir_ is declared first.
  fs::path program_ = make_release(dir_ / "quenvar-1.0.12");
};

TEST_F(ConsoleLinkTest, PlacesTheLinkOnlyWhereNothingOrALinkOfOursIs) {
  // earlier is a second installation of ours, while the other tool's folder holds a quenvar with
  // no quenvar-app beside it, unlike make_release.
  const fs::path earlier = make_release(dir_ / "quenvar-1.0.11");
  write_text(dir_ / "otra-herramienta" / "quenvar", "ajena");
  const auto mkbin = [&] { fs::create_directories(bin()); };
  // placed: the link was made or replaced; already: our link was left as it was; foreign: the call
  // refused and must leave the entry untouched.
  enum class Expect { placed, already, foreign };
  struct Case {
    const char* name;
    std::function<void()> prepare;
    Expect expect;
  } cases[] = {
      {"no ~/.local/bin at all", [] {}, Expect::placed},
      {"an empty ~/.local/bin", [&] { fs::create_directories(bin()); }, Expect::placed},
      {"our link already", [&] { mkbin(); fs::create_symlink(program_, link()); }, Expect::already},
      {"a link to an earlier installation of ours", [&] { mkbin(); fs::create_symlink(earlier, link()); }, Expect::placed},
      {"a broken link to a console program outside any tree of versions",
       [&] { mkbin(); fs::create_symlink(dir_ / "quenvar-1.0.9" / "quenvar", link()); }, Expect::foreign},
      {"a relative link to an installation of ours",
       [&] { mkbin(); fs::create_symlink("../../../quenvar-1.0.11/quenvar", link()); }, Expect::placed},
      {"a file of someone else", [&] { mkbin(); write_text(link(), "mío"); }, Expect::foreign},
      {"a link to another program", [&] { mkbin(); fs::create_symlink("/usr/bin/env", link()); }, Expect::foreign},
      {"a link to another tool's quenvar",
       [&] { mkbin(); fs::create_symlink(dir_ / "otra-herramienta" / "quenvar", link()); }, Expect::foreign},
      {"a dangling link to something else", [&] { mkbin(); fs::create_symlink(dir_ / "nada" / "otra", link()); },
       Expect::foreign},
      {"a folder", [&] { fs::create_directories(link()); }, Expect::foreign},
  };
  // The relative-link case resolves from bin() three levels up to dir_, reaching earlier's console
  // program, so it counts as ours; the broken link to quenvar-1.0.9 has no folder left to show it
  // was ours, so it is foreign.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilding the home from nothing keeps each case from seeing what an earlier case made.
    fs::remove_all(dir_ / "casa");
    // Each case but the first makes ~/.local/bin itself.
    fs::create_directories(dir_ / "casa");
    c.prepare();
    // symlink_status describes a link as a link, not as its target, so the type recorded before
    // can be compared after.
    const auto before_type = fs::symlink_status(link()).type();
    const auto before_target = fs::is_symlink(link()) ? fs::read_symlink(link()) : fs::path();
    const std::string before_text = fs::is_regular_file(link()) ? read_text(link()) : "";

    // program_ is passed as an absolute path, which the replaced link must hold exactly.
    const auto done = place_console_link(program_, bin());
    switch (c.expect) {
      case Expect::placed:
        EXPECT_EQ(done, ConsoleLinkDone::placed);
        break;
      case Expect::already:
        EXPECT_EQ(done, ConsoleLinkDone::already_placed);
        break;
      case Expect::foreign:
        // ASSERT stops the case before error() could be called on a value.
        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(done.error().problem, ConsoleLinkProblem::foreign_file);
        break;
    }
    if (c.expect == Expect::foreign) {
      EXPECT_EQ(fs::symlink_status(link()).type(), before_type);
      if (fs::is_symlink(link())) {
        EXPECT_EQ(fs::read_symlink(link()), before_target);
      }
      // Tests the entry itself, without following a link, before comparing its text.
      if (fs::is_regular_file(fs::symlink_status(link()))) {
        EXPECT_EQ(read_text(link()), before_text);
      }
    } else {
      // Both placed and already end with a link holding program_, and reading through it yields
      // the console program's text.
      EXPECT_EQ(fs::read_symlink(link()), program_);
      EXPECT_EQ(read_text(link()), "consola");
    }
    // Nothing staged is left behind.
    EXPECT_EQ(entries(), 1u);
  }
}

// The installation the updater keeps: versions side by side under one folder
// with a `current` link. A broken link to a version of that tree since
// removed is moved on; a broken link to anything else is someone else's.
TEST(ConsoleLinkTreeTest, ABrokenLinkIsOursOnlyInsideThisInstallationsVersions) {
  TempDir dir;
  // Version folders sit side by side under lib/quenvar, with `current` holding the relative name
  // "1.0.12".
  const fs::path versions = dir / "lib" / "quenvar";
  const fs::path program = make_release(versions / "1.0.12");
  fs::create_symlink("1.0.12", versions / "current");
  const fs::path bin = dir / "casa" / ".local" / "bin";
  const fs::path link = bin / "quenvar";
  struct Case {
    const char* name;
    fs::path target;
    bool ours;
  } cases[] = {
      {"a version of this tree since removed", versions / "1.0.9" / "quenvar", true},
      {"the same, written relative", "../../../lib/quenvar/1.0.9/quenvar", true},
      {"a program of another tree", dir / "lib" / "otra" / "1.0.9" / "quenvar", false},
      {"another tool's program, gone", dir / "otra-herramienta" / "quenvar", false},
      {"deeper inside this tree", versions / "1.0.9" / "bin" / "quenvar", false},
  };
  // Each case starts with a bin folder holding nothing but the link under test.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    fs::create_directories(bin);
    fs::create_symlink(c.target, link);
    const auto done = place_console_link(program, bin);
    if (c.ours) {
      EXPECT_EQ(done, ConsoleLinkDone::placed);
      EXPECT_EQ(fs::read_symlink(link), program);
    } else {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().problem, ConsoleLinkProblem::foreign_file);
      // A refused link keeps its old target.
      EXPECT_EQ(fs::read_symlink(link), c.target);
    }
  }
  // Without the tree's `current` link, the folder is no tree of ours.
  fs::remove(versions / "current");
  fs::remove_all(bin);
  fs::create_directories(bin);
  // This is the same target the first case accepted; without `current` it must now be refused.
  fs::create_symlink(versions / "1.0.9" / "quenvar", link);
  EXPECT_FALSE(place_console_link(program, bin).has_value());
  EXPECT_EQ(fs::read_symlink(link), versions / "1.0.9" / "quenvar");
}

TEST_F(ConsoleLinkTest, WithoutTheConsoleProgramNothingIsMade) {
  // A missing absolute path, a bare relative name and the installation folder itself, which is not
  // a file, must all be reported as program_missing.
  for (const fs::path& missing : {dir_ / "no-esta" / "quenvar", fs::path("quenvar"), dir_ / "quenvar-1.0.12"}) {
    SCOPED_TRACE(missing.string());
    const auto done = place_console_link(missing, bin());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().problem, ConsoleLinkProblem::program_missing);
    // "casa" does not exist before the call, so its absence shows the check comes before any
    // folder is made.
    EXPECT_FALSE(fs::exists(dir_ / "casa"));
  }
}

TEST_F(ConsoleLinkTest, AFolderThatCannotBeWrittenIsASystemError) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      // The kernel's own folders take no new entries, not even from root.
      {"~/.local/bin is a folder nobody can write", [&] {
         // The parent is made so that bin() itself can be created as a link to /proc.
         fs::create_directories(bin().parent_path());
         fs::create_directory_symlink("/proc", bin());
       }},
      {"~/.local is a file", [&] { write_text(bin().parent_path(), "no es una carpeta"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins with no home, and prepare builds only what the case needs.
    fs::remove_all(dir_ / "casa");
    c.prepare();
    const auto done = place_console_link(program_, bin());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().problem, ConsoleLinkProblem::system_error);
    // A system error must carry a non-empty detail text.
    EXPECT_FALSE(done.error().detail.empty());
  }
}

TEST_F(ConsoleLinkTest, AFolderWithoutWritePermissionIsASystemError) {
  // Permission bits do not stop root, so the failure cannot be provoked that way.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes to any folder";
  fs::create_directories(bin());
  // With read and execute only, entries can be listed but none can be added.
  fs::permissions(bin(), fs::perms::owner_read | fs::perms::owner_exec);
  const auto done = place_console_link(program_, bin());
  // Permissions are restored before the assertions, since a failing ASSERT returns early and would
  // leave a folder that cannot be cleaned up.
  fs::permissions(bin(), fs::perms::owner_all);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().problem, ConsoleLinkProblem::system_error);
  // symlink_status means even a dangling link would count, so nothing at all may be left.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link())));
}

TEST(ConsoleLinkPlacesTest, TheBinFolderFollowsHome) {
  quenvar::testing::EnvGuard env;
  env.set("HOME", "/home/ana");
  // An absolute HOME gives HOME/.local/bin; a relative or unset HOME gives an empty path.
  EXPECT_EQ(user_bin_folder(), fs::path("/home/ana/.local/bin"));
  env.set("HOME", "relativa");
  EXPECT_EQ(user_bin_folder(), fs::path());
  env.set("HOME", std::nullopt);
  EXPECT_EQ(user_bin_folder(), fs::path());
}

// PATH entries match after normalising, so a trailing slash or a "." component still matches; a
// parent folder does not, and an empty or unset PATH never matches.
TEST(ConsoleLinkPlacesTest, TellsWhetherAFolderIsOnThePath) {
  quenvar::testing::EnvGuard env;
  struct Case {
    std::optional<std::string> path;
    bool on;
  } cases[] = {
      {"/usr/bin:/home/ana/.local/bin", true},
      {"/home/ana/.local/bin/:/usr/bin", true},
      {"/home/ana/.local/./bin", true},
      {"/usr/bin:/home/ana/.local", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.value_or("(sin PATH)"));
    // Passing nullopt unsets PATH instead of setting it empty.
    env.set("PATH", c.path);
    EXPECT_EQ(folder_on_path("/home/ana/.local/bin"), c.on);
  }
}

}  // namespace
}  // namespace quenvar::platform
