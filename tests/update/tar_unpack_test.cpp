#include "update/tar_unpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/env_guard.hpp"
#include "support/files.hpp"
#include "update_world.hpp"

namespace quenvar::update {
namespace {

using testing::make_tar;
using testing::TarEntry;
namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(TarUnpackTest, UnpacksFilesFoldersAndInnerLinks) {
  quenvar::testing::TempDir dir;
  const fs::path target = dir / "v";
  fs::create_directory(target);
  const auto archive = make_tar({
      {.name = "./", .type = '5', .mode = 0755},
      {.name = "./quenvar-app", .data = "#!/bin/sh\n", .mode = 04755},
      {.name = "doc/", .type = '5', .mode = 0700},
      {.name = "doc/léeme.txt", .data = "hola", .mode = 0600},
      {.name = "bin/x/y.txt", .data = "profundo"},
      {.name = "doc/enlace", .type = '2', .link = "../bin/x/y.txt"},
      {.name = "././@LongLink", .type = 'L', .data = "doc/" + std::string(150, 'n') + ".txt"},
      {.name = "recortado", .data = "largo"},
  });
  const auto result = unpack_tar(archive, target);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(quenvar::testing::read_text(target / "quenvar-app"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(target / "quenvar-app"), 0755u);  // set-id bit dropped
  EXPECT_EQ(mode_of(target / "doc/léeme.txt"), 0644u);
  EXPECT_EQ(quenvar::testing::read_text(target / "doc/enlace"), "profundo");
  EXPECT_EQ(quenvar::testing::read_text(target / ("doc/" + std::string(150, 'n') + ".txt")), "largo");
}

TEST(TarUnpackTest, RefusesWhatWouldReachOutsideTheFolder) {
  std::string damaged = make_tar({{.name = "a", .data = "x"}});
  damaged[10] ^= 0x01;
  const std::string truncated = make_tar({{.name = "a", .data = std::string(2000, 'x')}}).substr(0, 1024);
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string raw;  // used instead of entries when set
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"absolute name", {{.name = "/tmp/fuera"}}, "", "una ruta absoluta"},
      {"parent folder", {{.name = "../fuera"}}, "", "sale de la carpeta"},
      {"parent inside the name", {{.name = "a/../../fuera"}}, "", "sale de la carpeta"},
      {"long name with parent",
       {{.name = "././@LongLink", .type = 'L', .data = "../fuera"}, {.name = "x"}},
       "",
       "sale de la carpeta"},
      {"pax path with parent",
       {{.name = "pax", .type = 'x', .data = "19 path=../fuera.x\n"}, {.name = "x"}},
       "",
       "sale de la carpeta"},
      {"absolute link", {{.name = "l", .type = '2', .link = "/etc/passwd"}}, "", "enlace a una ruta absoluta"},
      {"link leaving the folder", {{.name = "l", .type = '2', .link = "../../fuera"}}, "", "enlace que sale"},
      {"links that leave together",
       {{.name = "a/", .type = '5'},
        {.name = "a/b", .type = '2', .link = ".."},
        {.name = "c", .type = '2', .link = "a/b/.."}},
       "",
       "enlace que sale"},
      {"a file through a link",
       {{.name = "l", .type = '2', .link = "."}, {.name = "l/x", .data = "x"}},
       "",
       "no es una carpeta"},
      {"hard link", {{.name = "h", .type = '1', .link = "a"}}, "", "enlace duro"},
      {"device", {{.name = "d", .type = '3'}}, "", "tipo no admitido"},
      {"same name twice", {{.name = "a", .data = "1"}, {.name = "a", .data = "2"}}, "", "no se pudo escribir a"},
      {"damaged header", {}, damaged, "dañado"},
      {"cut short", {}, truncated, "dañado"},
  };
  for (const auto& c : cases) {
    quenvar::testing::TempDir dir;
    const fs::path target = dir / "v";
    fs::create_directory(target);
    const auto result = unpack_tar(c.raw.empty() ? make_tar(c.entries) : c.raw, target);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.what << ": " << result.error();
    // Nothing was written beside the folder.
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"v"}) << c.what;
  }
}

}  // namespace
}  // namespace quenvar::update
