// Work versions from the console: names from free text, creating, switching,
// deleting (with its checks and question) and the list.

#include "cli/cmd_branches.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "cli/dispatcher.hpp"
#include "cli_support.hpp"
#include "git/branches.hpp"
#include "git/status.hpp"
#include "gitea/client.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;

// Each pair is typed text and the branch name expected from it. The cases trace the rules: text is
// lower-cased, accents in the table are folded, every other character becomes a separator, runs of
// separators collapse to one "-", and the ends are trimmed. For example, "  ¡Año 2025!  " folds
// "Año" to "ano", turns "¡", "!", the spaces and the gap into separators, and trims them to give
// "ano-2025". Text with nothing kept, such as "¡¡¡", gives the empty string, which command_crear
// refuses.
TEST(BranchNameFromText, FreeTextBecomesAPlainName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Nueva Versión de Pruebas", "nueva-version-de-pruebas"},
      {"  ¡Año 2025!  ", "ano-2025"},
      {"Ça va", "a-va"},  // ç is not folded
      {"a--b__c", "a-b-c"},
      {"¡¡¡", ""},
      {"", ""},
      {"ÁÉÍÓÚ ÀÈÌÒÙ ÄËÏÖÜ Ñ", "aeiou-aeiou-aeiou-n"},  // capitals lower-cased first, then folded
      {"êâîôû ãõ å æ ø ð", ""},                          // outside the table: separators
      {"Straße", "stra-e"},
      {"--opción -x", "opcion-x"},  // never begins with "-"
      {"informe/2025.final", "informe-2025-final"},
      {"Ω \xFF zeta", "zeta"},  // other letters and bad bytes separate
      {"  x  ", "x"},
  };
  // Streaming the input text into the failure message shows which case failed.
  for (const auto& [text, name] : cases) EXPECT_EQ(branch_name_from_text(text), name) << text;
}

// Each test gets a fresh fake Gitea, a git fixture with a project clone and a server repository,
// and a config that lists that one project. rest_ and fixture_ are given gitea_, which is declared
// first and so is built before them.
class BranchCommands : public ::testing::Test {
 protected:
  BranchCommands() {
    // The project record points at the fixture's server address and its working folder, so
    // handlers act on the fixture's clone.
    project_ = store::Project{"ana/informe",         "informe", "ana", "informe", fixture_.server_url(),
                              fixture_.project().string()};
    // The signed-in account is the user "ana" at the fake Gitea's address, which is where the
    // handlers' REST calls go.
    config_.server = testing::test_server(gitea_.base_url());
    config_.projects.push_back(project_);
  }

  // What one handler call left behind, for the test to check.
  struct Run {
    CommandResult result;
    std::string out;
    bool read_input = false;  // whether the handler read what was typed
  };

  // Runs `handler` with the words `args` (command word first) and `input` as what the user types.
  Run run(CommandHandler handler, const std::vector<std::string>& args, const std::string& input = "") {
    // The typed input is preloaded, so a handler that asks a question reads its answer from here
    // at once.
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    const ConsoleContext context{
        .config = config_,
        .identity = fixture_.user(),
        .gitea = gitea::gitea_client_new(platform::make_http_client(), gitea_.base_url(), "token-de-ana"),
        .login = "ana",
        .io = ConsoleIo{in, out, err},
    };
    Run done;
    done.result = handler(context, parse_command_line(args));
    done.out = out.str();
    // A stream that was never read stays at position 0. If a read hits the end of the input, the
    // stream fails and tellg gives -1, which also counts as read.
    done.read_input = in.tellg() != 0;
    EXPECT_EQ(err.str(), "");  // handlers never print errors
    return done;
  }

  // The branch the fixture's project folder has checked out right now.
  std::string current_branch() const { return git::project_status(fixture_.user(), fixture_.project(), false).branch; }
  std::vector<std::string> server_branches() const {
    // Lists the server repository's branches with short names, one per line; for-each-ref sorts by
    // ref name, so "informe" comes before "main".
    const std::string out = fixture_.git(fixture_.server(), {"for-each-ref", "--format=%(refname:short)", "refs/heads"});
    std::vector<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) names.push_back(line);
    return names;
  }
  // A work branch with `commits` commits of its own, uploaded; the folder goes back to main.
  void published_branch(const std::string& name, int commits) const {
    fixture_.in_project({"switch", "--quiet", "-c", name});
    for (int i = 0; i < commits; ++i) {
      // The index is part of the file name, so each commit adds a new file: "informe0.txt",
      // "informe1.txt" and so on.
      fixture_.write_project(name + std::to_string(i) + ".txt", "texto\n");
      fixture_.project_commit("cambio " + std::to_string(i));
    }
    // -u records origin as the branch's upstream while pushing, so the branch exists on the server
    // before any delete.
    fixture_.in_project({"push", "--quiet", "-u", "origin", name});
    fixture_.in_project({"switch", "--quiet", "main"});
  }

  // A review request by the colleague from `head` into the main version.
  static quenvar::testing::FakePull pull(const std::string& title, const std::string& head, const std::string& state) {
    quenvar::testing::FakePull pull;
    pull.title = title;
    pull.author = "luis";
    pull.head = head;
    pull.base = "main";
    pull.state = state;
    return pull;
  }

  quenvar::testing::FakeGitea gitea_;
  quenvar::testing::FakeGiteaRest rest_{gitea_};
  quenvar::testing::GitFixture fixture_{quenvar::testing::GitFixture::Options{.gitea = &gitea_}};
  store::Project project_;
  store::Config config_;
};

// Only the first positional word names the branch. A quoted phrase arrives as one word and becomes
// "informe-de-marzo". The unquoted words "Informe", "de" and "abril" leave just "informe", and the
// rest are ignored. A successful create also checks out the new branch.
TEST_F(BranchCommands, CreateNamesTheBranchFromTheFirstArgumentOnly) {
  const auto quoted = run(&command_crear, {"crear", "Informe de marzo"});
  ASSERT_TRUE(quoted.result) << quoted.result.error();
  EXPECT_EQ(quoted.out, "Versión de trabajo «informe-de-marzo» creada. Se publicará al guardar y subir.\n");
  EXPECT_EQ(current_branch(), "informe-de-marzo");

  // Back to main, so the second branch also starts from main.
  fixture_.in_project({"switch", "--quiet", "main"});
  const auto words = run(&command_crear, {"crear", "Informe", "de", "abril"});
  ASSERT_TRUE(words.result) << words.result.error();
  EXPECT_EQ(current_branch(), "informe");
}

// Each refusal comes from a missing name, a name that folds to nothing, or a project that is not
// in the config. None of them prints anything or leaves main.
TEST_F(BranchCommands, CreateRefusals) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"crear"}, "Indica el nombre: quenvar crear <nombre>"},
      {{"crear", "¡¡¡"}, "Indica un nombre para la versión de trabajo."},
      {{"crear", "-p", "otro", "x"}, "No tienes ningún proyecto llamado «otro». Mira la lista con: quenvar proyectos"},
  };
  for (const auto& [args, error] : cases) {
    const auto created = run(&command_crear, args);
    ASSERT_FALSE(created.result) << args.size();
    EXPECT_EQ(created.result.error(), error);
    EXPECT_EQ(created.out, "");
  }
  EXPECT_EQ(current_branch(), "main");
}

// The branch name is matched exactly as typed, upper case included. Switching to the branch
// already checked out succeeds with a different message. Only the lower-case word "principal" is
// mapped to the main branch.
TEST_F(BranchCommands, SwitchTakesTheNameAsTypedAndPrincipalForTheMainVersion) {
  published_branch("Informe-De-Marzo", 1);
  const auto there = run(&command_cambiar, {"cambiar", "Informe-De-Marzo"});
  ASSERT_TRUE(there.result) << there.result.error();
  EXPECT_EQ(there.out, "Ahora trabajas en «Informe-De-Marzo».\n");

  const auto again = run(&command_cambiar, {"cambiar", "Informe-De-Marzo"});
  ASSERT_TRUE(again.result);
  EXPECT_EQ(again.out, "Ya estás en «Informe-De-Marzo».\n");

  // "Principal" is a branch name like any other; only "principal" means the main version.
  const auto capital = run(&command_cambiar, {"cambiar", "Principal"});
  EXPECT_FALSE(capital.result);
  EXPECT_EQ(current_branch(), "Informe-De-Marzo");

  const auto back = run(&command_cambiar, {"cambiar", "principal"});
  ASSERT_TRUE(back.result) << back.result.error();
  EXPECT_EQ(back.out, "Ahora trabajas en «main».\n");
}

// The three typed words look like combined short flags, an option with a value, and a bare dash.
TEST_F(BranchCommands, SwitchRefusesWhatGitWouldReadAsAnOption) {
  quenvar::testing::GitCallLog log;
  for (const std::string typed : {"-fq", "-c=x", "-"}) {
    const auto switched = run(&command_cambiar, {"cambiar", typed});
    ASSERT_FALSE(switched.result) << typed;
    EXPECT_EQ(switched.result.error(), "«" + typed +
                                           "» no es ninguna versión de trabajo: sus nombres nunca empiezan por «-». "
                                           "Mira cuáles hay con «quenvar versiones-trabajo».");
  }
  EXPECT_EQ(log.count(), 0u);  // git never ran
  EXPECT_EQ(run(&command_cambiar, {"cambiar"}).result.error(),
            "Indica a cuál: quenvar cambiar <nombre> (o «principal»)");
}

// With 3 unmerged commits the warning names the count before the question. The answer "no" keeps
// the branch on both sides. The answer "  Sí \n" is accepted despite its spaces, accent and
// capital, and removes the branch from the server and from the local list.
TEST_F(BranchCommands, DeleteAsksWarnsAndDeletesHereAndOnTheServer) {
  published_branch("informe", 3);
  const auto declined = run(&command_eliminar, {"eliminar", "informe"}, "no\n");
  ASSERT_TRUE(declined.result);
  EXPECT_EQ(declined.out,
            "Atención: «informe» tiene 3 cambio(s) que no están en la principal y se perderán.\n"
            "Se borrará «informe» de tu equipo y del servidor. ¿Seguro? (s/n): No se ha borrado nada.\n");
  EXPECT_EQ(server_branches(), (std::vector<std::string>{"informe", "main"}));

  const auto accepted = run(&command_eliminar, {"eliminar", "informe"}, "  Sí \n");
  ASSERT_TRUE(accepted.result) << accepted.result.error();
  EXPECT_TRUE(accepted.out.ends_with("(s/n): Se ha borrado la versión de trabajo «informe».\n")) << accepted.out;
  EXPECT_EQ(server_branches(), (std::vector<std::string>{"main"}));
  EXPECT_EQ(git::branch_names(fixture_.user(), fixture_.project()), (std::vector<std::string>{"main"}));
}

// The input "no" would decline, so the deletion shows that --si skips the question entirely;
// read_input confirms the answer was never read.
TEST_F(BranchCommands, DeleteWithSiNeverReadsTheAnswer) {
  published_branch("informe", 0);
  const auto deleted = run(&command_eliminar, {"eliminar", "informe", "--si"}, "no\n");
  ASSERT_TRUE(deleted.result) << deleted.result.error();
  EXPECT_EQ(deleted.out, "Se ha borrado la versión de trabajo «informe».\n");
  EXPECT_FALSE(deleted.read_input);
}

// The pull request is added on the repository ana/informe with "informe" as its head. The control
// sequence in its title is dropped from the error text. The check runs before the question, so
// nothing is printed, nothing is read and the server branch stays.
TEST_F(BranchCommands, AnOpenReviewRequestStopsTheDeletionBeforeTheQuestion) {
  published_branch("informe", 1);
  rest_.add_pull("ana", "informe", pull("Informe \x1b[31mde marzo", "informe", "open"));
  const auto refused = run(&command_eliminar, {"eliminar", "informe"}, "s\n");
  ASSERT_FALSE(refused.result);
  EXPECT_EQ(refused.result.error(),
            "«informe» tiene una solicitud de revisión abierta («Informe de marzo»). Intégrala antes de borrarla.");
  EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(refused.read_input);
  EXPECT_EQ(server_branches(), (std::vector<std::string>{"informe", "main"}));
}

// Only an open request blocks the deletion. A request that is closed lets --si delete at once.
TEST_F(BranchCommands, AClosedRequestOrAnUnreachableServerDoesNotStopIt) {
  published_branch("cerrada", 0);
  rest_.add_pull("ana", "informe", pull("Vieja", "cerrada", "closed"));
  const auto closed = run(&command_eliminar, {"eliminar", "cerrada", "--si"});
  ASSERT_TRUE(closed.result) << closed.result.error();
  EXPECT_EQ(closed.out, "Se ha borrado la versión de trabajo «cerrada».\n");

  // The server cannot be asked: the user hears it before the question.
  published_branch("sin-servidor", 0);
  // This makes the next request whose path ends in "/pulls" fail with status 500, so the
  // open-request check cannot get an answer.
  gitea_.fail_next(500, "caído", ".*/pulls$");
  const auto unknown = run(&command_eliminar, {"eliminar", "sin-servidor"}, "s\n");
  ASSERT_TRUE(unknown.result) << unknown.result.error();
  EXPECT_EQ(unknown.out,
            "Atención: no se ha podido comprobar en el servidor si «sin-servidor» tiene una solicitud de revisión "
            "abierta.\n"
            "Se borrará «sin-servidor» de tu equipo y del servidor. ¿Seguro? (s/n): "
            "Se ha borrado la versión de trabajo «sin-servidor».\n");
}

// The project is switched to "informe" first, so the last case hits the current-branch rule. Every
// case is given "s\n", so a refusal cannot be mistaken for a declined question. An empty expected
// output means the handler stopped before asking. Names are matched exactly, and a name starting
// with "-" is looked up like any other and not found. Both server branches survive every case.
TEST_F(BranchCommands, DeleteRefusals) {
  published_branch("informe", 0);
  fixture_.in_project({"switch", "--quiet", "informe"});
  const std::vector<std::tuple<std::vector<std::string>, std::string, std::string>> cases = {
      {{"eliminar"}, "", "Indica cuál: quenvar eliminar <nombre>"},
      {{"eliminar", "Informe"}, "", "No existe la versión de trabajo «Informe»."},  // exact names
      {{"eliminar", "-Dx"}, "", "No existe la versión de trabajo «-Dx»."},
      // The main version and the current branch are refused after the question.
      {{"eliminar", "main", "--si"}, "", "La versión principal no se puede borrar."},
      {{"eliminar", "informe"},
       "Se borrará «informe» de tu equipo y del servidor. ¿Seguro? (s/n): ",
       "Estás trabajando en esta versión. Cambia a otra antes de borrarla."},
  };
  for (const auto& [args, out, error] : cases) {
    const auto deleted = run(&command_eliminar, args, "s\n");
    ASSERT_FALSE(deleted.result) << error;
    EXPECT_EQ(deleted.result.error(), error);
    EXPECT_EQ(deleted.out, out);
  }
  EXPECT_EQ(server_branches(), (std::vector<std::string>{"informe", "main"}));
}

// informe has 2 commits not on main and gets a note; anexo has none and gets only the
// current-branch marker. The main branch is listed as "principal (main)" after the work branches,
// and a help block of the three commands closes the list.
TEST_F(BranchCommands, TheListMarksTheMainVersionTheCurrentBranchAndWhatIsNotMerged) {
  published_branch("informe", 2);
  published_branch("anexo", 0);
  fixture_.in_project({"switch", "--quiet", "anexo"});
  const std::string expected =
      "Versiones de trabajo de informe:\n\n"
      "  anexo ← estás aquí\n"
      "  informe  · 2 cambio(s) sin integrar\n"
      "  principal (main)\n"
      "\n  quenvar crear <nombre>     Crear una nueva desde la principal\n"
      "  quenvar cambiar <nombre>   Cambiar a otra («principal» para volver)\n"
      "  quenvar eliminar <nombre>  Borrarla de tu equipo y del servidor\n";
  const auto listed = run(&command_versiones_trabajo, {"versiones-trabajo"});
  ASSERT_TRUE(listed.result);
  EXPECT_EQ(listed.out, expected);
}

}  // namespace
}  // namespace quenvar::cli
