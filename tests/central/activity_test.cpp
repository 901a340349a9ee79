/*
 * Checks how new_activity_event builds ids from clock, process id and a per-process counter, and
 * how the event_with_* builders and message trimming shape an event. It also checks how
 * activity_event_json orders keys and handles bad bytes, and how an operation result becomes one
 * or two events. The fixture tests then read back the rows that queue_activity_event,
 * record_operation_result and store_activity_event leave in the database at a temporary path.
 * These cover the 5000-row cap and a store failure, while a callback counts how often delivery is
 * started.
 */
#include "central/activity.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "store/database.hpp"
#include "store/pending_events.hpp"
#include "support/env_guard.hpp"

namespace quenvar::central {
namespace {

// Keeps empty pieces: "a--b" gives a, empty and b, and text without the separator gives one piece.
// The loop ends when find returns npos, and substr then takes the rest.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const auto pos = text.find(separator, start);
    parts.push_back(text.substr(start, pos - start));
    if (pos == std::string::npos) return parts;
    start = pos + 1;
  }
}

// The id of the first event a fresh process makes, read from a child process.
std::string first_id_of_a_new_process() {
  // A pipe carries the child's id back. The child leaves through _exit, so no static destructors
  // or exit handlers of the test process run in the copy.
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string id = new_activity_event("app_abierta").id;
    [[maybe_unused]] auto written = ::write(fds[1], id.data(), id.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent closed its write end first, so read returns 0 once the child exits, which ends the
  // loop below.
  std::string id;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) id.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return id;
}

TEST(ActivityEvent, IdsAreClockProcessAndCounter) {
  // Forked before this process makes any event of its own in this test.
  const auto first = split(first_id_of_a_new_process(), '-');
  ASSERT_EQ(first.size(), 3u);

  // Clock reading taken before the events, giving a lower bound for their clock part.
  const auto before = std::chrono::system_clock::now();
  const ActivityEvent a = new_activity_event("subir");
  const ActivityEvent b = new_activity_event("subir");
  const auto ida = split(a.id, '-'), idb = split(b.id, '-');
  ASSERT_EQ(ida.size(), 3u);
  ASSERT_EQ(idb.size(), 3u);
  EXPECT_EQ(ida[1], std::to_string(::getpid()));
  // Within one process, consecutive events differ by exactly one in the counter part.
  EXPECT_EQ(std::stoull(idb[2]), std::stoull(ida[2]) + 1);
  // The clock part is a multiple of 100 and lies within 100 ns below the earlier reading at most,
  // as nanoseconds truncated to 100 ns steps would be. fecha is that value divided by 10^9, so
  // 1715000000123456700 gives 1715000000.
  EXPECT_EQ(std::stoull(ida[0]) % 100, 0u);
  const auto nanos_before = std::chrono::duration_cast<std::chrono::nanoseconds>(before.time_since_epoch()).count();
  EXPECT_GE(std::stoull(ida[0]) + 100, static_cast<std::uint64_t>(nanos_before));
  EXPECT_EQ(a.fecha, std::stoull(ida[0]) / 1'000'000'000u);
  // In the new process the counter starts at 0, even though this one is further on.
  EXPECT_EQ(first[2], "0");
  EXPECT_NE(first[1], ida[1]);

  EXPECT_EQ(a.tipo, "subir");
  EXPECT_TRUE(a.ok);
  EXPECT_TRUE(a.detalle.is_null());
}

TEST(ActivityEvent, JsonHasFixedKeyOrderAndSortedDetail) {
  ActivityEvent event;
  event.id = "1715000000123456700-4242-0";
  event.fecha = 1715000000;
  event.tipo = "conflicto";
  event.proyecto = "ana/informe";
  event.versionTrabajo = "Principal";
  event.usuario = "ana";
  event.detalle = nlohmann::json::object();
  event.detalle["archivos"] = 2;
  event.detalle["al"] = "al subir";
  // Adding the error turns ok false. The expected text shows the fixed key order, an empty mensaje
  // still written, escaped quotes, and detalle keys sorted, with al before archivos although it
  // was inserted later.
  event = event_with_error(std::move(event), "Hay cambios que chocan \"aquí\"");
  EXPECT_EQ(activity_event_json(event),
            R"({"id":"1715000000123456700-4242-0","fecha":1715000000,"tipo":"conflicto","ok":false,)"
            R"("proyecto":"ana/informe","versionTrabajo":"Principal","usuario":"ana","mensaje":"",)"
            R"("error":"Hay cambios que chocan \"aquí\"","detalle":{"al":"al subir","archivos":2}})");

  ActivityEvent plain = new_activity_event("app_abierta");
  // A lone 0xFF byte is not valid UTF-8. The serialiser writes the replacement character in its
  // place instead of failing, so the output still parses.
  plain.error = "bytes \xFF rotos";
  const auto parsed = nlohmann::json::parse(activity_event_json(plain));
  EXPECT_TRUE(parsed["detalle"].is_null());
  EXPECT_EQ(parsed["error"], "bytes \xEF\xBF\xBD rotos");
}

TEST(ActivityEvent, BuildersAndMessageTrimming) {
  struct Case {
    std::string typed;
    std::string kept;
  };
  // Trimming works on both ends and covers Unicode white space beyond ASCII. A string of only
  // spaces becomes empty. Text with invalid bytes is kept byte for byte, spaces included.
  const std::vector<Case> cases = {
      {"   Cambios del capítulo 2  \n", "Cambios del capítulo 2"},
      {"     ", ""},
      {"\xC2\xA0\xE3\x80\x80hola\xE2\x80\xA8\t", "hola"},  // no-break space, ideographic space, line separator
      {"a \xE2\x80\x8B", "a \xE2\x80\x8B"},                // zero-width space is not white space
      {"\xFF x \xFF", "\xFF x \xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_with_message(new_activity_event("subir"), c.typed).mensaje, c.kept);

  // Each builder returns the changed event, so they chain. The detail object keeps its keys sorted
  // when dumped.
  const auto event = event_with_detail(
      event_with_work_version(event_with_project(new_activity_event("accion_lanzada"), "ana/informe"), "cambios"),
      {{"nombre", "Publicar"}, {"version", "1.2.0"}});
  EXPECT_EQ(event.proyecto, "ana/informe");
  EXPECT_EQ(event.versionTrabajo, "cambios");
  EXPECT_EQ(event.detalle.dump(), R"({"nombre":"Publicar","version":"1.2.0"})");
  EXPECT_TRUE(event.ok);
  const auto failed = event_with_error(event, "No se puede conectar con el servidor.");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "No se puede conectar con el servidor.");

  // A false first flag gives empty text whatever the name. Both flags true give the fixed text
  // Principal in place of the branch name. True then false gives the name as given.
  EXPECT_EQ(work_version_text(false, false, "x"), "");
  EXPECT_EQ(work_version_text(true, true, "master"), "Principal");
  EXPECT_EQ(work_version_text(true, false, "cambios"), "cambios");
}

TEST(ActivityEvent, OperationResultsGiveTheirEvents) {
  const auto base = event_with_work_version(event_with_project(new_activity_event("subir"), "ana/informe"), "Principal");

  // A failure before any result (the unexpected side) gives one failed event carrying that text.
  const auto failed = operation_result_events(base, std::unexpected(std::string("El servidor no responde.")), kWhileUploading);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_FALSE(failed[0].ok);
  EXPECT_EQ(failed[0].error, "El servidor no responde.");

  const auto ok = operation_result_events(base, OperationResult{true, "Cambios subidos.", 0}, kWhileUploading);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_TRUE(ok[0].ok);
  EXPECT_EQ(ok[0].error, "");
  // A success keeps the base event's id.
  EXPECT_EQ(ok[0].id, base.id);

  // A refusal with two conflicting files gives two events. First comes a new conflicto event with
  // its own id, the base's project and work version, ok set, and a detail holding the phase text
  // and the file count. Second comes the original operation, failed, with the message as its
  // error.
  const auto conflict = operation_result_events(base, OperationResult{false, "Hay cambios que chocan.", 2}, kWhileUploading);
  ASSERT_EQ(conflict.size(), 2u);
  EXPECT_EQ(conflict[0].tipo, "conflicto");
  EXPECT_NE(conflict[0].id, base.id);
  EXPECT_EQ(conflict[0].proyecto, "ana/informe");
  EXPECT_EQ(conflict[0].versionTrabajo, "Principal");
  EXPECT_TRUE(conflict[0].ok);
  EXPECT_EQ(conflict[0].detalle.dump(), R"({"al":"al subir","archivos":2})");
  EXPECT_EQ(conflict[1].tipo, "subir");
  EXPECT_FALSE(conflict[1].ok);
  EXPECT_EQ(conflict[1].error, "Hay cambios que chocan.");

  // A refusal with no conflicting files gives only the failed event.
  const auto refused = operation_result_events(base, OperationResult{false, "Todavía no.", 0}, kWhileMerging);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].error, "Todavía no.");

  // A repository operation's outcome gives the same summary.
  const auto from_outcome = summary_of(git::OutcomeResult(git::conflict_outcome({"a.txt", "b.txt"})));
  ASSERT_TRUE(from_outcome);
  EXPECT_FALSE(from_outcome->ok);
  EXPECT_EQ(from_outcome->conflicting_files, 2u);
  EXPECT_EQ(from_outcome->message, git::conflict_outcome({"a.txt", "b.txt"}).message);
  EXPECT_EQ(summary_of(git::OutcomeResult(std::unexpected(std::string("x")))).error(), "x");
  EXPECT_TRUE(summary_of(git::OutcomeResult(git::ok_outcome("Hecho."))).value().ok);
}

class ActivityQueueTest : public ::testing::Test {
 protected:
  // Reads rows ordered by creado, then rowid, so rows created in the same second keep their
  // insertion order.
  std::vector<std::pair<std::string, std::int64_t>> rows() {
    std::vector<std::pair<std::string, std::int64_t>> out;
    auto db = store::open_database(db_path);
    EXPECT_TRUE(db);
    auto st = db->prepare("SELECT datos, creado FROM eventos_pendientes ORDER BY creado, rowid");
    EXPECT_TRUE(st);
    while (st->step().value_or(false)) out.emplace_back(st->column_text(0).value_or(""), st->column_int64(1));
    return out;
  }
  testing::TempDir dir;
  // The datos folder is not created by the fixture, so the calls under test must cope with it
  // being absent.
  fs::path db_path = dir.path() / "datos" / "quenvar.db";
};

TEST_F(ActivityQueueTest, RecordingAConflictQueuesTwoRowsAndStartsDeliveryEachTime) {
  int deliveries = 0;
  const auto event = event_with_message(
      event_with_work_version(event_with_project(new_activity_event("subir"), "ana/informe"), "Principal"), " Texto ");
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // The user name given here ends up in each row's usuario field, and the message " Texto " is
  // stored trimmed as "Texto".
  record_operation_result(db_path, "ana", event, OperationResult{false, "Hay cambios que chocan.", 2}, kWhileUploading,
                          [&] { ++deliveries; });
  // The callback runs once per stored event, so two rows mean two delivery starts.
  EXPECT_EQ(deliveries, 2);
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 2u);
  const auto conflict = nlohmann::json::parse(stored[0].first);
  const auto upload = nlohmann::json::parse(stored[1].first);
  EXPECT_EQ(conflict["tipo"], "conflicto");
  EXPECT_EQ(conflict["usuario"], "ana");
  EXPECT_EQ(conflict["detalle"], (nlohmann::json{{"al", "al subir"}, {"archivos", 2}}));
  EXPECT_EQ(upload["tipo"], "subir");
  EXPECT_EQ(upload["ok"], false);
  EXPECT_EQ(upload["mensaje"], "Texto");
  EXPECT_EQ(upload["usuario"], "ana");
  EXPECT_EQ(upload["error"], "Hay cambios que chocan.");
  // creado is in whole seconds, no earlier than the time read before recording.
  EXPECT_GE(stored[1].second, before);

  // The same event again is ignored by id; delivery still starts.
  queue_activity_event(db_path, "ana", event, [&] { ++deliveries; });
  EXPECT_EQ(rows().size(), 2u);
  EXPECT_EQ(deliveries, 3);
}

TEST_F(ActivityQueueTest, QueueKeepsTheNewest5000) {
  {
    auto db = store::open_database(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("BEGIN"));
    for (int i = 0; i < 5000; ++i) {
      // Fills the queue to 5000 rows with creado 1000 to 5999, in one transaction.
      ASSERT_TRUE(store::insert_pending_event(*db, "viejo-" + std::to_string(i), "{}", 1000 + i));
    }
    ASSERT_TRUE(db->exec("COMMIT"));
  }
  // One more row would make 5001, so the row with the oldest creado, 1000, is removed; 1001 comes
  // first and the new event last.
  ASSERT_TRUE(store_activity_event(db_path, "", new_activity_event("app_abierta")));
  const auto stored = rows();
  ASSERT_EQ(stored.size(), 5000u);
  EXPECT_EQ(stored.front().second, 1001);  // the oldest one is gone
  EXPECT_EQ(nlohmann::json::parse(stored.back().first)["tipo"], "app_abierta");
}

TEST_F(ActivityQueueTest, AStoreFailureIsOneLineOnStandardErrorAndDeliveryStillStarts) {
  // A regular file where the database's folder should be makes storing fail.
  const fs::path blocker = dir.path() / "no-es-carpeta";
  std::ofstream(blocker) << "x";
  int deliveries = 0;
  ::testing::internal::CaptureStderr();
  queue_activity_event(blocker / "quenvar.db", "ana", new_activity_event("subir"), [&] { ++deliveries; });
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("No se pudo apuntar la actividad: ")) << err;
  // The failure is reported as exactly one line, and delivery is still started once.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_EQ(deliveries, 1);
}

}  // namespace
}  // namespace quenvar::central
