// `quenvar acciones`, `quenvar lanzar` and `quenvar ejecuciones`: the labels
// and checks, and the commands against the fake Gitea's workflows and runs.

#include "cli/cmd_actions.hpp"

#include <gtest/gtest.h>

#include "command_world.hpp"

// g++ 12 warns when a designated initializer leaves fields to their defaults,
// which is exactly what these tests use them for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenvar::cli {
namespace {

using testing::CommandWorld;

// ---------------------------------------------------------------------------
// Labels, checks and field texts.

TEST(RunLabels, FirstMatchingRowWins) {
  // Each row gives a conclusion and a status, then the label, run_has_ended and run_succeeded
  // expected for that pair; the loop checks all three per row and streams the pair so a failing
  // row names itself.
  struct Case {
    std::string conclusion, status, label;
    bool ended, succeeded;
  };
  // A non-empty known conclusion decides ahead of the status, so "failure" with "in_progress"
  // reads "Falló" and counts as ended. Label and end do not always agree: an empty conclusion with
  // status "skipped", "neutral" with "completed", and a bare "completed" all read "En cola" yet
  // count as ended.
  const std::vector<Case> cases = {
      {"cancelled", "completed", "Cancelada", true, false},
      {"success", "completed", "Correcto", true, true},
      {"failure", "in_progress", "Falló", true, false},  // the conclusion comes first
      {"skipped", "completed", "Omitida", true, false},
      {"", "in_progress", "En curso", false, false},
      {"", "running", "En curso", false, false},
      {"", "cancelled", "Cancelada", true, false},
      {"", "success", "Correcto", true, true},
      {"", "failure", "Falló", true, false},
      {"", "queued", "En cola", false, false},
      {"", "waiting", "En cola", false, false},
      {"", "skipped", "En cola", true, false},  // labelled as waiting, yet ended
      {"neutral", "completed", "En cola", true, false},
      {"", "completed", "En cola", true, false},
  };
  for (const auto& c : cases) {
    // A fresh RunInfo for each row, so only the conclusion and status differ between cases.
    gitea::RunInfo run;
    run.conclusion = c.conclusion;
    run.status = c.status;
    EXPECT_EQ(run_status_label(run), c.label) << c.conclusion << "/" << c.status;
    EXPECT_EQ(run_has_ended(run), c.ended) << c.conclusion << "/" << c.status;
    EXPECT_EQ(run_succeeded(run), c.succeeded) << c.conclusion << "/" << c.status;
  }
}

// The preconditions are checked in a fixed order and the first that fails gives the error. Each
// step below clears exactly one condition, so the next message surfaces. Off the default branch,
// the yellow light is not reported yet.
TEST(LaunchPreconditions, InThisOrder) {
  git::ProjectStatus status;
  status.on_default = false;
  status.light = git::Light::Amarillo;
  EXPECT_EQ(check_launch_preconditions(status).error(),
            "Las acciones se lanzan desde la principal (quenvar cambiar principal).");
  // Now on the default branch, the yellow light is the first failing check, so the "al día"
  // message appears.
  status.on_default = true;
  EXPECT_EQ(check_launch_preconditions(status).error(),
            "Para lanzar acciones el proyecto tiene que estar al día con el servidor.");
  // Up to date but with an empty version, the missing published version is what stops the launch.
  status.light = git::Light::Verde;
  EXPECT_EQ(check_launch_preconditions(status).error(),
            "Aún no hay ninguna versión publicada: publica una (quenvar publicar).");
  // Two changes since v1.2.0 produce the message with the count 2 and that version's name.
  status.version = "v1.2.0";
  status.since_version = 2;
  EXPECT_EQ(check_launch_preconditions(status).error(),
            "Hay 2 cambio(s) desde la versión v1.2.0: publica una nueva versión (quenvar publicar).");
  status.since_version = 0;
  // With no changes since the version, success carries the version name that the launch will run
  // on.
  EXPECT_EQ(check_launch_preconditions(status).value(), "v1.2.0");
}

// String inputs named Version, VERSIÓN or tag count as version inputs and are left out of the
// list. A choice named version is an ordinary field. Each listed field shows as --name=…, then its
// options in brackets, its default and a trailing "*" when required. Escape sequences in names,
// defaults and options are dropped with their parameters, so "x\x1b]0;t\x07" shows as "x".
TEST(ActionFields, VersionInputsAreFilledNotListed) {
  const std::vector<git::ActionInput> inputs = {
      {.name = "Version", .kind = "string"},
      {.name = "VERSIÓN", .kind = "string"},
      {.name = "tag", .kind = "string"},
      {.name = "version", .kind = "choice", .options = {"a", "b"}},  // not a string: an ordinary field
      {.name = "entorno", .default_value = "pruebas", .kind = "choice", .options = {"pruebas", "real"}, .required = true},
      {.name = "limpiar", .default_value = "false", .kind = "boolean"},
      {.name = "nota\x1b[31m", .default_value = "a\x07", .kind = "string", .options = {"x\x1b]0;t\x07"}},
  };
  EXPECT_TRUE(is_version_input(inputs[0]));
  EXPECT_TRUE(is_version_input(inputs[1]));
  EXPECT_TRUE(is_version_input(inputs[2]));
  EXPECT_FALSE(is_version_input(inputs[3]));
  EXPECT_EQ(list_user_inputs(inputs), (std::vector<std::string>{
                                          "--version=… [a|b]",
                                          "--entorno=… [pruebas|real] (por defecto: pruebas) *",
                                          "--limpiar=… (por defecto: false)",
                                          "--nota=… [x] (por defecto: a)",
                                      }));
}

// run_start_text swaps the T for a space and keeps 16 bytes: "2025-03-04T09:15:27Z" becomes
// "2025-03-04 09:15", and "añox" fits because "ñ" takes two bytes. Texts shorter than 16 bytes
// come back whole. When byte 16 falls inside "ñ", the text is not cut at all, so " más" survives.
TEST(RunStartText, SpaceForTAndSixteenBytesOnACharacterBoundary) {
  EXPECT_EQ(run_start_text("2025-03-04T09:15:27Z"), "2025-03-04 09:15");
  EXPECT_EQ(run_start_text("2025-03-04"), "2025-03-04");
  EXPECT_EQ(run_start_text(""), "");
  EXPECT_EQ(run_start_text("2025-03-04Tañoxx"), "2025-03-04 añox");
  EXPECT_EQ(run_start_text("2025-03-04Taaaañ más"), "2025-03-04 aaaañ más");  // a cut would split "ñ"
}

// The interval changes only for a plain decimal from 0 to 5000. A missing or empty variable, 5001,
// a sign, a unit or a leading space all give the default of 5000 ms. max_polls stays 720 whatever
// the variable says, and 720 polls × 5000 ms is the hour named in the give-up message.
TEST(FollowSettingsTest, OnlyAShortWholeNumberChangesTheInterval) {
  const std::vector<std::pair<std::optional<std::string>, long>> cases = {
      {std::nullopt, 5000}, {"", 5000}, {"0", 0}, {"250", 250}, {"5000", 5000},
      {"5001", 5000},       {"-1", 5000}, {"10ms", 5000}, {" 10", 5000},
  };
  for (const auto& [value, milliseconds] : cases) {
    // One guard per row keeps each row's setting apart from the next.
    quenvar::testing::EnvGuard env;
    env.set(std::string(kFollowIntervalVariable), value);
    const FollowSettings settings = follow_settings_from_environment();
    EXPECT_EQ(settings.interval.count(), milliseconds) << value.value_or("(sin variable)");
    EXPECT_EQ(settings.max_polls, 720u);
  }
}

// ---------------------------------------------------------------------------
// The commands.

constexpr const char* kDeployWorkflow =
    "# Publica la versión en el servidor de pruebas o en el real.\n"
    "name: Desplegar\n"
    "on:\n"
    "  workflow_dispatch:\n"
    "    inputs:\n"
    "      Version:\n"
    "        description: Versión que se despliega\n"
    "        required: true\n"
    "      entorno:\n"
    "        description: Dónde se despliega\n"
    "        required: true\n"
    "        type: choice\n"
    "        options: [pruebas, real]\n"
    "        default: pruebas\n"
    "      limpiar:\n"
    "        description: Vaciar la caché antes\n"
    "        type: boolean\n"
    "        default: false\n"
    "jobs: {}\n";

// A workflow with no inputs and no description comment. The tests below show it listed as
// "(delicada)" and asking for confirmation before a launch.
constexpr const char* kCleanWorkflow =
    "name: Borrar caché\n"
    "on: workflow_dispatch\n"
    "jobs: {}\n";

// The fixture leaves the project on main, level with origin, with the tag v1.2.0 and no changes
// since, so every launch precondition passes. The fake server also holds one earlier failed run of
// desplegar.yml.
class ActionCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // An interval of 0 makes following poll without sleeping. It is set before any command runs.
    follow_env_.set(std::string(kFollowIntervalVariable), "0");
    world_.fixture.write_colleague(".gitea/workflows/desplegar.yml", kDeployWorkflow);
    world_.fixture.write_colleague(".gitea/workflows/borrar-cache.yml", kCleanWorkflow);
    world_.fixture.colleague_commit("Acciones");
    world_.fixture.colleague_push();
    // This tag is the version launches run on, and it is sent as "refs/tags/v1.2.0".
    world_.fixture.colleague_tag("v1.2.0");
    bring_project_up_to_date();
    // An older run of the same action, already finished.
    world_.rest.add_run("ana", "informe",
                        quenvar::testing::FakeRun{.title = "anterior", .workflow = "desplegar.yml",
                                                  .ref = "refs/tags/v1.1.0", .status = "completed",
                                                  .conclusion = "failure"});
  }

  // Fetches, then fast-forwards to origin/main; --ff-only fails rather than create a merge commit.
  void bring_project_up_to_date() const {
    world_.fixture.project_fetch();
    world_.fixture.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  }

  std::vector<quenvar::testing::FakeDispatch> dispatches() const { return world_.rest.dispatches(); }

  // Counts dispatch attempts by request path, so refused ones are counted too.
  std::size_t dispatch_requests() const {
    std::size_t count = 0;
    for (const auto& request : world_.api_requests()) count += request.path.ends_with("/dispatches");
    return count;
  }

  // Following a run lists the runs without waiting between listings (the
  // built program inherits the variable too).
  quenvar::testing::EnvGuard follow_env_;
  CommandWorld world_;
};

// The Version field is missing from "Campos" because it is filled with the tag. The YAML's leading
// comment line becomes the description, and "*" marks the required choice.
TEST_F(ActionCommands, ListWithFieldsAndTheVersionTheyRunOn) {
  const auto run = world_.run({"acciones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "Acciones de informe (se lanzan sobre la versión v1.2.0):\n\n"
            "  «Borrar caché»  (delicada)\n\n"
            "  «Desplegar»\n"
            "     Publica la versión en el servidor de pruebas o en el real.\n"
            "     Campos: --entorno=… [pruebas|real] (por defecto: pruebas) *  --limpiar=… (por defecto: false)\n\n"
            "Para lanzar una:  quenvar lanzar \"<acción>\" [--campo=valor …] [--seguir]\n");
  // Listing only reads; no activity event is recorded.
  EXPECT_TRUE(world_.events().empty());  // listing records nothing
}

// On a new branch the actions are still listed, headed by the first failing launch precondition.
TEST_F(ActionCommands, ListSaysWhyTheyCannotBeLaunchedNow) {
  world_.fixture.in_project({"switch", "--quiet", "-c", "borrador"});
  const auto run = world_.run({"acciones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(run.out.starts_with("Acciones de informe — ahora no se pueden lanzar: Las acciones se lanzan desde "
                                  "la principal (quenvar cambiar principal).\n\n  «Borrar caché»  (delicada)\n"))
      << run.out;
}

// Control bytes written raw in the comment, and escapes in the quoted YAML name, are removed with
// their parameters, so the name shows only as "Raro".
TEST_F(ActionCommands, NamesFromTheRepositoryAreMadeSafe) {
  world_.fixture.write_colleague(".gitea/workflows/raro.yml",
                                 "# Hace \x1b[2Jcosas\x07 raras\n"
                                 "name: \"Raro\\e]0;robado\\a\\e[31m\"\n"
                                 "on: workflow_dispatch\n");
  world_.fixture.colleague_commit("Acción rara");
  world_.fixture.colleague_push();
  // A new tag on the new commit keeps zero changes since the version.
  world_.fixture.colleague_tag("v1.3.0");
  bring_project_up_to_date();
  const auto run = world_.run({"acciones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("  «Raro»\n     Hace cosas raras\n\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find('\x07'), std::string::npos);
}

// Each listing of runs moves the new run one state along this sequence, and following prints one
// label per change until the run has ended.
TEST_F(ActionCommands, LaunchAndFollowUntilItEnds) {
  world_.extra.advance_runs_when_listed("ana", "informe",
                                        {{"queued", ""}, {"in_progress", ""}, {"completed", "success"}});
  // "--limpiar" without "=" is sent as "true". "-m" becomes the event's message, and "--seguir"
  // follows the run.
  const auto run = world_.run({"lanzar", "Desplegar", "--entorno=real", "--limpiar", "--seguir", "-m", "Para Luis"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out,
            "«Desplegar» lanzada sobre la versión v1.2.0 de informe.\n"
            "  En cola\n"
            "  En curso\n"
            "  Correcto\n");
  const auto sent = dispatches();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].workflow, "desplegar.yml");
  EXPECT_EQ(sent[0].ref, "refs/tags/v1.2.0");
  EXPECT_EQ(sent[0].login, "ana");
  // Version is filled with the tag and every value is sent as a string, the boolean included.
  EXPECT_EQ(sent[0].inputs, nlohmann::json({{"Version", "v1.2.0"}, {"entorno", "real"}, {"limpiar", "true"}}));

  // Following still records a single event for the launch.
  const auto events = world_.events_of("accion_lanzada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["proyecto"], "ana/informe");
  EXPECT_EQ(events[0]["versionTrabajo"], "Principal");
  EXPECT_EQ(events[0]["mensaje"], "Para Luis");
  EXPECT_EQ(events[0]["error"], "");
}

// A lower-case name finds «Desplegar». A run that ends in failure makes the command exit 1, and
// the same error text goes to stderr and into the event.
TEST_F(ActionCommands, AFollowedRunThatFailsIsAnError) {
  world_.extra.advance_runs_when_listed("ana", "informe", {{"queued", ""}, {"completed", "failure"}});
  const auto run = world_.run({"lanzar", "desplegar", "--seguir"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "«Desplegar» lanzada sobre la versión v1.2.0 de informe.\n  En cola\n  Falló\n");
  EXPECT_EQ(run.err, "Error: «Desplegar» ha terminado con errores.\n");
  const auto events = world_.events_of("accion_lanzada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], false);
  EXPECT_EQ(events[0]["error"], "«Desplegar» ha terminado con errores.");
}

// launch_action is called directly with max_polls 3 so giving up does not take 720 polls; the run
// never leaves "queued", so only "En cola" is printed.
TEST_F(ActionCommands, FollowingGivesUpAfterItsLastListing) {
  // The run stays queued; three listings stand for the hour.
  auto direct = world_.direct_context();
  const git::ActionInfo action{.file = "desplegar.yml", .name = "Desplegar"};
  const CommandLine command_line = parse_command_line(std::vector<std::string>{"lanzar", "--seguir"});
  const auto result = launch_action(*direct->context, world_.project, action, "v1.2.0", {{"entorno", "pruebas"}},
                                    command_line, FollowSettings{.interval = std::chrono::milliseconds(0), .max_polls = 3});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "La acción sigue en marcha después de una hora; consulta «quenvar ejecuciones».");
  EXPECT_EQ(direct->out.str(), "«Desplegar» lanzada sobre la versión v1.2.0 de informe.\n  En cola\n");
  std::size_t listings = 0;
  for (const auto& request : world_.api_requests()) listings += request.path.ends_with("/actions/runs");
  // One listing before the dispatch finds the newest existing run, then one listing per poll: 1 +
  // 3 = 4.
  EXPECT_EQ(listings, 1u + 3u);  // the newest run before the start, then one per poll
}

// Actions match by name or by file name, in any case, and field names match in any case too
// (--ENTORNO). A --version value is ignored because the version input always gets the tag. The
// boolean "limpiar" passes "no" through unchanged.
TEST_F(ActionCommands, FieldValuesFromTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    nlohmann::json inputs;
  };
  const std::vector<Case> cases = {
      {{"lanzar", "Desplegar"}, {{"Version", "v1.2.0"}, {"entorno", "pruebas"}, {"limpiar", "false"}}},
      {{"lanzar", "desplegar.yml", "--ENTORNO=real", "--limpiar"},
       {{"Version", "v1.2.0"}, {"entorno", "real"}, {"limpiar", "true"}}},
      // Without "=" a field is a flag and its value a positional: the default is sent.
      {{"lanzar", "DESPLEGAR", "--entorno", "real"}, {{"Version", "v1.2.0"}, {"entorno", "pruebas"}, {"limpiar", "false"}}},
      {{"lanzar", "desplegar", "--limpiar=no", "--version=v0.0.1"},
       {{"Version", "v1.2.0"}, {"entorno", "pruebas"}, {"limpiar", "no"}}},
  };
  // Dispatches accumulate across runs of the same world, so after row i there are i + 1.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto run = world_.run(cases[i].args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out,
              "«Desplegar» lanzada sobre la versión v1.2.0 de informe.\n"
              "Sigue su estado con: quenvar ejecuciones   (o añade --seguir)\n");
    const auto sent = dispatches();
    ASSERT_EQ(sent.size(), i + 1);
    EXPECT_EQ(sent.back().inputs, cases[i].inputs) << i;
  }
}

// A file name must match exactly, so ".yaml" does not find "desplegar.yml". Choice values are
// case-sensitive ("Real" is refused). A blank value counts as missing for a required field, and
// the message quotes the field's description.
TEST_F(ActionCommands, RefusedChoicesAndMissingFields) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"lanzar"}, "Indica qué acción: quenvar lanzar \"<acción>\" (mira «quenvar acciones»)."},
      {{"lanzar", "Nada"}, "No hay ninguna acción «Nada». Mira «quenvar acciones»."},
      {{"lanzar", "desplegar.yaml"}, "No hay ninguna acción «desplegar.yaml». Mira «quenvar acciones»."},
      {{"lanzar", "Desplegar", "--entorno=otro"}, "--entorno solo admite: pruebas, real"},
      {{"lanzar", "Desplegar", "--entorno=Real"}, "--entorno solo admite: pruebas, real"},
      {{"lanzar", "Desplegar", "--entorno= "}, "Falta el campo obligatorio --entorno=… (Dónde se despliega)"},
  };
  for (const auto& [args, error] : cases) {
    const auto run = world_.run(args);
    EXPECT_EQ(run.code, 1) << error;
    EXPECT_EQ(run.out, "") << error;
    EXPECT_EQ(run.err, "Error: " + error + "\n");
  }
  // Every refusal happens before any dispatch.
  EXPECT_TRUE(dispatches().empty());
}

// The question is printed before reading an answer. "n" and end of input both launch nothing and
// still exit 0. "sí" accepts, and "--si" skips the question. The file stem "borrar-cache" and a
// lower-case name both find the action.
TEST_F(ActionCommands, ADelicateActionAsksFirst) {
  const std::string question =
      "«Borrar caché» es una acción delicada sobre informe.\n¿Seguro que quieres lanzarla? (s/n): ";
  const std::string launched = "«Borrar caché» lanzada sobre la versión v1.2.0 de informe.\n"
                               "Sigue su estado con: quenvar ejecuciones   (o añade --seguir)\n";
  // No, and no answer at all, launch nothing and tell the central console nothing.
  for (const std::string input : {"n\n", ""}) {
    const auto run = world_.run({"lanzar", "Borrar caché"}, input);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, question + "No se ha lanzado nada.\n");
  }
  // Declined launches leave neither a dispatch nor an event.
  EXPECT_TRUE(dispatches().empty());
  EXPECT_TRUE(world_.events_of("accion_lanzada").empty());

  auto run = world_.run({"lanzar", "borrar-cache"}, "sí\n");
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, question + launched);
  run = world_.run({"lanzar", "borrar caché", "--si"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, launched);
  EXPECT_EQ(dispatches().size(), 2u);
  EXPECT_EQ(world_.events_of("accion_lanzada").size(), 2u);
}

// A 403 on the dispatch is not retried: one attempt, the permission message, and a failed event.
TEST_F(ActionCommands, AForbiddenStartFailsAtOnce) {
  world_.gitea.fail_next(403, "prohibido", ".*/dispatches");
  world_.clear_requests();
  const auto run = world_.run({"lanzar", "Desplegar"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: No tienes permiso para hacer esto en este proyecto.\n");
  EXPECT_EQ(dispatch_requests(), 1u);
  const auto events = world_.events_of("accion_lanzada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["ok"], false);
}

// A 404 on the tag ref triggers exactly one retry with the bare name. Here that fails as well,
// giving two requests and the not-found message.
TEST_F(ActionCommands, ANotFoundTagIsTriedAgainAsABareName) {
  world_.gitea.fail_next(404, "ref not found", ".*/dispatches");
  world_.clear_requests();
  const auto run = world_.run({"lanzar", "Desplegar"});
  // The fake server reads a bare name as a branch, which does not exist.
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: El servidor no encuentra lo que se ha pedido.\n");
  EXPECT_EQ(dispatch_requests(), 2u);
}

// Two published commits after the tag give since_version 2, so the launch is refused before any
// dispatch.
TEST_F(ActionCommands, ChangesSinceTheVersionMustBePublishedFirst) {
  world_.fixture.colleague_publish("uno.txt", "1\n", "uno");
  world_.fixture.colleague_publish("dos.txt", "2\n", "dos");
  bring_project_up_to_date();
  const auto run = world_.run({"lanzar", "Desplegar"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Error: Hay 2 cambio(s) desde la versión v1.2.0: publica una nueva versión (quenvar publicar).\n");
  EXPECT_TRUE(dispatches().empty());
}

// A known workflow is shown by its name, an unknown one by its file. The ref loses "refs/tags/"
// and its escape sequence. Columns are padded and the start time goes through run_start_text.
TEST_F(ActionCommands, RecentRunsWithTheirLabels) {
  world_.rest.add_run("ana", "informe",
                      quenvar::testing::FakeRun{.title = "x", .workflow = "desplegar.yml", .ref = "refs/tags/v1.2.0",
                                                .status = "completed", .conclusion = "success",
                                                .started_at = "2025-03-04T09:15:27Z"});
  // A workflow that no longer exists, on a version whose name carries terminal codes.
  world_.rest.add_run("ana", "informe",
                      quenvar::testing::FakeRun{.title = "y", .workflow = "antiguo.yml",
                                                .ref = "refs/tags/v1.0.0\x1b[2J", .status = "in_progress",
                                                .conclusion = "", .started_at = "2025-03-05T10:00:00Z"});
  const auto run = world_.run({"ejecuciones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Últimas ejecuciones de informe:\n"
            "  En curso    antiguo.yml                  v1.0.0     2025-03-05 10:00\n"
            "  Correcto    Desplegar                    v1.2.0     2025-03-04 09:15\n"
            "  Falló       Desplegar                    v1.1.0     2024-05-06 10:00\n");
  // Listing runs records no event.
  EXPECT_TRUE(world_.events().empty());
}

// A world without workflows answers "acciones" without fetching or calling the server.
// "ejecuciones" with no runs gets its own message, and a 500 on the runs listing shows the status
// and body.
TEST(ActionCommandsWithout, NoWorkflowsNoServer) {
  CommandWorld world;
  world.clear_requests();
  auto run = world.run({"acciones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "informe no tiene acciones.\n");
  EXPECT_TRUE(world.gitea.requests().empty());  // neither a fetch nor a REST request

  run = world.run({"ejecuciones"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "informe aún no tiene ejecuciones.\n");

  world.gitea.fail_next(500, "roto", ".*/actions/runs");
  run = world.run({"ejecuciones"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: El servidor respondió 500: roto\n");
}

}  // namespace
}  // namespace quenvar::cli
