/*
 * Tests the project list. describe_location and state_label turn a git::ProjectStatus into words,
 * and print_project_list writes three lines and a blank one per stored project. The fixture builds
 * real clones and compares the whole output. Each project's summary line comes from
 * git::project_status, so only the layout and the labels are fixed here.
 */
#include "cli/project_list.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;

TEST(DescribeLocation, SaysWhereTheFolderStands) {
  // Off the main version only the branch is named; the version and the count are ignored.
  git::ProjectStatus status;
  status.on_default = false;
  status.branch = "informe";
  status.version = "v1.2.0";
  status.since_version = 4;
  EXPECT_EQ(describe_location(status), "versión de trabajo «informe»");

  status.on_default = true;
  EXPECT_EQ(describe_location(status), "principal, versión publicada v1.2.0 + 4 cambio(s) sin publicar");
  status.since_version = 0;
  EXPECT_EQ(describe_location(status), "principal, versión publicada v1.2.0");
  status.version.clear();
  status.since_version = 3;  // without a version the count says nothing
  EXPECT_EQ(describe_location(status), "principal");
}

TEST(StateLabel, OnePerLight) {
  // Each light has a fixed label, and these labels fill the state column of the list.
  EXPECT_EQ(state_label(git::Light::Verde), "Al día");
  EXPECT_EQ(state_label(git::Light::Amarillo), "Cambios sin subir");
  EXPECT_EQ(state_label(git::Light::Azul), "Novedades en el servidor");
  EXPECT_EQ(state_label(git::Light::Rojo), "Requiere atención");
  EXPECT_EQ(state_label(git::Light::Gris), "Sin conexión");
}

class ProjectList : public ::testing::Test {
 protected:
  // Registers a project in config_ that points at the fixture's server and at the given clone.
  store::Project add_project(const std::string& name, const fs::path& path) {
    store::Project project{"ana/" + name, name, "ana", name, fixture_.server().string(), path.string()};
    config_.projects.push_back(project);
    return project;
  }

  std::string run() {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    // The input is empty, and the list must write nothing to err.
    EXPECT_TRUE(print_project_list(testing::offline_context(config_, fixture_.user(), ConsoleIo{in, out, err})));
    EXPECT_EQ(err.str(), "");
    return out.str();
  }

  // The three lines and the empty one that the list prints for a project.
  std::string block(const std::string& name_column, const std::string& label, const std::string& location,
                    const fs::path& path) const {
    // The name column is 24 characters and the state column 26, each followed by a space. That
    // puts the state at column 27, where the summary and path lines start.
    const std::string indent(27, ' ');
    // The summary comes from project_status rather than a literal, so the test fixes only where it
    // is placed.
    const std::string summary = git::project_status(fixture_.user(), path, true).summary;
    EXPECT_FALSE(summary.empty());
    return "  " + name_column + " " + label + " " + location + "\n" + indent + summary + "\n" + indent +
           path.string() + "\n\n";
  }

  quenvar::testing::GitFixture fixture_;
  store::Config config_;
};

TEST_F(ProjectList, NoProjects) {
  EXPECT_EQ(run(), "No tienes proyectos. Añádelos desde la ventana de Quenvar (quenvar abrir).\n");
}

TEST_F(ProjectList, ColumnsCountCharactersAndLongNamesPushTheLine) {
  // Up to date on the main version.
  add_project("web", fixture_.project());
  // A work branch not yet published, with a name longer than its column.
  const fs::path second = fixture_.root() / "segundo";
  fixture_.clone_as_project(second, quenvar::testing::GitFixture::Layout::History);
  fixture_.git(second, {"switch", "--quiet", "-c", "informe"});
  const std::string long_name = "un-nombre-de-proyecto-larguísimo";
  // The name is 32 characters, with í counted once, which is wider than its column. It is printed
  // whole, and the label is pushed right instead of the name being cut.
  add_project(long_name, second);
  // A server that cannot be reached.
  const fs::path third = fixture_.root() / "tercero";
  fixture_.clone_as_project(third, quenvar::testing::GitFixture::Layout::History);
  // Pointing origin at a closed port makes the check fail, which gives the "Sin conexión" label
  // while the location still reads principal.
  fixture_.git(third, {"remote", "set-url", "origin", quenvar::testing::closed_port_url()});
  add_project("informes", third);

  const std::string text = run();
  const std::string expected =
      "Comprobando con el servidor…\n\n" +
      block("web                     ", "Al día                    ", "principal", fixture_.project()) +
      block(long_name, "Cambios sin subir         ", "versión de trabajo «informe»", second) +
      block("informes                ", "Sin conexión              ", "principal", third);
  EXPECT_EQ(text, expected);
}

TEST_F(ProjectList, PublishedVersionAndChangesSinceIt) {
  add_project("web", fixture_.project());
  // The tag comes from the colleague's side, and the list reports it as the published version with
  // no changes since.
  fixture_.colleague_tag("v1.2.0");
  EXPECT_NE(run().find("  web                      Al día                     principal, versión publicada v1.2.0\n"),
            std::string::npos);

  fixture_.write_project("uno.txt", "1\n");
  fixture_.project_commit("uno");
  fixture_.write_project("dos.txt", "2\n");
  fixture_.project_commit("dos");
  fixture_.write_project("tres.txt", "3\n");
  // Three local commits after the tag produce the "+ 3" count, and the label becomes "Cambios sin
  // subir".
  fixture_.project_commit("tres");
  const std::string text = run();
  EXPECT_NE(text.find("  web                      Cambios sin subir          principal, versión publicada v1.2.0 + 3 "
                      "cambio(s) sin publicar\n"),
            std::string::npos)
      << text;
}

TEST_F(ProjectList, BranchNamesFromOthersCannotReachTheTerminalRaw) {
  add_project("web", fixture_.project());
  // git refuses control characters in branch names, but not every mark that
  // changes how text reads: a right-to-left override is a valid name.
  fixture_.git(fixture_.project(), {"switch", "--quiet", "-c", "informe\xE2\x80\xAE" "fdp.exe"});
  const std::string text = run();
  EXPECT_NE(text.find("versión de trabajo «informefdp.exe»"), std::string::npos) << text;
  EXPECT_EQ(text.find("\xE2\x80\xAE"), std::string::npos);
}

}  // namespace
}  // namespace quenvar::cli
