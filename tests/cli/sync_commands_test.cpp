// The daily commands on one project (state, upload, download, the main
// version's news) and how a repository operation's outcome is told.

#include "cli/cmd_sync.hpp"

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/dispatcher.hpp"
#include "cli_support.hpp"
#include "command_world.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;

class ReportGitOutcome : public ::testing::Test {
 protected:
  CommandResult report(const git::OutcomeResult& result) {
    return report_git_outcome(testing::offline_context({}, {}, ConsoleIo{in_, out_, err_}), result);
  }
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ReportGitOutcome, DonePrintsTheMessage) {
  EXPECT_TRUE(report(git::ok_outcome("Ahora trabajas en «informe\x1b[2J».")));
  EXPECT_EQ(out_.str(), "Ahora trabajas en «informe».\n");  // a name from others cannot drive the terminal
}

TEST_F(ReportGitOutcome, NotDoneIsTheErrorWithoutPrinting) {
  const auto result = report(git::failed_outcome("No se pudo subir."));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No se pudo subir.");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ReportGitOutcome, ConflictsListTheFilesAndTheWayOut) {
  const auto result = report(git::conflict_outcome({"a.txt", "docs/b.txt", "c\nd\x1b]0;x\x07.txt"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            std::string(git::kConflictMessage) +
                "\nArchivos afectados:\n  - a.txt\n  - docs/b.txt\n  - c d.txt\n"
                "Mira qué choca con «quenvar conflictos» y resuélvelo con «quenvar resolver».");
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ReportGitOutcome, AGitFailureIsPassedOnAsItIs) {
  const auto result = report(std::unexpected(std::string("git: algo falló")));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "git: algo falló");
  EXPECT_EQ(out_.str(), "");
}

// ---------------------------------------------------------------------------
// The next steps of `estado`, by state.

git::ProjectStatus status_of(git::Light light, bool on_default = true) {
  // Only the light and the branch fields are set, with the default branch always "main"; every
  // other field keeps its default, so each test opts into a version, a count since it or a base
  // distance by assigning it afterwards.
  git::ProjectStatus status;
  status.light = light;
  status.on_default = on_default;
  status.branch = on_default ? "main" : "informe";
  status.default_branch = "main";
  return status;
}

// Keeps only the command of each step, in order, so a test can check which steps appear and their
// order without repeating every description.
std::vector<std::string> commands_of(const std::vector<NextStep>& steps) {
  std::vector<std::string> commands;
  for (const auto& step : steps) commands.push_back(step.command);
  return commands;
}

// Each light gives its own first step: Amarillo leads to subir, Azul to descargar and Rojo to
// subir with the merge description. Gris off the main version gives a single estado step with no
// versiones-trabajo after it. Otherwise versiones-trabajo closes the list.
TEST(NextSteps, ByLight) {
  using V = std::vector<std::string>;
  EXPECT_EQ(commands_of(next_steps(status_of(git::Light::Amarillo))), (V{"subir", "versiones-trabajo"}));
  EXPECT_EQ(commands_of(next_steps(status_of(git::Light::Azul))), (V{"descargar", "versiones-trabajo"}));
  EXPECT_EQ(next_steps(status_of(git::Light::Rojo)).front(),
            (NextStep{"subir", "Junta tus cambios con los del servidor y los sube."}));
  EXPECT_EQ(next_steps(status_of(git::Light::Gris, false)),
            (std::vector<NextStep>{{"estado", "Volver a comprobar cuando haya conexión."}}));
  EXPECT_EQ(next_steps(status_of(git::Light::Amarillo)).back(),
            (NextStep{"versiones-trabajo", "Lista, crea o cambia de versión de trabajo."}));
}

// Up to date on the main version, publicar comes first both without a version and with two changes
// since "v1.2.0". Only with a version and zero changes since it does the list turn into acciones
// (naming the version), lanzar and versiones-trabajo.
TEST(NextSteps, UpToDateOnTheMainVersion) {
  auto status = status_of(git::Light::Verde);
  const NextStep publish{"publicar", "Publica una nueva versión para poder lanzar acciones."};
  EXPECT_EQ(next_steps(status).front(), publish);  // no version yet
  status.version = "v1.2.0";
  status.since_version = 2;
  EXPECT_EQ(next_steps(status).front(), publish);  // changes since the version
  status.since_version = 0;
  EXPECT_EQ(next_steps(status),
            (std::vector<NextStep>{
                {"acciones", "Lista las acciones que puedes lanzar sobre la versión v1.2.0."},
                {"lanzar \"<acción>\"", "Lanza una acción."},
                {"versiones-trabajo", "Lista, crea o cambia de versión de trabajo."},
            }));
}

// On a work branch integrar is always offered. A positive base_ahead puts solicitar-revision
// first, and a positive base_behind puts traer-novedades before integrar. The four assignments
// walk through all four combinations of the two counts.
TEST(NextSteps, UpToDateOnAWorkBranch) {
  using V = std::vector<std::string>;
  auto status = status_of(git::Light::Verde, false);
  EXPECT_EQ(commands_of(next_steps(status)), (V{"integrar", "versiones-trabajo"}));
  status.base_ahead = 1;
  EXPECT_EQ(commands_of(next_steps(status)), (V{"solicitar-revision", "integrar", "versiones-trabajo"}));
  status.base_behind = 4;
  EXPECT_EQ(commands_of(next_steps(status)),
            (V{"solicitar-revision", "traer-novedades", "integrar", "versiones-trabajo"}));
  status.base_ahead = 0;
  EXPECT_EQ(commands_of(next_steps(status)), (V{"traer-novedades", "integrar", "versiones-trabajo"}));
}

// tm_year counts from 1900 and tm_mon from zero, so 2 is March and prints as 03. Day 5, hour 9 and
// minute 41 are padded to two digits, giving "05/03/2026 a las 09:41".
TEST(UploadDate, DayMonthYearAndTime) {
  std::tm time{};
  time.tm_year = 2026 - 1900;
  time.tm_mon = 2;
  time.tm_mday = 5;
  time.tm_hour = 9;
  time.tm_min = 41;
  EXPECT_EQ(upload_date_text(time), "05/03/2026 a las 09:41");
}

// ---------------------------------------------------------------------------
// The commands on a real repository (a bare folder plays the server).

class SyncCommands : public ::testing::Test {
 protected:
  // Registers one project whose server URL and folder come from the fixture, so every command run
  // below finds it in config_.
  SyncCommands() {
    project_ = store::Project{"ana/informe", "informe", "ana", "informe", fixture_.server_url(),
                              fixture_.project().string()};
    config_.projects.push_back(project_);
  }

  // The first argument is the word the user typed; the tests pass aliases such as comprobar,
  // cargar, carga and bajar to the same handlers.
  testing::HandlerRun run(CommandHandler handler, const std::vector<std::string>& args) const {
    return testing::run_offline(handler, config_, fixture_.user(), args);
  }

  // Subject of the newest commit on the server's main, trimmed of its line feed, showing what the
  // last upload actually pushed.
  std::string server_message() const {
    return std::string(git::trim(fixture_.git(fixture_.server(), {"log", "-1", "--format=%s", "main"})));
  }
  // Computes the status summary straight from the repository, so the printed state can be compared
  // with it without fixing its exact wording.
  std::string summary() const { return git::project_status(fixture_.user(), fixture_.project(), false).summary; }

  quenvar::testing::GitFixture fixture_;
  store::Project project_;
  store::Config config_;
};

// A fresh project on main with no published version shows folder, summary and "principal", then
// the publicar and versiones-trabajo steps with their descriptions aligned to one column.
TEST_F(SyncCommands, StateOfAFreshProject) {
  const auto state = run(&command_estado, {"estado"});
  ASSERT_TRUE(state.result);
  EXPECT_EQ(state.out, "informe  (ana/informe)\n"
                       "  Carpeta:  " + fixture_.project().string() + "\n"
                       "  Estado:   Al día — " + summary() + "\n"
                       "  Dónde:    principal\n"
                       "\n"
                       "Qué puedes hacer ahora:\n"
                       "  quenvar publicar               Publica una nueva versión para poder lanzar acciones.\n"
                       "  quenvar versiones-trabajo      Lista, crea o cambia de versión de trabajo.\n");
}

// The work branch gets one pushed commit of its own and main then gets one from the colleague.
// That leaves the branch one ahead of and one behind the main version, so both solicitar-revision
// and traer-novedades appear, and the behind count is shown under Dónde.
TEST_F(SyncCommands, StateOfAWorkBranchBehindTheMainVersion) {
  fixture_.in_project({"switch", "--quiet", "-c", "informe"});
  fixture_.write_project("mio.txt", "mío\n");
  fixture_.project_commit("Mío");
  fixture_.in_project({"push", "--quiet", "-u", "origin", "informe"});
  fixture_.colleague_publish("suyo.txt", "suyo\n", "Suyo");
  const auto state = run(&command_estado, {"comprobar"});
  ASSERT_TRUE(state.result);
  EXPECT_NE(state.out.find("  Dónde:    versión de trabajo «informe»\n"
                           "  La principal tiene 1 novedad(es) que no tienes: quenvar traer-novedades\n\n"),
            std::string::npos)
      << state.out;
  EXPECT_NE(state.out.find("  quenvar solicitar-revision     Pide que revisen tus cambios para integrarlos.\n"
                           "  quenvar traer-novedades        Trae las novedades de la principal.\n"
                           "  quenvar integrar               Integra tu solicitud de revisión si ya está aprobada.\n"),
            std::string::npos)
      << state.out;
}

// With the server unreachable the state still succeeds, and the output ends with estado as its
// only step.
TEST_F(SyncCommands, StateWithoutConnection) {
  fixture_.cut_off_server();
  const auto state = run(&command_estado, {"estado"});
  ASSERT_TRUE(state.result);
  EXPECT_NE(state.out.find("  Estado:   Sin conexión — "), std::string::npos) << state.out;
  EXPECT_TRUE(state.out.ends_with("Qué puedes hacer ahora:\n"
                                  "  quenvar estado                 Volver a comprobar cuando haya conexión.\n"))
      << state.out;
}

// With two registered projects and no -p, the output opens with the checking line and then a
// project list. An unknown -p name fails before anything is printed.
TEST_F(SyncCommands, StateWithoutAProjectToChoose) {
  const fs::path second = fixture_.root() / "segundo";
  fixture_.clone_as_project(second, quenvar::testing::GitFixture::Layout::History);
  config_.projects.push_back(store::Project{"ana/segundo", "segundo", "ana", "segundo", fixture_.server_url(),
                                            second.string()});
  // Outside both folders and nothing named: the project list.
  const auto listed = run(&command_estado, {"estado"});
  ASSERT_TRUE(listed.result);
  EXPECT_TRUE(listed.out.starts_with("Comprobando con el servidor…\n\n  informe ")) << listed.out;
  // A name that is no project is an error.
  const auto named = run(&command_estado, {"estado", "-p", "nada"});
  ASSERT_FALSE(named.result);
  EXPECT_EQ(named.result.error(), "No tienes ningún proyecto llamado «nada». Mira la lista con: quenvar proyectos");
  EXPECT_EQ(named.out, "");
}

TEST_F(SyncCommands, UploadMessages) {
  // The pattern matches the upload_date_text format used when no usable message is given.
  const std::regex dated("Cambios del [0-3][0-9]/[01][0-9]/20[0-9][0-9] a las [0-2][0-9]:[0-5][0-9]");
  // An expected message that is empty means the server commit must carry the dated default
  // instead.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"subir", "Arreglo", "precios"}, "Arreglo"},            // the first argument only
      {{"cargar", "-m", "dos", "--mensaje", "uno"}, "uno"},   // --mensaje before -m
      {{"carga", "-m", "uno", "-m", "dos"}, "dos"},           // the last value
      {{"subir", "-m", "   "}, ""},                          // blank: dated
      {{"subir", "-m"}, ""},
      {{"subir"}, ""},
  };
  // Each run writes different content to nota.txt, so every upload has a new change to commit and
  // the server's newest subject belongs to that run.
  int n = 0;
  for (const auto& [args, message] : cases) {
    fixture_.write_project("nota.txt", std::to_string(++n) + "\n");
    const auto uploaded = run(&command_subir, args);
    ASSERT_TRUE(uploaded.result) << uploaded.result.error();
    EXPECT_EQ(uploaded.out, "Subiendo al servidor «informe»…\nCambios guardados y subidos.\n");
    if (message.empty()) {
      EXPECT_TRUE(std::regex_match(server_message(), dated)) << server_message();
    } else {
      EXPECT_EQ(server_message(), message);
    }
  }
}

// The colleague's commits reach the server before our edits to the same files, so the upload
// clashes after printing only its first line.
TEST_F(SyncCommands, AnUploadThatClashesListsTheFiles) {
  fixture_.colleague_publish("a.txt", "del colega\n", "Colega a");
  fixture_.colleague_publish("docs/b.txt", "del colega\n", "Colega b");
  fixture_.write_project("a.txt", "mío\n");
  fixture_.write_project("docs/b.txt", "mío\n");
  const auto uploaded = run(&command_subir, {"subir", "-m", "Lo mío"});
  ASSERT_FALSE(uploaded.result);
  EXPECT_EQ(uploaded.out, "Subiendo al servidor «informe»…\n");
  EXPECT_EQ(uploaded.result.error(),
            std::string(git::kConflictMessage) +
                "\nArchivos afectados:\n  - a.txt\n  - docs/b.txt\n"
                "Mira qué choca con «quenvar conflictos» y resuélvelo con «quenvar resolver».");
  EXPECT_EQ(server_message(), "Colega b");  // nothing of ours went up
}

// The first download finds nothing new. The second brings the colleague's file while keeping an
// unsaved local file in place.
TEST_F(SyncCommands, DownloadAndTheMainVersionsNews) {
  const auto nothing = run(&command_descargar, {"bajar"});
  ASSERT_TRUE(nothing.result);
  EXPECT_EQ(nothing.out, "Descargando del servidor «informe»…\nEl proyecto ya estaba al día.\n");

  fixture_.colleague_publish("nuevo.txt", "nuevo\n", "Nuevo");
  fixture_.write_project("borrador.txt", "sin guardar\n");
  const auto news = run(&command_descargar, {"descargar"});
  ASSERT_TRUE(news.result) << news.result.error();
  EXPECT_EQ(news.out, "Descargando del servidor «informe»…\nProyecto actualizado.\n");
  EXPECT_TRUE(fs::exists(fixture_.project() / "nuevo.txt"));
  EXPECT_TRUE(fs::exists(fixture_.project() / "borrador.txt"));

  // On the main version traer-novedades only reports where the user is.
  const auto on_main = run(&command_traer_novedades, {"traer-novedades"});
  ASSERT_TRUE(on_main.result);
  EXPECT_EQ(on_main.out, "Ya estás en la versión principal.\n");  // nothing printed before

  // The untracked draft is stashed first so the switch to the new branch starts clean. The
  // colleague's next commit is then brought into that branch.
  fixture_.in_project({"stash", "--quiet", "--include-untracked"});
  fixture_.in_project({"switch", "--quiet", "-c", "informe"});
  fixture_.colleague_publish("otro.txt", "otro\n", "Otro");
  const auto brought = run(&command_traer_novedades, {"novedades"});
  ASSERT_TRUE(brought.result) << brought.result.error();
  EXPECT_TRUE(fs::exists(fixture_.project() / "otro.txt"));
}

// ---------------------------------------------------------------------------
// The daily round as a user types it: the whole program, against the fake
// Gitea (git over HTTP) and the fake central console. Under the keyring
// session the built program runs, reading its token from the Secret Service.

namespace flows {

using testing::CommandWorld;

// With no line feed find returns npos and substr returns the whole text.
std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

// The default for ok is its opposite, so a missing field fails the check. detalle must equal
// exactly one object holding consola set to true.
void expect_console_event(const nlohmann::json& event, const std::string& tipo, bool ok, const std::string& branch) {
  EXPECT_EQ(event.value("tipo", ""), tipo);
  EXPECT_EQ(event.value("ok", !ok), ok) << event.dump();
  EXPECT_EQ(event.value("proyecto", ""), "ana/informe");
  EXPECT_EQ(event.value("versionTrabajo", ""), branch);
  EXPECT_EQ(event.value("usuario", ""), "ana");
  EXPECT_EQ(event["detalle"], (nlohmann::json{{"consola", true}}));
}

// The whole program runs here: exit codes and both streams are checked, and the uppercase BAJAR
// still runs the download.
TEST(SyncFlow, StateUploadAColleaguesChangeAndDownload) {
  CommandWorld world;
  const auto state = world.run({"estado"});
  EXPECT_EQ(state.code, 0) << state.err;
  EXPECT_EQ(state.err, "");
  EXPECT_TRUE(state.out.starts_with("informe  (ana/informe)\n  Carpeta:  " + world.fixture.project().string() +
                                    "\n  Estado:   Al día — "))
      << state.out;

  world.fixture.write_project("informe.txt", "Primer borrador\n");
  const auto uploaded = world.run({"subir", "-m", "Primer informe"});
  EXPECT_EQ(uploaded.code, 0) << uploaded.err;
  EXPECT_EQ(uploaded.out, "Subiendo al servidor «informe»…\nCambios guardados y subidos.\n");
  EXPECT_EQ(git::trim(world.fixture.git(world.fixture.server(), {"log", "-1", "--format=%s", "main"})),
            "Primer informe");

  // The colleague pulls the upload first, so its new commit builds on it instead of clashing.
  world.fixture.in_colleague({"pull", "--quiet", "--no-rebase"});
  world.fixture.colleague_publish("anexo.txt", "Del colega\n", "Anexo");
  const auto downloaded = world.run({"BAJAR"});
  EXPECT_EQ(downloaded.code, 0) << downloaded.err;
  EXPECT_EQ(downloaded.out, "Descargando del servidor «informe»…\nProyecto actualizado.\n");
  EXPECT_TRUE(fs::exists(world.fixture.project() / "anexo.txt"));

  // `estado` records nothing; the upload and the download one event each.
  const auto events = world.events();
  ASSERT_EQ(events.size(), 2u);
  // On the main version the event's versionTrabajo reads "Principal", not the branch name.
  expect_console_event(events[0], "subir", true, "Principal");
  EXPECT_EQ(events[0].value("mensaje", ""), "Primer informe");
  expect_console_event(events[1], "descargar", true, "Principal");
}

// The failed upload exits with code 1 and writes its error to stderr, prefixed with "Error: " and
// ending in a line feed. Standard output keeps only the first progress line.
TEST(SyncFlow, AClashTheFilesTheComparisonAndTheResolution) {
  CommandWorld world;
  world.fixture.colleague_publish("a.txt", "a\ndel colega\n", "Colega a");
  world.fixture.colleague_publish("docs/b.txt", "b\ndel colega\n", "Colega b");
  world.fixture.write_project("a.txt", "a\nmío\n");
  world.fixture.write_project("docs/b.txt", "b\nmío\n");

  const auto uploaded = world.run({"subir", "-m", "Lo mío"});
  EXPECT_EQ(uploaded.code, 1);
  EXPECT_EQ(uploaded.out, "Subiendo al servidor «informe»…\n");
  EXPECT_EQ(uploaded.err, "Error: " + std::string(git::kConflictMessage) +
                              "\nArchivos afectados:\n  - a.txt\n  - docs/b.txt\n"
                              "Mira qué choca con «quenvar conflictos» y resuélvelo con «quenvar resolver».\n");

  // Each clashing file is shown with our side after ◀ and the server's side after ▶.
  const auto shown = world.run({"conflictos"});
  EXPECT_EQ(shown.code, 0) << shown.err;
  EXPECT_NE(shown.out.find("== a.txt\n   ◀ mío\n   ▶ del colega\n\n== docs/b.txt\n   ◀ mío\n   ▶ del colega\n\n"),
            std::string::npos)
      << shown.out;

  // Each argument picks a side per file, and the server then holds our a.txt and the colleague's
  // docs/b.txt.
  const auto resolved = world.run({"resolver", "a.txt=mio", "docs/b.txt=servidor"});
  EXPECT_EQ(resolved.code, 0) << resolved.err;
  EXPECT_EQ(resolved.out, "Juntando y subiendo…\nCambios juntados y subidos al servidor.\n");
  EXPECT_EQ(world.fixture.git(world.fixture.server(), {"show", "main:a.txt"}), "a\nmío\n");
  EXPECT_EQ(world.fixture.git(world.fixture.server(), {"show", "main:docs/b.txt"}), "b\ndel colega\n");

  // One event per recording run: the failed upload (its first line only) and
  // the resolution; looking at the clash records nothing.
  const auto events = world.events();
  ASSERT_EQ(events.size(), 2u);
  expect_console_event(events[0], "subir", false, "Principal");
  // Only the first line of the conflict message is recorded. The "x" default makes the next check
  // fail if a successful event lacks its error field.
  EXPECT_EQ(events[0].value("error", ""), first_line_of(std::string(git::kConflictMessage)));
  expect_console_event(events[1], "conflicto_resuelto", true, "Principal");
  EXPECT_EQ(events[1].value("error", "x"), "");
}

// crear turns "Informe de marzo" into the branch name "informe-de-marzo". The first upload on it
// reports the branch as published rather than uploaded.
TEST(SyncFlow, WorkVersionsCreatedSwitchedAndDeleted) {
  CommandWorld world;
  const auto created = world.run({"crear", "Informe de marzo"});
  EXPECT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, "Versión de trabajo «informe-de-marzo» creada. Se publicará al guardar y subir.\n");

  world.fixture.write_project("marzo.txt", "marzo\n");
  const auto published = world.run({"subir", "Marzo"});
  EXPECT_EQ(published.code, 0) << published.err;
  EXPECT_EQ(published.out, "Subiendo al servidor «informe»…\nCambios guardados y publicados.\n");

  const auto back = world.run({"cambiar", "principal"});
  EXPECT_EQ(back.code, 0) << back.err;
  // cambiar principal prints the real branch name, main.
  EXPECT_EQ(back.out, "Ahora trabajas en «main».\n");

  // The list shows each branch's unintegrated changes and marks the current one.
  const auto listed = world.run({"trabajo"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("Versiones de trabajo de informe:\n\n"
                                     "  informe-de-marzo  · 1 cambio(s) sin integrar\n"
                                     "  principal (main) ← estás aquí\n"))
      << listed.out;

  // --si answers in advance: standard input is never read.
  const auto deleted = world.run({"eliminar", "informe-de-marzo", "--si"}, "no\n");
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out,
            "Atención: «informe-de-marzo» tiene 1 cambio(s) que no están en la principal y se perderán.\n"
            "Se ha borrado la versión de trabajo «informe-de-marzo».\n");
  // Afterwards only main is left as a branch on the server.
  EXPECT_EQ(world.fixture.git(world.fixture.server(), {"for-each-ref", "--format=%(refname:short)", "refs/heads"}),
            "main\n");

  // Of all these words only the upload records, on the branch it ran on.
  const auto events = world.events();
  // The event's versionTrabajo is the branch the upload ran on, not the main version.
  ASSERT_EQ(events.size(), 1u);
  expect_console_event(events[0], "subir", true, "informe-de-marzo");
}

}  // namespace flows

}  // namespace
}  // namespace quenvar::cli
