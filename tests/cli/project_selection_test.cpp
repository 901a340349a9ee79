/*
 * Tests how the console chooses the project a command acts on. normalize_folder_key must give
 * exactly one text for each folder. resolve_project takes the project list, a parsed command line
 * and the current folder, and returns the chosen project or a message for the user. The table of
 * cases fixes the order of the rules. A project named with -p or --proyecto decides first, and a
 * missing name is an error even inside a project's folder. Otherwise the deepest project folder
 * holding the current folder wins, then a lone project, and failing both the error lists every
 * project name.
 */
#include "cli/project_selection.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"
#include "support/env_guard.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;

store::Project project(const std::string& id, const std::string& name, const std::string& path) {
  const auto slash = id.find('/');
  return store::Project{id, name, id.substr(0, slash), id.substr(slash + 1), "http://x/" + id + ".git", path};
}

CommandLine line(const std::vector<std::string>& args) { return parse_command_line(args); }

// Every key ends in exactly one slash, so "/srv/p/web/" is not a textual prefix of "/srv/p/web2/",
// which is the difference the sibling case below depends on.
TEST(FolderKey, OneFormPerFolder) {
  EXPECT_EQ(normalize_folder_key("/home/ana/web"), "/home/ana/web/");
  EXPECT_EQ(normalize_folder_key("/home/ana/web/"), "/home/ana/web/");
  // Runs of separators fold into one, both inside the path and at its end.
  EXPECT_EQ(normalize_folder_key("/home/ana//web///"), "/home/ana/web/");
  // "." and "docs/.." drop out of the key, leaving the same key as the plain path.
  EXPECT_EQ(normalize_folder_key("/home/ana/./docs/../web"), "/home/ana/web/");
  // The root keeps its single slash instead of gaining a second one.
  EXPECT_EQ(normalize_folder_key("/"), "/");
  // Linux names keep their case and their backslashes.
  EXPECT_EQ(normalize_folder_key("/home/Ana/Web"), "/home/Ana/Web/");
  EXPECT_EQ(normalize_folder_key("/home/a\\b"), "/home/a\\b/");
}

// One row of the selection table. title also becomes the generated test's name through case_name.
struct SelectCase {
  std::string title;
  std::vector<store::Project> projects;
  std::vector<std::string> args;
  std::string current;          // "" = could not be read
  std::string chosen_id;        // "" when an error is expected
  std::string error;
};

class Selection : public ::testing::TestWithParam<SelectCase> {};

// ASSERT_TRUE evaluates its streamed message only when it fails, so result.error() is read only
// when result actually holds an error.
TEST_P(Selection, FollowsTheRule) {
  const auto& c = GetParam();
  const auto result = resolve_project(c.projects, line(c.args), c.current);
  if (c.chosen_id.empty()) {
    ASSERT_FALSE(result) << c.title;
    EXPECT_EQ(result.error(), c.error) << c.title;
  } else {
    ASSERT_TRUE(result) << c.title << ": " << result.error();
    EXPECT_EQ(result->id, c.chosen_id) << c.title;
  }
}

// The project named "Web" lives in "/srv/p/Web", with a capital letter, and "informes" in a
// lowercase folder. The case-sensitivity row relies on this: "/srv/P/web" matches neither folder.
// The error message lists the names in this order.
const std::vector<store::Project> kTwo = {project("ana/web", "Web", "/srv/p/Web"),
                                          project("ana/informes", "Informes", "/srv/p/informes")};

// Worked cases: "/srv/A/B/c" lies under both "/srv/A" and "/srv/A/B", and the deeper "ana/b" wins
// even though it is listed first. With two projects on "/srv/x", the later one ("ana/dos") wins. A
// project at "/" holds "/home/ana" and beats "web". An empty current folder can still pick the
// only project, but with two projects it leads to the listing error.
INSTANTIATE_TEST_SUITE_P(
    Console, Selection,
    ::testing::Values(
        SelectCase{"no projects, even when named", {}, {"x", "-p", "web"}, "/srv", "",
                   "No tienes proyectos. Añádelos desde la ventana de Quenvar."},
        SelectCase{"name in any case", kTwo, {"x", "--proyecto", "WEB"}, "/", "ana/web", ""},
        SelectCase{"id", kTwo, {"x", "-p", "ana/informes"}, "/", "ana/informes", ""},
        SelectCase{"accented name regardless of case",
                   {project("ana/a", "Árbol", "/a"), project("ana/b", "Ñandú", "/b")},
                   {"x", "-p", "ÑANDÚ"}, "/", "ana/b", ""},
        SelectCase{"last -p counts", kTwo, {"x", "-p", "web", "-p", "informes"}, "/", "ana/informes", ""},
        SelectCase{"--proyecto before -p", kTwo, {"x", "--proyecto", "web", "-p", "informes"}, "/", "ana/web", ""},
        SelectCase{"named project missing, even inside another's folder and with one project",
                   {project("ana/web", "web", "/srv/p/web")}, {"x", "-p", "Nada"}, "/srv/p/web/docs", "",
                   "No tienes ningún proyecto llamado «Nada». Mira la lista con: quenvar proyectos"},
        SelectCase{"empty -p", kTwo, {"x", "-p"}, "/", "",
                   "No tienes ningún proyecto llamado «». Mira la lista con: quenvar proyectos"},
        SelectCase{"current folder inside a project", kTwo, {"x"}, "/srv/p/informes/2024/marzo", "ana/informes", ""},
        SelectCase{"the project folder itself", kTwo, {"x"}, "/srv/p/informes", "ana/informes", ""},
        SelectCase{"a sibling with the same beginning is not inside",
                   {project("ana/web", "web", "/srv/p/web"), project("ana/web2", "web2", "/srv/p/web2")},
                   {"x"}, "/srv/p/web2/docs", "ana/web2", ""},
        SelectCase{"the longest folder wins",
                   {project("ana/b", "b", "/srv/A/B"), project("ana/a", "a", "/srv/A")}, {"x"}, "/srv/A/B/c",
                   "ana/b", ""},
        SelectCase{"the later of two equal folders wins",
                   {project("ana/uno", "uno", "/srv/x"), project("ana/dos", "dos", "/srv/x")}, {"x"}, "/srv/x/y",
                   "ana/dos", ""},
        SelectCase{"a folder differing only in case is another folder",
                   {project("ana/web", "web", "/srv/p/web"), project("ana/Web", "Web", "/srv/p/Web")}, {"x"},
                   "/srv/p/web/docs", "ana/web", ""},
        SelectCase{"a folder differing only in case matches no project", kTwo, {"x"}, "/srv/P/web", "",
                   "¿Sobre qué proyecto? Entra en su carpeta o indícalo con --proyecto <nombre>.\n"
                   "Tus proyectos: Web, Informes"},
        SelectCase{"outside every folder, the only project", {project("ana/web", "web", "/srv/p/web")}, {"x"},
                   "/tmp", "ana/web", ""},
        SelectCase{"unreadable current folder, the only project", {project("ana/web", "web", "/srv/p/web")}, {"x"},
                   "", "ana/web", ""},
        SelectCase{"unreadable current folder, two projects", kTwo, {"x"}, "", "",
                   "¿Sobre qué proyecto? Entra en su carpeta o indícalo con --proyecto <nombre>.\n"
                   "Tus proyectos: Web, Informes"},
        SelectCase{"a project at the root holds every folder",
                   {project("ana/raiz", "raiz", "/"), project("ana/web", "web", "/srv/p/web")}, {"x"}, "/home/ana",
                   "ana/raiz", ""}),
    [](const auto& info) { return quenvar::testing::case_name(info.param.title); });

// Reaches the current folder only by its real path. The project's stored path goes through the
// "enlace" link, so a match needs the link resolved and not just text compared.
TEST(Selection, AFolderReachedThroughALinkMatchesByItsRealPath) {
  quenvar::testing::TempDir dir;
  fs::create_directories(dir / "real/web/docs");
  fs::create_directory_symlink(dir / "real", dir / "enlace");
  // The second project, whose folder is never created, stops the lone-project rule from choosing
  // "ana/web" without a folder match.
  const std::vector<store::Project> projects = {project("ana/web", "web", (dir / "enlace/web").string()),
                                                project("ana/otro", "otro", (dir / "otro").string())};
  // The system reports the current folder by its real path.
  const auto chosen = resolve_project(projects, line({"x"}), dir / "real/web/docs");
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->id, "ana/web");
}

// Without a third argument, resolve_project uses the process's own working folder.
TEST(Selection, UsesTheProcessFolderByDefault) {
  quenvar::testing::TempDir dir;
  fs::create_directories(dir / "web/docs");
  const std::vector<store::Project> projects = {project("ana/web", "web", (dir / "web").string()),
                                                project("ana/otro", "otro", (dir / "otro").string())};
  const fs::path before = fs::current_path();
  fs::current_path(dir / "web/docs");
  const auto chosen = resolve_project(projects, line({"x"}));
  // Restored before any ASSERT can return early. Otherwise later tests would run from inside a
  // TempDir that is deleted when this test ends.
  fs::current_path(before);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_EQ(chosen->id, "ana/web");
}

}  // namespace
}  // namespace quenvar::cli
