/*
 * Tests unpack_tar against archives built header by header with make_tar. One archive mixes
 * folders, a set-id file, nested paths without folder entries, an inner symlink and a GNU long
 * name; all must land inside the target folder. A table of archives that would write outside the
 * folder, through links, over a duplicate name, or from damaged data must each fail with a known
 * reason. Each failure must leave nothing beside the target. Pax extended headers are read when
 * exact and refused as a whole when any record is malformed.
 */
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

// lstat reads the entry itself, not what a link points to. Masking with 07777 keeps the
// permission, set-id and sticky bits. If lstat fails, the zeroed struct yields 0.
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(TarUnpackTest, UnpacksFilesFoldersAndInnerLinks) {
  quenvar::testing::TempDir dir;
  const fs::path target = dir / "v";
  fs::create_directory(target);
  // The '.' and './' prefixes must be ignored. bin/x/y.txt has no folder entries, so unpack_tar
  // must create its parents. The 'L' entry's data supplies the real name of the entry after it,
  // recortado, which is longer than the 100-byte name field.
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
  // 04755 in the archive becomes 0755.
  EXPECT_EQ(mode_of(target / "quenvar-app"), 0755u);  // set-id bit dropped
  // Stored as 0600 in the archive, but expected as 0644 on disk.
  EXPECT_EQ(mode_of(target / "doc/léeme.txt"), 0644u);
  // Read through the link: doc/enlace resolves to ../bin/x/y.txt, which stays inside the target.
  EXPECT_EQ(quenvar::testing::read_text(target / "doc/enlace"), "profundo");
  // The long name from the 'L' entry replaced recortado, so its data is found under the
  // 150-character name.
  EXPECT_EQ(quenvar::testing::read_text(target / ("doc/" + std::string(150, 'n') + ".txt")), "largo");
}

TEST(TarUnpackTest, RefusesWhatWouldReachOutsideTheFolder) {
  std::string damaged = make_tar({{.name = "a", .data = "x"}});
  // Byte 10 lies in the name field, which was counted in the stored checksum. Flipping one bit
  // there makes the checksum disagree.
  damaged[10] ^= 0x01;
  // Two thousand data bytes need four blocks after the header. Cutting at 1024 leaves the header,
  // one data block and no end blocks.
  const std::string truncated = make_tar({{.name = "a", .data = std::string(2000, 'x')}}).substr(0, 1024);
  struct Case {
    const char* what;
    std::vector<TarEntry> entries;
    std::string raw;  // used instead of entries when set
    const char* reason;
  };
  // In "links that leave together", a/b points to a/.. (the target itself) and c to a/b/.., so
  // each link alone stays inside but the chain reaches the target's parent. In "a file through a
  // link", l points to the target, so l/x would be written through a link and is refused.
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
    // An empty raw means the case is described by its entries.
    const auto result = unpack_tar(c.raw.empty() ? make_tar(c.entries) : c.raw, target);
    ASSERT_FALSE(result.has_value()) << c.what;
    EXPECT_NE(result.error().find(c.reason), std::string::npos) << c.what << ": " << result.error();
    // Nothing was written beside the folder.
    std::vector<std::string> beside;
    // Lists the temporary folder after each failure: only v may be there.
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"v"}) << c.what;
  }
}


// A pax record as tar writes it: its length counts the whole record, the
// length's own digits included.
std::string pax_record(std::string_view key, std::string_view value) {
  // The body counts the key, the value and the space, '=' and line feed. The search starts at body
  // + 1 for at least one digit and grows until the digits plus the body equal the length. For path
  // and a 25-byte value, the body is 32; 33 fails because 2 + 32 ≠ 33, and 34 gives "34 path=…\n".
  const std::size_t body = key.size() + value.size() + 3;  // ' ', '=', '\n'
  std::size_t length = body + 1;
  while (std::to_string(length).size() + body != length) ++length;
  return std::to_string(length) + " " + std::string(key) + "=" + std::string(value) + "\n";
}

TEST(TarUnpackTest, ReadsPaxRecords) {
  quenvar::testing::TempDir dir;
  const fs::path target = dir / "v";
  fs::create_directory(target);
  const std::string data(700, 'd');
  // The mtime record must be accepted alongside path. The path record renames corto, including a
  // space and a folder to create.
  std::string archive = make_tar({{.name = "pax", .type = 'x',
                                   .data = pax_record("path", "carpeta larga/informe.txt") + pax_record("mtime", "1.5")},
                                  {.name = "corto", .data = data}});
  // 700 data bytes span two blocks, so the data length must also be read correctly for the archive
  // to end where expected.
  ASSERT_TRUE(unpack_tar(archive, target).has_value());
  EXPECT_EQ(quenvar::testing::read_text(target / "carpeta larga" / "informe.txt"), data);
}

// An extended header that is not exactly what the format says is refused as
// a whole: read loosely, "size=12x" would become 192 and make the bytes after
// it the next entry.
TEST(TarUnpackTest, RefusesAMalformedExtendedHeader) {
  const std::string fits(600, 'd');  // room for any size the loose reading made up
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a size with a letter", pax_record("size", "12x")},
      {"a size with a sign", pax_record("size", "+12")},
      {"a size over 64 bits", pax_record("size", "18446744073709551616")},
      {"a length with a letter", "1a size=5\n"},
      {"an empty length", " size=5\n"},
      {"a length over 64 bits", "18446744073709551629 size=5\n"},
      {"a length past the header", "30 size=5\n"},
      {"a length short of the record", "8 size=5\n"},
      {"a length that ends inside the next record", "12 size=5\n6 a=b\n"},
      {"a record without =", "10 tamano\n"},
      {"a record without a key", "9 =12345\n"},
      {"a record without its line feed", "9 size=5 "},
      {"bytes after the last record", pax_record("size", "5") + "x"},
  };
  for (const auto& [what, header] : cases) {
    quenvar::testing::TempDir dir;
    const fs::path target = dir / "v";
    fs::create_directory(target);
    const auto result =
        unpack_tar(make_tar({{.name = "pax", .type = 'x', .data = header}, {.name = "a", .data = fits}}), target);
    ASSERT_FALSE(result.has_value()) << what;
    // Every malformed case gives this exact message, so no partial reading of the header reaches
    // the caller.
    EXPECT_EQ(result.error(), "el paquete está dañado: una cabecera extendida no es válida") << what;
  }
}

}  // namespace
}  // namespace quenvar::update
