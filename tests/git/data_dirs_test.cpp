/*
 * Tests how per-user data folders and per-project history folders are chosen, and when a folder
 * counts as a repository. data_dir falls back from the named variable to an absolute XDG folder
 * and then to HOME, and history_root sits under the folder that LOCALAPPDATA resolves to.
 * history_dir_for names each project folder by its last path component plus eight hex digits of a
 * hash, recomputed here by a reference FNV-1a. An existing history folder makes a folder a
 * repository and moves where MERGE_HEAD is looked for, and create_private_dirs is checked for
 * owner-only modes and for its error text.
 */
#include "git/data_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/env_guard.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::EnvGuard;
using quenvar::testing::IsolatedHome;
using quenvar::testing::TempDir;

// Reference 64-bit FNV-1a, from which the name keeps the low 32 bits.
std::uint32_t fnv1a64_low32(std::string_view bytes) {
  // Starts at the FNV offset basis; each byte is XORed in and then multiplied by the FNV prime,
  // with wrap-around modulo 2^64.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  // Truncation keeps only the low 32 bits, which is why the folder name carries exactly eight hex
  // digits.
  return static_cast<std::uint32_t>(h);
}

// Order checked: the named variable if set and non-empty, then XDG_CONFIG_HOME for APPDATA or
// XDG_DATA_HOME for LOCALAPPDATA if absolute, then HOME/.config or HOME/.local/share.
TEST(DataDir, FollowsTheVariableThenTheXdgFoldersThenHome) {
  IsolatedHome home;
  EnvGuard env;
  EXPECT_EQ(*data_dir("APPDATA"), home.appdata() / "Brisolde" / "Quenvar");
  EXPECT_EQ(*data_dir("LOCALAPPDATA"), home.localappdata() / "Brisolde" / "Quenvar");

  // nullopt removes the variable; the empty string on the next line is treated the same way.
  env.set("APPDATA", std::nullopt);
  env.set("LOCALAPPDATA", "");  // empty counts as unset
  env.set("XDG_CONFIG_HOME", "/xdg/config");
  env.set("XDG_DATA_HOME", "/xdg/data");
  EXPECT_EQ(*data_dir("APPDATA"), std::filesystem::path("/xdg/config/Brisolde/Quenvar"));
  EXPECT_EQ(*history_root(), std::filesystem::path("/xdg/data/Brisolde/Quenvar/historial"));

  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_DATA_HOME", "relative/data");  // not absolute: ignored, as XDG asks
  env.set("HOME", "/home/ana");
  // XDG_CONFIG_HOME is unset and the relative XDG_DATA_HOME is skipped, so both lookups fall
  // through to HOME.
  EXPECT_EQ(*data_dir("APPDATA"), std::filesystem::path("/home/ana/.config/Brisolde/Quenvar"));
  EXPECT_EQ(*data_dir("LOCALAPPDATA"), std::filesystem::path("/home/ana/.local/share/Brisolde/Quenvar"));
}

// Trailing slashes are stripped before both naming and hashing; "/" has no last component, so it
// gets the name "proyecto" but is still hashed as "/".
TEST(HistoryDir, NameAndHashOfAPath) {
  IsolatedHome home;
  const auto root = *history_root();
  struct Case {
    std::string path;
    std::string name;
    std::string hashed;  // the text whose hash the folder carries
  };
  const Case cases[] = {
      {"/home/ana/Informe", "Informe", "/home/ana/Informe"},
      {"/home/ana/Informe/", "Informe", "/home/ana/Informe"},
      {"/home/ana/Informe///", "Informe", "/home/ana/Informe"},
      {"/", "proyecto", "/"},
      {"/home/ana/Año 2026", "Año 2026", "/home/ana/Año 2026"},
  };
  for (const auto& c : cases) {
    auto dir = history_dir_for(c.path);
    ASSERT_TRUE(dir) << c.path;
    EXPECT_EQ(dir->parent_path(), root) << c.path;
    char hex[9];
    // "%08x" zero-pads to eight digits, so a hash of 0xab12cd becomes "00ab12cd"; nine bytes leave
    // room for the terminating NUL.
    std::snprintf(hex, sizeof hex, "%08x", fnv1a64_low32(c.hashed));
    EXPECT_EQ(dir->filename().string(), c.name + "-" + hex) << c.path;
  }
}

// The hash covers the exact bytes, so "Docs" and "docs" give different suffixes while both folders
// share the name "Informe".
TEST(HistoryDir, PathsThatDifferOnlyInCaseAreTwoProjects) {
  IsolatedHome home;
  auto upper = history_dir_for("/home/ana/Docs/Informe");
  auto lower = history_dir_for("/home/ana/docs/Informe");
  ASSERT_TRUE(upper && lower);
  EXPECT_NE(*upper, *lower);
  EXPECT_EQ(upper->filename().string().substr(0, 8), "Informe-");
}

// With no bytes the loop never runs, so the result is the low half of the offset basis.
TEST(HistoryDir, EmptyTextHashesToTheOffsetBasis) { EXPECT_EQ(path_hash(""), 0x84222325u); }

// The member initializer only computes the project path; SetUp creates the folder before each
// test.
class RepositoryFolders : public ::testing::Test {
 protected:
  IsolatedHome home;
  TempDir work;
  std::filesystem::path project = work / "Informe";
  void SetUp() override { std::filesystem::create_directories(project); }
};

TEST_F(RepositoryFolders, AFolderWithNothingIsNoRepository) {
  EXPECT_FALSE(is_repository(project));
  // Even with no .git present, merge_head_path falls back to project/.git/MERGE_HEAD.
  EXPECT_EQ(merge_head_path(project), project / ".git" / "MERGE_HEAD");
  EXPECT_FALSE(is_repository(work / "missing"));
}

TEST_F(RepositoryFolders, AGitFolderOrFileMakesARepository) {
  std::filesystem::create_directories(project / ".git");
  EXPECT_TRUE(is_repository(project));
  std::filesystem::remove(project / ".git");
  // A .git file holding a gitdir line also counts, yet merge_head_path still answers
  // .git/MERGE_HEAD inside the project.
  std::ofstream(project / ".git") << "gitdir: /elsewhere\n";
  EXPECT_TRUE(is_repository(project));
  EXPECT_EQ(merge_head_path(project), project / ".git" / "MERGE_HEAD");
}

// Once the history folder exists it takes over: MERGE_HEAD is looked for there, and the folder
// stays a repository after .git is removed.
TEST_F(RepositoryFolders, AnExistingHistoryFolderWins) {
  std::filesystem::create_directories(project / ".git");
  auto history = *history_dir_for(project);
  std::filesystem::create_directories(history);
  EXPECT_TRUE(is_repository(project));
  EXPECT_EQ(merge_head_path(project), history / "MERGE_HEAD");
  std::filesystem::remove_all(project / ".git");
  EXPECT_TRUE(is_repository(project));
}

TEST(CreatePrivateDirs, NewFoldersAreOwnerOnly) {
  TempDir dir;
  auto deep = dir / "a" / "b" / "c";
  ASSERT_TRUE(create_private_dirs(deep));
  // Each intermediate level is checked, not only the leaf, and 0777 masks off the file-type bits
  // before comparing.
  for (auto p : {dir / "a", dir / "a" / "b", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  std::ofstream(dir / "file") << "x";
  // A regular file in the middle of the path makes creation fail, and the error carries the
  // readable message.
  auto blocked = create_private_dirs(dir / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("No se pudo crear la carpeta"), std::string::npos);
}

}  // namespace
}  // namespace quenvar::git
