// The actions view through the dispatcher: the workflows committed in the
// project, the runs, jobs and cleaned logs the fake Gitea serves, and an
// action launched on a version and followed to its end by its watcher.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app_world.hpp"
#include "commands/actions.hpp"
#include "project_command_checks.hpp"

// g++ 12 warns when a designated initializer leaves fields to their defaults,
// which is exactly what these tests use them for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenvar::commands::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quenvar::testing::ApiRequest;
using quenvar::testing::FakeRun;

// kRunsPath is the pattern fail_next matches, so only run listings fail.
constexpr const char* kId = "ana/informe";
constexpr const char* kRunsPath = ".*/actions/runs";

// A manual workflow with a choice input and a boolean input. Its leading comment lines become the
// description, joined by a space.
constexpr const char* kPublishWorkflow = R"(# Publica el informe
# en la web
name: Publicar
on:
  workflow_dispatch:
    inputs:
      destino:
        description: Dónde
        type: choice
        options: [web, intranet]
        required: true
      confirmar:
        type: boolean
        default: false
jobs: {}
)";

// Manual dispatch given in list form next to push. It is listed with no inputs and danger true.
constexpr const char* kCleanWorkflow = R"(name: Borrar caché
on: [push, workflow_dispatch]
)";

// Push only, so list_actions leaves it out.
constexpr const char* kPushOnly = "name: Comprobar\non: push\n";

// The steps a run the launch started goes through, one per listing.
const std::vector<quenvar::testing::FakeGiteaRestExtra::RunStep> kToSuccess = {
    {"queued", ""}, {"in_progress", ""}, {"completed", "success"}};
const std::vector<quenvar::testing::FakeGiteaRestExtra::RunStep> kToFailure = {
    {"queued", ""}, {"in_progress", ""}, {"completed", "failure"}};

class ActionCommands : public ::testing::Test {
 protected:
  // Watchers poll every 20 ms and give up after 360 polls, about 7.2 seconds, so tests finish
  // quickly.
  ActionCommands() { set_watch_timing({.interval = 20ms, .max_polls = 360}); }
  ~ActionCommands() override {
    world.harness.reset();  // stops the runtime: waiting watchers end with it
    // This must come after the harness reset, once no watcher can still read the timing. Passing
    // an empty setting keeps these numbers out of later tests.
    set_watch_timing({});
  }

  // A colleague commits the workflows and publishes version 1.2.0; the user
  // downloads them.
  void publish_workflows() {
    // Three workflows, then tag 1.2.0. The refresh and update_project bring them into the user's
    // checkout, where list_actions reads them.
    world.fixture.colleague_publish(".gitea/workflows/publicar.yml", kPublishWorkflow, "Acción de publicar");
    world.fixture.colleague_publish(".gitea/workflows/borrar-cache.yml", kCleanWorkflow, "Acción de limpiar");
    world.fixture.colleague_publish(".gitea/workflows/comprobar.yml", kPushOnly, "Comprobación");
    world.fixture.colleague_tag("1.2.0");
    world.refresh_status();
    world.call_ok("update_project", {{"id", kId}});
  }

  // Launches on version 1.2.0 with the name "Publicar". That name and version are what the
  // notification and the events repeat.
  json launch(const std::string& file, const json& inputs = json::object()) {
    return world.call_ok("run_action", {{"id", kId}, {"file", file}, {"name", "Publicar"}, {"version", "1.2.0"},
                                        {"inputs", inputs}});
  }

  std::size_t runs_changed() const { return world.host().events_named(std::string(kRunsChanged)).size(); }

  // Waits until the shared count of active watchers drops to zero. It returns false if that does
  // not happen in time.
  bool watchers_done() const {
    return wait_until([] { return active_action_watches() == 0; });
  }

  AppWorld world;
};

// ---- list_actions ----

TEST_F(ActionCommands, ListsTheCommittedManualWorkflowsSortedByName) {
  // Before the workflows are published there is nothing to list.
  EXPECT_EQ(world.call_ok("list_actions", {{"id", kId}}), json::array());
  publish_workflows();
  const std::size_t recorded = world.harness->queued_events().size();
  const auto reply = world.call("list_actions", {{"id", kId}});
  ASSERT_TRUE(reply && *reply);
  // The list is sorted by file name and the push-only file is missing. Inputs keep their file
  // order, and a boolean's default is the string "false".
  EXPECT_EQ(**reply,
            R"([{"file":"borrar-cache.yml","name":"Borrar caché","inputs":[],"danger":true,"description":""},)"
            R"({"file":"publicar.yml","name":"Publicar","inputs":[)"
            R"({"name":"destino","description":"Dónde","required":true,"default":"","kind":"choice","options":["web","intranet"]},)"
            R"({"name":"confirmar","description":"","required":false,"default":"false","kind":"boolean","options":[]}],)"
            R"("danger":false,"description":"Publica el informe en la web"}])");
  // Listing records no event.
  EXPECT_EQ(world.harness->queued_events().size(), recorded);
}

TEST_F(ActionCommands, ReadCommandsNeedTheProjectThenTheSession) {
  const std::vector<std::pair<std::string, json>> commands = {
      {"list_actions", {}}, {"list_runs", {}}, {"run_jobs", {{"run", 1}}}, {"job_log", {{"job", 1}}}};
  // The order of the checks shows the project is looked up before the session. An unknown id fails
  // even with a valid token.
  for (auto [command, args] : commands) {
    args["id"] = "ana/otro";
    EXPECT_EQ(world.call_error(command, args), kUnknownProject) << command;
  }
  forget_token(world);
  for (auto [command, args] : commands) {
    args["id"] = kId;
    EXPECT_EQ(world.call_error(command, args), kNoSavedSession) << command;
  }
  // With the server removed from the config, the reply changes from a missing saved session to not
  // signed in.
  world.harness->state().config.with([](store::Config& config) { config.server.reset(); });
  for (auto [command, args] : commands) {
    args["id"] = kId;
    EXPECT_EQ(world.call_error(command, args), "No has iniciado sesión.") << command;
  }
  EXPECT_TRUE(world.harness->queued_events().empty());
  EXPECT_TRUE(world.host().events().empty());
}

// ---- list_runs, run_jobs ----

TEST_F(ActionCommands, RunsAndJobsAsTheServerListsThem) {
  // add_run returns the id the fake server gave. The reply lists the newest start first, turns
  // refs/tags/1.1.0 into 1.1.0 and refs/heads/main into main, and builds the run's page URL from
  // the base.
  const auto first = world.rest.add_run("ana", "informe", {0, "Publicar 1.1", "publicar.yml", "refs/tags/1.1.0",
                                                           "completed", "failure", "2024-05-06T10:00:00Z"});
  const auto second = world.rest.add_run("ana", "informe", {0, "Compilar", "build.yaml", "refs/heads/main",
                                                            "in_progress", "", "2024-05-06T11:00:00Z"});
  const std::string base = world.gitea.base_url();
  EXPECT_EQ(world.call_ok("list_runs", {{"id", kId}}),
            json::parse(fmt::format(
                R"([{{"id":{1},"title":"Compilar","workflow":"build.yaml","version":"main","status":"in_progress","conclusion":"","url":"{0}/ana/informe/actions/runs/{1}","started":"2024-05-06T11:00:00Z"}},)"
                R"({{"id":{2},"title":"Publicar 1.1","workflow":"publicar.yml","version":"1.1.0","status":"completed","conclusion":"failure","url":"{0}/ana/informe/actions/runs/{2}","started":"2024-05-06T10:00:00Z"}}])",
                base, second, first)));

  world.rest.add_job("ana", "informe",
                     {41, first, "publicar", "completed", "failure", "s", "c",
                      {{"Preparar", "completed", "success", "s1", "c1"}, {"Subir", "completed", "failure", "s2", "c2"}},
                      ""});
  world.rest.add_job("ana", "informe", {42, first, "avisar", "queued", "", "", "", {}, ""});
  const auto jobs = world.call("run_jobs", {{"id", kId}, {"run", first}});
  ASSERT_TRUE(jobs && *jobs);
  EXPECT_EQ(**jobs,
            R"([{"id":41,"name":"publicar","status":"completed","conclusion":"failure","started":"s","completed":"c","steps":[)"
            R"({"name":"Preparar","status":"completed","conclusion":"success","started":"s1","completed":"c1"},)"
            R"({"name":"Subir","status":"completed","conclusion":"failure","started":"s2","completed":"c2"}]},)"
            R"({"id":42,"name":"avisar","status":"queued","conclusion":"","started":"","completed":"","steps":[]}])");
  // A run with no jobs gives an empty array. The jobs request asks for at most 50.
  EXPECT_EQ(world.call_ok("run_jobs", {{"id", kId}, {"run", second}}), json::array());
  EXPECT_EQ(world.gitea.requests().back().query, "limit=50");
  EXPECT_EQ(world.call_error("run_jobs", {{"id", kId}, {"run", 999}}), "El servidor no encuentra lo que se ha pedido.");
  EXPECT_TRUE(world.harness->queued_events().empty());
}

// ---- job_log ----

TEST_F(ActionCommands, JobLogKeepsTheLastCleanedLines) {
  const auto run = world.rest.add_run("ana", "informe", {});
  auto numbered = [](int count, const char* end) {
    std::string log;
    for (int i = 1; i <= count; ++i) log += fmt::format("2024-05-06T10:11:12.1234567Z \x1b[32mlínea {}\x1b[0m{}", i, end);
    return log;
  };
  auto expected_lines = [](int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += fmt::format("{}línea {}", i == from ? "" : "\n", i);
    return text;
  };
  // Lines of 1,200 bytes: 2,000 of them are beyond the bytes asked for.
  std::string wide;
  // Each line is a four-digit number, a space and 1195 x's. The Range tail therefore cuts deep
  // into the log, and only whole lines survive.
  for (int i = 1; i <= 2000; ++i) wide += fmt::format("{:04} {}\n", i, std::string(1195, 'x'));
  struct Case {
    std::string name;
    std::string log;
    json expected;
  };
  const std::vector<Case> cases = {
      {"1000 lines", numbered(1000, "\n"), {{"text", expected_lines(601, 1000)}, {"truncated", true}}},
      {"400 lines with CRLF", numbered(400, "\r\n"), {{"text", expected_lines(1, 400)}, {"truncated", false}}},
      {"empty", "", {{"text", ""}, {"truncated", false}}},
      {"stamp only, progress, other escapes",
       "2024-05-06T10:11:12.1234567Z \n50%\r100%\n2024-05-06 10:11:12Z texto\nfin \x1b]0;t\x07 \x1b[12",
       {{"text", "\n50%100%\n2024-05-06 10:11:12Z texto\nfin \x1b]0;t\x07 "}, {"truncated", false}}},
  };
  // Job ids start at 61, leaving the earlier numbers free.
  std::int64_t job = 60;
  for (const auto& c : cases) {
    world.rest.add_job("ana", "informe", {++job, run, c.name, "completed", "success", "", "", {}, c.log});
    EXPECT_EQ(world.call_ok("job_log", {{"id", kId}, {"job", job}}), c.expected) << c.name;
  }

  world.rest.add_job("ana", "informe", {++job, run, "ancho", "completed", "success", "", "", {}, wide});
  const json tail = world.call_ok("job_log", {{"id", kId}, {"job", job}});
  EXPECT_TRUE(tail.at("truncated").get<bool>());
  const std::string text = tail.at("text");
  EXPECT_TRUE(text.ends_with(fmt::format("2000 {}", std::string(1195, 'x'))));
  // 399 newlines means 400 lines, 1601 to 2000. The first kept line is whole.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 399);
  EXPECT_TRUE(text.starts_with("1601 ")) << text.substr(0, 10);
  const auto request = world.gitea.requests().back();
  // Only the log's tail is fetched, through a suffix byte range.
  EXPECT_EQ(request.header("Range"), fmt::format("bytes=-{}", gitea::kJobLogTailBytes));

  // A negative job id is not rejected locally. It reaches the server path unchanged, and the
  // server's not-found reply is passed on.
  EXPECT_EQ(world.call_error("job_log", {{"id", kId}, {"job", -1}}), "El servidor no encuentra lo que se ha pedido.");
  EXPECT_EQ(world.gitea.requests().back().path, "/api/v1/repos/ana/informe/actions/jobs/-1/logs");
}

TEST(CleanLogLine, Table) {
  // The stamp is stripped only when offset 4 is '-' and the first space is at offset 20 or later.
  // An ESC [ sequence is removed through its final letter, or to the end if unfinished. ESC ] and
  // a lone trailing ESC stay. A first ESC that does not start a sequence stays as well. Carriage
  // returns are removed everywhere.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"2024-05-06T10:11:12.1234567Z Hola", "Hola"},
      {"2024-05-06T10:11:12Z Hola", "Hola"},                  // first space just at offset 20
      {"2024-05-06T1:11:12Z Hola", "2024-05-06T1:11:12Z Hola"},  // first space before offset 20
      {"2024-05-06 10:11:12Z texto", "2024-05-06 10:11:12Z texto"},
      {"x024/05-06T10:11:12.1234567Z Hola", "x024/05-06T10:11:12.1234567Z Hola"},  // no "-" at offset 4
      {"\x1b[32mOK\x1b[0m", "OK"},
      {"antes \x1b[12;34", "antes "},
      {"a\x1b]b", "a\x1b]b"},
      {"fin\x1b", "fin\x1b"},
      {"\x1b\x1b[1mX", "\x1bX"},
      {"a\rb\r", "ab"},
      {"2024-05-06T10:11:12.1234567Z ", ""},
  };
  for (const auto& [line, cleaned] : cases) EXPECT_EQ(clean_log_line(line), cleaned) << line;
}

// ---- run_action and its watcher ----

TEST_F(ActionCommands, ALaunchedActionIsFollowedToItsEnd) {
  struct Case {
    const std::vector<quenvar::testing::FakeGiteaRestExtra::RunStep>* steps;
    bool ok;
    std::string body;
    bool run_details;  // the dispatch's answer names the run, or the run is found among the newer ones
  };
  const std::vector<Case> cases = {
      {&kToSuccess, true, "«Publicar» (1.2.0) ha terminado correctamente.", true},
      {&kToFailure, false, "«Publicar» (1.2.0) ha terminado con errores.", true},
      {&kToSuccess, true, "«Publicar» (1.2.0) ha terminado correctamente.", false},
      {&kToFailure, false, "«Publicar» (1.2.0) ha terminado con errores.", false},
  };
  // The four cases share one world. Each adds another earlier run that finished the opposite way,
  // so taking it for the launched run would produce the wrong notification.
  publish_workflows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + (c.run_details ? " (run details)" : " (no run details)"));
    world.rest.answer_run_details(c.run_details);
    world.harness->host().clear();
    // An earlier run of the same action, finished the other way, is never taken for this one.
    world.rest.add_run("ana", "informe", {0, "antes", "publicar.yml", "refs/tags/1.2.0", "completed",
                                          c.ok ? "failure" : "success"});
    // Each listing moves the runs the launch started one step through queued, in progress and
    // completed.
    world.extra.advance_runs_when_listed("ana", "informe", *c.steps);
    const std::size_t dispatched = world.rest.dispatches().size();
    const std::size_t launched = world.harness->queued_events_of("accion_lanzada").size();

    // The launch replies null at once. The dispatch targets the tag's ref and carries the inputs
    // as strings, under ana's login.
    EXPECT_EQ(launch("publicar.yml", {{"destino", "web"}, {"confirmar", "true"}}), json(nullptr));
    ASSERT_EQ(world.rest.dispatches().size(), dispatched + 1);
    const auto dispatch = world.rest.dispatches().back();
    EXPECT_EQ(dispatch.workflow, "publicar.yml");
    EXPECT_EQ(dispatch.ref, "refs/tags/1.2.0");
    EXPECT_EQ(dispatch.inputs, (json{{"destino", "web"}, {"confirmar", "true"}}));
    EXPECT_EQ(dispatch.login, "ana");
    const auto launch_events = world.harness->queued_events_of("accion_lanzada");
    ASSERT_EQ(launch_events.size(), launched + 1);
    EXPECT_TRUE(launch_events.back().at("ok").get<bool>());
    EXPECT_EQ(launch_events.back().at("usuario"), "ana");
    EXPECT_EQ(launch_events.back().at("proyecto"), kId);
    EXPECT_EQ(launch_events.back().at("detalle"), (json{{"nombre", "Publicar"}, {"version", "1.2.0"}}));

    // The test waits for the notification and then for the watcher to end, so the events checked
    // below are final.
    ASSERT_TRUE(wait_until([&] { return !world.host().notifications().empty(); }));
    ASSERT_TRUE(watchers_done());
    const auto notes = world.host().notifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].title, "informe");
    EXPECT_EQ(notes[0].body, c.body);
    // Seen queued, running, then finished: one runs-changed per listing.
    const auto changed = world.host().events_named(std::string(kRunsChanged));
    // Three listings give three runs-changed events. Each one's payload is the project id as a
    // JSON string.
    ASSERT_EQ(changed.size(), 3u);
    for (const auto& event : changed) EXPECT_EQ(event.payload, "\"ana/informe\"");
    const auto ended = world.harness->queued_events_of("accion_terminada");
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back().at("ok").get<bool>(), c.ok);
    // A failed run records ok false with a fixed error text, and a successful one records an empty
    // error.
    EXPECT_EQ(ended.back().at("error"), c.ok ? "" : "La acción ha terminado con errores.");
    EXPECT_EQ(ended.back().at("usuario"), "ana");
    EXPECT_EQ(ended.back().at("detalle"), (json{{"nombre", "Publicar"}, {"version", "1.2.0"}}));
  }
}

TEST_F(ActionCommands, ARefusedLaunchIsRecordedAndNotWatched) {
  publish_workflows();
  // The workflow is unknown to the server, so the dispatch's not-found reply is returned.
  EXPECT_EQ(world.call_error("run_action", {{"id", kId}, {"file", "otra.yml"}, {"name", "Otra"}, {"version", "1.2.0"},
                                            {"inputs", json::object()}}),
            "El servidor no encuentra lo que se ha pedido.");
  const auto requests = world.gitea.requests();
  // The dispatch endpoint for the unknown file is requested twice before the command gives up.
  EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                          [](const auto& r) { return r.path.ends_with("/actions/workflows/otra.yml/dispatches"); }),
            2);
  const auto events = world.harness->queued_events_of("accion_lanzada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].at("ok").get<bool>());
  EXPECT_EQ(events[0].at("error"), "El servidor no encuentra lo que se ha pedido.");
  // A refused launch records one failed event and starts no watcher.
  EXPECT_EQ(active_action_watches(), 0u);

  // Neither an unknown project nor a missing session is recorded.
  EXPECT_EQ(world.call_error("run_action", {{"id", "ana/otro"}, {"file", "publicar.yml"}, {"name", "P"},
                                            {"version", "1.2.0"}, {"inputs", json::object()}}),
            kUnknownProject);
  forget_token(world);
  EXPECT_EQ(world.call_error("run_action", {{"id", kId}, {"file", "publicar.yml"}, {"name", "P"}, {"version", "1.2.0"},
                                            {"inputs", json::object()}}),
            kNoSavedSession);
  // Neither refusal above added an event.
  EXPECT_EQ(world.harness->queued_events_of("accion_lanzada").size(), 1u);
}

TEST_F(ActionCommands, AWorkflowFileNameCannotChangeTheEndpoint) {
  publish_workflows();
  // The file name holds a space, '?', '#' and '%'. The fake server receives it back unchanged, so
  // it travels inside the path segment and never becomes a query or fragment.
  world.rest.add_workflow("ana", "informe", "mi acción?x=1#z%41.yml");
  EXPECT_EQ(launch("mi acción?x=1#z%41.yml"), json(nullptr));
  ASSERT_FALSE(world.rest.dispatches().empty());
  EXPECT_EQ(world.rest.dispatches().back().workflow, "mi acción?x=1#z%41.yml");
}

// When the runs before the launch cannot be listed, the launched run is still
// found with the fields the API has: by the id a current server answers the
// dispatch with, or, from a server that answers 204, as the newest listed run
// of that workflow on the launched version. An older run of the same action
// on that version is never taken for it; nor is a colleague's run started
// just after it: on another version without run details, and even on the same
// version with them.
TEST_F(ActionCommands, TheLaunchedRunIsFoundWithoutTheEarlierList) {
  struct Case {
    bool run_details;
    std::string colleague_ref;
  };
  const std::vector<Case> cases = {{true, "refs/tags/1.2.0"}, {false, "refs/heads/main"}};
  publish_workflows();
  // The handler runs on the fake server's thread while the test thread changes these values, hence
  // the atomics.
  std::atomic<std::size_t> dispatched_before = 0;
  std::atomic<std::string*> colleague_ref = nullptr;
  std::atomic<int> listings_after_launch = 0;
  // Counts the listings made after the dispatch. On the first of them it adds a colleague's newer
  // run that finished with failure, then replies with only the API's own fields.
  world.gitea.on("GET", "/repos/ana/informe/actions/runs", [&](const ApiRequest&, httplib::Response& res) {
    const bool after_launch = world.rest.dispatches().size() > dispatched_before;
    const int listing = after_launch ? ++listings_after_launch : 0;
    if (listing == 1) {
      // A colleague starts the same action right after the launch: a newer run, finished at once.
      world.rest.add_run("ana", "informe", {0, "de luis", "publicar.yml", *colleague_ref.load(), "completed", "failure"});
    }
    auto runs = world.rest.runs("ana", "informe");
    // Highest id first, newest run at the top, so the colleague's run is listed above the launched
    // one.
    std::sort(runs.begin(), runs.end(), [](const FakeRun& a, const FakeRun& b) { return a.id > b.id; });
    json list = json::array();
    for (const auto& run : runs) {
      // Only fields of the API's run object.
      json item = {{"id", run.id},         {"run_number", run.id},        {"head_sha", run.head_sha},
                   {"path", ".gitea/workflows/" + run.workflow + "@" + run.ref},
                   {"status", run.status}, {"started_at", run.started_at}};
      if (!run.conclusion.empty()) item["conclusion"] = run.conclusion;
      list.push_back(item);
    }
    quenvar::testing::reply_json(res, 200, json{{"workflow_runs", list}});
    // The launched run is seen queued, running, and done.
    for (const auto& run : runs) {
      if (run.status == "queued") world.rest.update_run("ana", "informe", run.id, "in_progress", "");
      if (run.status == "in_progress") world.rest.update_run("ana", "informe", run.id, "completed", "success");
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run_details ? "the dispatch names the run" : "the dispatch answers 204");
    std::string ref = c.colleague_ref;
    colleague_ref = &ref;
    world.rest.answer_run_details(c.run_details);
    world.host().clear();
    listings_after_launch = 0;
    dispatched_before = world.rest.dispatches().size();
    // An earlier failed run of the same action on 1.2.0, followed by two runs listings that fail
    // with 500.
    world.rest.add_run("ana", "informe", {0, "antes", "publicar.yml", "refs/tags/1.2.0", "completed", "failure"});
    world.gitea.fail_next(500, "caído", kRunsPath);
    world.gitea.fail_next(500, "caído", kRunsPath);
    const std::size_t ended_before = world.harness->queued_events_of("accion_terminada").size();

    EXPECT_EQ(launch("publicar.yml"), json(nullptr));
    ASSERT_TRUE(wait_until([&] { return !world.host().notifications().empty(); }));
    ASSERT_TRUE(watchers_done());
    ASSERT_EQ(world.host().notifications().size(), 1u);
    EXPECT_EQ(world.host().notifications()[0].body, "«Publicar» (1.2.0) ha terminado correctamente.");
    const auto ended = world.harness->queued_events_of("accion_terminada");
    ASSERT_EQ(ended.size(), ended_before + 1);
    EXPECT_TRUE(ended.back().at("ok").get<bool>());
    // Queued, running, done: the run was seen finished at the third listing.
    EXPECT_EQ(runs_changed(), 3u);
    // Exactly three listings after the launch reached the handler, and the third showed the run
    // finished with success, not the colleague's failure.
    EXPECT_EQ(listings_after_launch.load(), 3);
    const auto requests = world.gitea.requests();
    const auto dispatch = std::find_if(requests.rbegin(), requests.rend(),
                                       [](const auto& r) { return r.path.ends_with("/dispatches"); });
    ASSERT_NE(dispatch, requests.rend());
    // The dispatch always asks for run details. The server answers 200 with them or 204 without,
    // as each case sets.
    EXPECT_EQ(dispatch->query, "return_run_details=true");
    EXPECT_EQ(dispatch->status, c.run_details ? 200 : 204);
  }
}

TEST_F(ActionCommands, AWatcherStopsWhenItsUserIsNoLongerSignedIn) {
  struct Case {
    std::string name;
    std::function<void(AppWorld&)> change;
  };
  const std::vector<Case> cases = {
      {"sign-out", [](AppWorld& w) { EXPECT_EQ(w.call_ok("logout"), json(nullptr)); }},
      {"someone else signs in",
       [](AppWorld& w) {
         w.harness->state().config.with([&](store::Config& config) {
           config.server = store::Server{w.gitea.base_url(), "luis", "Luis", "luis@example.org"};
         });
       }},
  };
  // Only a stop can end these watchers within the test.
  set_watch_timing({.interval = 20ms, .max_polls = 1'000'000});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWorld& w = world;
    if (c.name != cases.front().name) {
      // Back to ana for the next case.
      w.harness->state().config.with([&](store::Config& config) { config.server = w.server(); });
      ASSERT_TRUE(w.harness->credentials().write("Quenvar", "ana@" + w.gitea.base_url(), kAnaToken));
    } else {
      publish_workflows();
    }
    w.host().clear();
    EXPECT_EQ(launch("publicar.yml"), json(nullptr));  // the run stays queued
    // Two runs-changed events show the watcher is already polling before the session changes.
    ASSERT_TRUE(wait_until([&] { return runs_changed() >= 2; }));
    c.change(w);
    ASSERT_TRUE(watchers_done());
    const std::size_t seen = runs_changed();
    EXPECT_GE(seen, 2u);
    // A stopped watcher neither notifies nor records an ended action.
    EXPECT_TRUE(w.host().notifications().empty());
    EXPECT_TRUE(w.harness->queued_events_of("accion_terminada").empty());
  }
}

TEST_F(ActionCommands, AWatcherEndsSilentlyAfterItsLastPoll) {
  publish_workflows();
  // Three polls 5 ms apart, on a run that never leaves the queue.
  set_watch_timing({.interval = 5ms, .max_polls = 3});
  EXPECT_EQ(launch("publicar.yml"), json(nullptr));  // the run stays queued
  ASSERT_TRUE(watchers_done());
  // One runs-changed event per poll. After the last one the watcher ends with no notification and
  // no ended event.
  EXPECT_EQ(runs_changed(), 3u);
  EXPECT_TRUE(world.host().notifications().empty());
  EXPECT_TRUE(world.harness->queued_events_of("accion_terminada").empty());
}

}  // namespace
}  // namespace quenvar::commands::testing
