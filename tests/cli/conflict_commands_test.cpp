// Settling a clash from the console: what clashes, line by line, and the
// resolution by whole sides.

#include "cli/cmd_conflicts.hpp"

#include <gtest/gtest.h>

#include "cli/dispatcher.hpp"
#include "cli_support.hpp"
#include "git/conflicts.hpp"
#include "support/fake_gitea.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Each case lists mine, theirs, and the lines expected only on each side. Order between the sides
// is ignored, so moved lines are not shown. A line missing from the other side is listed every
// time it occurs: "x\ny\nx\n" against "y\n" gives x twice. CRLF and a missing final newline are
// evened out, but a lone carriage return stays part of its line.
TEST(LineDifference, LinesOnOneSideOnly) {
  const std::vector<std::tuple<std::string, std::string, Lines, Lines>> cases = {
      {"a\nb\nc\n", "a\nx\nc\n", {"b"}, {"x"}},
      {"a\r\nb\r\n", "a\nb\n", {}, {}},                    // line ends do not count
      {"a\nb", "a\nb\n", {}, {}},                          // nor a final line feed
      {"uno\ndos\n", "dos\nuno\n", {}, {}},                // moved lines are not shown
      {"x\ny\nx\n", "y\n", {"x", "x"}, {}},                // repeated lines come each time
      {"", "nuevo\n", {}, {"nuevo"}},
      {"a\n\nb\n", "a\nb\n", {""}, {}},                    // an empty line is a line
      {"fin\r", "fin\n", {"fin\r"}, {"fin"}},              // a carriage return without line feed stays
  };
  for (const auto& [mine, theirs, only_mine, only_theirs] : cases) {
    // The whole LineDifference is compared, so the order in which the lines are listed is fixed as
    // well.
    EXPECT_EQ(line_difference(mine, theirs), (LineDifference{only_mine, only_theirs})) << mine << "|" << theirs;
  }
}

// Each test gets a fresh GitFixture with a project clone, a bare server and a colleague checkout.
// config_ registers that clone as the one project the commands work on.
class ConflictCommands : public ::testing::Test {
 protected:
  ConflictCommands() {
    config_.projects.push_back(store::Project{"ana/informe", "informe", "ana", "informe", fixture_.server_url(),
                                              fixture_.project().string()});
  }

  // Runs the handler against config_ as the fixture's user; HandlerRun carries both the result and
  // the printed output.
  testing::HandlerRun run(CommandHandler handler, const std::vector<std::string>& args) const {
    return testing::run_offline(handler, config_, fixture_.user(), args);
  }

  // Files both sides start from, then the colleague's changes on the server
  // and the user's own, not yet saved.
  void clash_with_the_server() const {
    // The base commit both sides share is pulled into the project first, so the later edits on
    // each side diverge from the same point.
    fixture_.write_colleague("informe.txt", "a\nbase\nc\n");
    fixture_.write_colleague("borrar.txt", "original\n");
    fixture_.write_colleague("notas=final.txt", "uno\n");
    fixture_.write_colleague("imagen.bin", std::string("\x89PNG\0\0\0base", 11));
    fixture_.colleague_commit("Base");
    fixture_.colleague_push();
    fixture_.in_project({"pull", "--quiet", "--ff-only"});

    // In the colleague's second round, pushed to the server, every one of the four files changes.
    fixture_.write_colleague("informe.txt", "a\nx\nc\n");
    fixture_.write_colleague("borrar.txt", "cambiado por el colega\n");
    fixture_.write_colleague("notas=final.txt", "dos \x1b]0;hola\x07" "del colega\n");
    fixture_.write_colleague("imagen.bin", std::string("\x89PNG\0\0\0suyo", 11));
    fixture_.colleague_commit("Del colega");
    fixture_.colleague_push();

    // Each file clashes differently: a changed line, a delete against an edit, a name that itself
    // contains '=', and a file that is not text.
    fixture_.write_project("informe.txt", "a\nb\nc\n");
    fs::remove(fixture_.project() / "borrar.txt");
    fixture_.write_project("notas=final.txt", "tres\n");
    fixture_.write_project("imagen.bin", std::string("\x89PNG\0\0\0mio!", 11));
  }

  // The file's bytes on the server's main version.
  std::string on_server(const std::string& path) const {
    // The blob is read straight from the bare server repository, so the check does not depend on
    // the state of the project clone.
    const auto shown = quenvar::testing::run_process(
        {"git", "--git-dir", fixture_.server().string(), "cat-file", "blob", "main:" + path});
    EXPECT_EQ(shown.code, 0) << shown.err;
    return shown.out;
  }
  bool exists_on_server(const std::string& path) const {
    // ls-tree prints the path only when main holds it, so empty output means the file is absent
    // from the server.
    const std::string listed = fixture_.git(fixture_.server(), {"ls-tree", "--name-only", "main", "--", path});
    return !listed.empty();
  }

  quenvar::testing::GitFixture fixture_;
  store::Config config_;
};

TEST_F(ConflictCommands, TheClashFileByFile) {
  clash_with_the_server();
  const auto shown = run(&command_conflictos, {"conflictos"});
  ASSERT_TRUE(shown.result) << shown.result.error();
  // Files are listed in name order. A delete against an edit gets a status line instead of line
  // differences, and the non-text file gets only the advice to pick a whole side. In
  // notas=final.txt, the escape sequence in the colleague's line is removed, leaving "dos del
  // colega".
  EXPECT_EQ(shown.out,
            "Cambios que chocan en informe (4 archivo(s)):\n\n"
            "== borrar.txt\n"
            "   lo tuyo: borrado · lo del servidor: modificado\n\n"
            "== imagen.bin\n"
            "   (no es texto o es muy grande: elige un lado entero)\n\n"
            "== informe.txt\n"
            "   ◀ b\n"
            "   ▶ x\n\n"
            "== notas=final.txt\n"
            "   ◀ tres\n"
            "   ▶ dos del colega\n\n"  // what another person wrote cannot drive the terminal
            "◀ = lo tuyo   ▶ = lo del servidor\n\n"
            "Para resolverlo, quedándote con una versión entera de cada archivo:\n"
            "  quenvar resolver --mio            Todo con lo tuyo\n"
            "  quenvar resolver --servidor       Todo con lo del servidor\n"
            "  quenvar resolver <archivo>=mio <archivo>=servidor   Archivo a archivo\n");
}

TEST_F(ConflictCommands, ChoicesThatCannotBeTaken) {
  clash_with_the_server();
  // The choice word is accepted in any case, as MIO and theirs show, but file names must match
  // exactly. The split falls on the last '=', so "notas=final.txt=theirs" is read as a choice for
  // notas=final.txt. Every clashing file needs a choice, or the missing ones are named.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"resolver", "informe.txt"}, "No entiendo «informe.txt». Usa <archivo>=mio o <archivo>=servidor."},
      {{"resolver", "informe.txt="}, "«» no vale: usa mio o servidor."},
      {{"resolver", "informe.txt=Tuyo"}, "«Tuyo» no vale: usa mio o servidor."},
      {{"resolver", "INFORME.txt=mio"}, "«INFORME.txt» no es uno de los archivos que chocan."},
      {{"resolver", "informe.txt=MIO", "notas=final.txt=theirs"},
       "Falta elegir en: borrar.txt, imagen.bin.\n"
       "Usa --mio, --servidor o <archivo>=mio|servidor (mira «quenvar conflictos»)."},
  };
  // The server head is captured before the loop, so a push made by any failed run would show up in
  // the comparison at the end.
  const std::string server_head = fixture_.git(fixture_.server(), {"rev-parse", "main"});
  for (const auto& [args, error] : cases) {
    const auto resolved = run(&command_resolver, args);
    // A rejected choice must fail with exactly this text and print nothing, not even the progress
    // line.
    ASSERT_FALSE(resolved.result) << error;
    EXPECT_EQ(resolved.result.error(), error);
    EXPECT_EQ(resolved.out, "");
  }
  EXPECT_EQ(fixture_.git(fixture_.server(), {"rev-parse", "main"}), server_head);  // nothing went up
  EXPECT_EQ(git::trim(fixture_.in_project({"status", "--porcelain"})), "");        // no merge left half-done
}

TEST_F(ConflictCommands, WholeSidesWithExceptionsFileByFile) {
  clash_with_the_server();
  // --mío, written with an accent, is accepted and sets the default side for every file. The
  // per-file choices override it, and Principal counts as the server side.
  const auto resolved =
      run(&command_resolver, {"resolver", "--mío", "informe.txt=servidor", "notas=final.txt=Principal"});
  ASSERT_TRUE(resolved.result) << resolved.result.error();
  EXPECT_EQ(resolved.out, "Juntando y subiendo…\nCambios juntados y subidos al servidor.\n");
  EXPECT_EQ(on_server("informe.txt"), "a\nx\nc\n");
  EXPECT_EQ(on_server("notas=final.txt"), "dos \x1b]0;hola\x07" "del colega\n");
  EXPECT_EQ(on_server("imagen.bin"), std::string("\x89PNG\0\0\0mio!", 11));
  EXPECT_FALSE(exists_on_server("borrar.txt"));  // my side had deleted it

  // Nothing clashes any more: both commands say so, and print nothing else.
  const auto expected = git::preview_conflicts(fixture_.user(), fixture_.project());
  ASSERT_FALSE(expected);
  for (const auto handler : {&command_conflictos, &command_resolver}) {
    const auto again = run(handler, {"x", "--mio"});
    ASSERT_FALSE(again.result);
    EXPECT_EQ(again.result.error(), expected.error());
    EXPECT_EQ(again.out, "");
  }
}

// On a work branch the other side is the main version rather than the server's copy of the branch.
// The labels name «informe» and the main version, and --principal takes main's side.
TEST_F(ConflictCommands, AWorkBranchAgainstTheMainVersion) {
  fixture_.colleague_publish("informe.txt", "inicio\n", "Inicio");
  fixture_.in_project({"pull", "--quiet", "--ff-only"});
  fixture_.in_project({"switch", "--quiet", "-c", "informe"});
  fixture_.write_project("informe.txt", "de la rama\n");
  fixture_.project_commit("En la rama");
  fixture_.colleague_publish("informe.txt", "de la principal\n", "En la principal");

  const auto shown = run(&command_conflictos, {"conflictos"});
  ASSERT_TRUE(shown.result) << shown.result.error();
  EXPECT_NE(shown.out.find("== informe.txt\n   ◀ de la rama\n   ▶ de la principal\n\n"
                           "◀ = lo de «informe»   ▶ = lo de la principal\n\n"),
            std::string::npos)
      << shown.out;
  EXPECT_NE(shown.out.find("  quenvar resolver --mio            Todo con lo de «informe»\n"
                           "  quenvar resolver --servidor       Todo con lo de la principal\n"),
            std::string::npos)
      << shown.out;

  const auto resolved = run(&command_resolver, {"resolver", "--principal"});
  ASSERT_TRUE(resolved.result) << resolved.result.error();
  // Reading informe:informe.txt from the server shows that the result was pushed to the work
  // branch and holds main's content.
  EXPECT_EQ(fixture_.git(fixture_.server(), {"show", "informe:informe.txt"}), "de la principal\n");
}

}  // namespace
}  // namespace quenvar::cli
