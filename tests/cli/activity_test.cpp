// What the central console hears of console commands: one event per run of a
// recording word, marked as coming from the console, stored in the shared
// queue and delivered once before the program ends.

#include "cli/activity.hpp"

#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "central/delivery.hpp"
#include "cli_support.hpp"
#include "store/database.hpp"
#include "store/pending_events.hpp"
#include "support/env_guard.hpp"
#include "support/fake_console.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Every word in the table, synonyms included, maps to its event type. Matching is exact, so a
// wrong case, an accent or an extra letter gives no type, as do the words that only read.
TEST(ActivityType, OnlyTheWordsThatChangeSomethingShared) {
  const std::vector<std::pair<std::string, std::string>> recording = {
      {"subir", "subir"},
      {"carga", "subir"},
      {"cargar", "subir"},
      {"descargar", "descargar"},
      {"descarga", "descargar"},
      {"bajar", "descargar"},
      {"lanzar", "accion_lanzada"},
      {"aprobar", "revision_aprobada"},
      {"pedir-cambios", "cambios_pedidos"},
      {"resolver", "conflicto_resuelto"},
      {"publicar", "version_publicada"},
      {"solicitar-revision", "revision_solicitada"},
      {"revision", "revision_solicitada"},
      {"integrar", "revision_integrada"},
  };
  for (const auto& [word, tipo] : recording) EXPECT_EQ(activity_type(word), tipo) << word;
  for (const std::string word : {"estado", "comprobar", "proyectos", "traer-novedades", "novedades", "crear", "cambiar",
                                 "eliminar", "versiones-trabajo", "conflictos", "revisiones", "versiones", "acciones",
                                 "ejecuciones", "subirr", "revisión", "SUBIR", ""}) {
    EXPECT_EQ(activity_type(word), std::nullopt) << word;
  }
}

// first_line cuts at the first line feed and drops a carriage return just before it; a lone "\r"
// stays, and a leading "\n" gives an empty line.
TEST(ActivityFirstLine, UpToTheFirstLineFeed) {
  EXPECT_EQ(first_line("Hay cambios que chocan.\nArchivos afectados:\n  - a.txt"), "Hay cambios que chocan.");
  EXPECT_EQ(first_line("uno\r\ndos"), "uno");
  EXPECT_EQ(first_line("sin salto"), "sin salto");
  EXPECT_EQ(first_line("\nvacía"), "");
  EXPECT_EQ(first_line("con\rretorno"), "con\rretorno");
}

// Delivery uses its own options: a 5000 ms timeout and an empty user agent.
TEST(ActivityDelivery, OwnClientOfFiveSecondsWithoutUserAgent) {
  const auto options = activity_delivery_options();
  EXPECT_EQ(options.timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(options.user_agent, "");
}

// The fixture points the console variable at the fake console, configures one project "informe"
// and stores a console token in the settings table.
class ActivityRecording : public ::testing::Test {
 protected:
  ActivityRecording() {
    env_.set(std::string(central::kConsoleUrlVariable), console_.base_url());
    config_.server = testing::test_server("http://127.0.0.1:9");
    config_.projects.push_back(project("informe", fixture_.project()));
    const auto path = store::database_path();
    EXPECT_TRUE(path);
    database_ = *path;
    auto db = store::open_database(database_);
    EXPECT_TRUE(db);
    // This stored value reaches the console as the Bearer token, as the first test checks.
    EXPECT_TRUE(db->exec("INSERT INTO ajustes (clave, valor) VALUES ('pre_central_equipo_token', 'tok-consola')"));
  }

  store::Project project(const std::string& name, const fs::path& path) const {
    return store::Project{"ana/" + name, name, "ana", name, fixture_.server_url(), path.string()};
  }

  ConsoleContext context() {
    return testing::offline_context(config_, fixture_.user(), ConsoleIo{in_, out_, err_});
  }

  // Records a run of `args` (word first) that answered `result`.
  void record(const std::vector<std::string>& args, const CommandResult& result) {
    const CommandLine command_line = parse_command_line(args);
    const ConsoleContext ctx = context();
    record_command_activity(command_line.word, ctx, command_line, result);
  }

  // The events the console received, in order.
  std::vector<Json> delivered() const {
    std::vector<Json> events;
    for (const auto& batch : console_.batches()) {
      const Json body = batch.json();
      EXPECT_TRUE(body.is_array()) << batch.body;
      for (const auto& event : body) events.push_back(event);
    }
    return events;
  }

  // Counts the events still pending in the database.
  std::size_t queued() const { return store::load_pending_events(database_, -1).size(); }

  quenvar::testing::GitFixture fixture_;
  quenvar::testing::FakeConsole console_;
  quenvar::testing::EnvGuard env_;
  store::Config config_;
  fs::path database_;
  std::istringstream in_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Both message options are given, so the test shows which wins. The error is multi-line, so it
// shows that only its first line is kept.
TEST_F(ActivityRecording, OneEventMarkedAsFromTheConsoleReachesTheConsole) {
  record({"subir", "-m", " Arreglo ", "--mensaje", "otro"},
         std::unexpected(std::string("Hay cambios que chocan.\nArchivos afectados:\n  - a.txt")));

  const auto batches = console_.batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].path, "/api/v1/eventos");
  EXPECT_EQ(batches[0].header("Authorization"), "Bearer tok-consola");
  EXPECT_EQ(batches[0].header("User-Agent"), "");  // the console's own client sends none

  const auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  const Json& event = events[0];
  EXPECT_EQ(event["tipo"], "subir");
  EXPECT_EQ(event["ok"], false);
  EXPECT_EQ(event["proyecto"], "ana/informe");
  EXPECT_EQ(event["versionTrabajo"], "Principal");
  EXPECT_EQ(event["usuario"], "ana");
  // The message is trimmed.
  EXPECT_EQ(event["mensaje"], "Arreglo");  // -m wins over --mensaje, trimmed
  EXPECT_EQ(event["error"], "Hay cambios que chocan.");
  EXPECT_EQ(event["detalle"], (Json{{"consola", true}}));
  const std::string id = event["id"];
  // The id is digits ending in "00", then this process's id, then a number.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9]+00-" + std::to_string(::getpid()) + "-[0-9]+"))) << id;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // "fecha" is in whole seconds since the epoch; 60 s of slack absorbs slow runs.
  EXPECT_LE(std::abs(static_cast<long long>(event["fecha"].get<std::int64_t>()) - now), 60);

  // Once the console accepts the batch, the event leaves the pending queue. The context's streams
  // stay empty.
  EXPECT_EQ(queued(), 0u);  // accepted, so no longer pending
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "");
}

// On a work branch, versionTrabajo carries the branch name; on main it was "Principal".
TEST_F(ActivityRecording, SuccessOnAWorkBranchNamesTheBranch) {
  fixture_.in_project({"switch", "--quiet", "-c", "informe-marzo"});
  record({"descargar"}, {});
  const auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["tipo"], "descargar");
  EXPECT_EQ(events[0]["ok"], true);
  EXPECT_EQ(events[0]["error"], "");
  EXPECT_EQ(events[0]["mensaje"], "");
  EXPECT_EQ(events[0]["versionTrabajo"], "informe-marzo");
}

// With two projects and the current folder outside both, no project can be chosen, so project and
// version stay empty and only the error's first line is kept.
TEST_F(ActivityRecording, NoProjectChosenLeavesProjectAndVersionEmpty) {
  // Two projects and a current folder outside both: nothing to choose.
  const fs::path second = fixture_.root() / "segundo";
  fixture_.clone_as_project(second, quenvar::testing::GitFixture::Layout::History);
  config_.projects.push_back(project("segundo", second));
  record({"resolver", "--mio"}, std::unexpected(std::string("¿Sobre qué proyecto?\nTus proyectos: informe, segundo")));
  const auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["tipo"], "conflicto_resuelto");
  EXPECT_EQ(events[0]["proyecto"], "");
  EXPECT_EQ(events[0]["versionTrabajo"], "");
  EXPECT_EQ(events[0]["error"], "¿Sobre qué proyecto?");

  // Named with -p, the same two projects give one.
  record({"resolver", "-p", "SEGUNDO"}, {});
  const auto both = delivered();
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["proyecto"], "ana/segundo");
}

// Non-recording words neither queue nor send anything, whatever their arguments.
TEST_F(ActivityRecording, WordsThatRecordNothingStoreAndSendNothing) {
  for (const std::string word : {"estado", "crear", "eliminar", "traer-novedades", "conflictos", "palabra"}) {
    record({word, "x"}, {});
  }
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(console_.batch_count(), 0u);
}

// skip_command_activity on the context suppresses the later record_command_activity for that
// context.
TEST_F(ActivityRecording, ASkippedRunStoresAndSendsNothing) {
  const CommandLine command_line = parse_command_line(std::vector<std::string>{"publicar"});
  const ConsoleContext ctx = context();
  skip_command_activity(ctx);
  record_command_activity(command_line.word, ctx, command_line, {});
  EXPECT_EQ(queued(), 0u);
  EXPECT_EQ(console_.batch_count(), 0u);
}

// A 503 is reported on stderr and the event stays queued.
TEST_F(ActivityRecording, ARefusedDeliveryKeepsTheEventQueuedForLater) {
  console_.answer_with(503);
  ::testing::internal::CaptureStderr();
  record({"integrar"}, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Consola central: actividad rechazada (503"), std::string::npos) << err;
  EXPECT_EQ(queued(), 1u);

  // The next recording run delivers both, the older one first.
  console_.answer_with(200);
  // The next recording run sends both events in one batch, the older first. delivered() also
  // counts the refused batch, hence three.
  record({"aprobar", "7"}, {});
  const auto events = delivered();
  ASSERT_EQ(events.size(), 3u);  // the refused batch, then the two together
  EXPECT_EQ(events[1]["tipo"], "revision_integrada");
  EXPECT_EQ(events[2]["tipo"], "revision_aprobada");
  EXPECT_EQ(queued(), 0u);
}

// A closed port costs less than 5 s, keeps the event queued and writes nothing to the context's
// streams.
TEST_F(ActivityRecording, AnUnreachableConsoleHoldsTheRunUpBrieflyAndKeepsTheEvent) {
  env_.set(std::string(central::kConsoleUrlVariable), quenvar::testing::closed_port_url());
  const auto start = std::chrono::steady_clock::now();
  record({"bajar"}, {});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(err_.str(), "");
}

// The trigger makes every insert into the queue fail. The failure goes to stderr, and the older
// pending event is still delivered, alone, because the new one was never stored.
TEST_F(ActivityRecording, AQueueThatCannotBeWrittenIsReportedAndStillDelivers) {
  // An older event waits; then the table cannot take a new row.
  ASSERT_TRUE(store::insert_pending_event(database_, "viejo-1", R"({"id":"viejo-1","tipo":"subir"})", 1));
  {
    auto db = store::open_database(database_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TRIGGER no_mas BEFORE INSERT ON eventos_pendientes BEGIN "
                         "SELECT RAISE(ABORT, 'cola llena'); END"));
  }
  ::testing::internal::CaptureStderr();
  record({"subir"}, {});
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("No se pudo apuntar la actividad: ")) << err;
  const auto events = delivered();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["id"], "viejo-1");
}

// The whole run: recording follows the command, and never changes its exit code.
TEST_F(ActivityRecording, ARunRecordsAfterTheCommandAndKeepsItsExitCode) {
  // The console answers 500 so the run's event stays queued and can be read back from the
  // database.
  auto credentials = std::make_shared<platform::MemoryCredentialStore>();
  ASSERT_TRUE(credentials->write("Quenvar", "ana@http://127.0.0.1:9", "tok-ana"));
  testing::save_stored_config(config_);
  console_.answer_with(500);

  ::testing::internal::CaptureStderr();
  // The upper-case word "SUBIR" is still recorded as "subir". "-p nada" names no configured
  // project, so the command fails.
  const auto run = testing::run_in_process({"SUBIR", "-p", "nada"}, testing::memory_services(credentials));
  (void)::testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.code, 1);
  ASSERT_TRUE(run.err.starts_with("Error: ")) << run.err;
  ASSERT_EQ(queued(), 1u);
  const Json event = Json::parse(store::load_pending_events(database_, -1)[0].datos);
  EXPECT_EQ(event["tipo"], "subir");
  EXPECT_EQ(event["ok"], false);
  EXPECT_EQ(event["proyecto"], "");  // -p names no project
  // The stored error is exactly the text the command printed after "Error: ".
  EXPECT_EQ("Error: " + event["error"].get<std::string>() + "\n", run.err);

  // A run that fails before any command (nobody signed in) records nothing.
  store::Config signed_out = config_;
  // With no server configured, the run fails before any command, so nothing is queued and no batch
  // is sent, not even the pending one.
  signed_out.server.reset();
  testing::save_stored_config(signed_out);
  console_.answer_with(200);
  const auto refused = testing::run_in_process({"subir"}, testing::memory_services(credentials));
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(queued(), 1u);
  EXPECT_EQ(console_.batch_count(), 1u);
}

}  // namespace
}  // namespace quenvar::cli
