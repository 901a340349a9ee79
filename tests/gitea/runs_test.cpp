/*
 * Tests for workflow runs and jobs: parse_run and parse_job read the server's JSON, run_json and
 * job_json write it for the page, and gitea_list_runs, gitea_list_jobs and gitea_job_log fetch
 * from a fake Gitea server. Starting a workflow is covered by gitea_dispatch_workflow, along with
 * parse_run_details, find_launched_run and newest_run_id, which name or locate the resulting run.
 * The fake lists runs newest first, and job logs are fetched from their end and trimmed to whole
 * lines.
 */
#include "gitea/runs.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include "support/closed_port.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"

namespace quenvar::gitea {
namespace {

using namespace std::chrono_literals;
using testing::ApiRequest;

TEST(RunParsing, WorkflowAndVersionComeFromThePath) {
  struct Case {
    const char* json;
    const char* workflow;
    const char* version;
  };
  const std::vector<Case> cases = {
      {R"({"path":"deploy.yml@refs/heads/main"})", "deploy.yml", "main"},
      {R"({"path":".gitea/workflows/build.yaml@refs/tags/1.4.0","head_branch":"main"})", "build.yaml", "1.4.0"},
      {R"({"path":"a.yml@refs/tags/"})", "a.yml", ""},
      {R"({"path":"a.yml","head_branch":"dev"})", "a.yml", "dev"},
      {R"({"path":"a.yml"})", "a.yml", ""},
      {R"({"path":"a.yml@refs/pull/3/head","head_branch":"arreglo"})", "a.yml", "arreglo"},
      {R"({"path":"a.yml@refs/pull/3/head"})", "a.yml", "refs/pull/3/head"},
      {R"({"path":"x/a@b.yml@c"})", "a", "b.yml@c"},
      {R"({"path":null,"head_branch":7})", "", ""},
  };
  for (const auto& c : cases) {
    const RunInfo run = parse_run(Json::parse(c.json));
    EXPECT_EQ(run.workflow, c.workflow) << c.json;
    EXPECT_EQ(run.version, c.version) << c.json;
  }
}

TEST(RunParsing, OtherFieldsIdAndStartTime) {
  const RunInfo run = parse_run(Json::parse(R"({"id":-5,"display_title":"Publicar","status":"in_progress",
      "conclusion":null,"html_url":"u","started_at":"2024-05-06T10:00:00Z","run_number":4,"head_sha":"abc"})"));
  EXPECT_EQ(run.id, -5);
  EXPECT_EQ(run.title, "Publicar");
  EXPECT_EQ(run.status, "in_progress");
  EXPECT_EQ(run.conclusion, "");
  EXPECT_EQ(run.url, "u");
  EXPECT_EQ(run.started, "2024-05-06T10:00:00Z");
  // An id beyond the signed 64-bit range reads as 0, and a value that is not an object gives a
  // default RunInfo.
  EXPECT_EQ(parse_run(Json::parse(R"({"id":18446744073709551615})")).id, 0);
  EXPECT_EQ(parse_run(Json::parse(R"({"id":3.5,"started_at":null})")).started, "");
  EXPECT_EQ(parse_run(Json(3)), RunInfo{});

  // RunInfo's fields go id, title, workflow, version, status, conclusion, url, started, and
  // run_json writes its keys in that same order.
  EXPECT_EQ(run_json(RunInfo{-2, "t", "w.yml", "1.0", "completed", "success", "u", "s"}).dump(),
            R"({"id":-2,"title":"t","workflow":"w.yml","version":"1.0","status":"completed","conclusion":"success","url":"u","started":"s"})");
}

class RunsTest : public ::testing::Test {
 protected:
  RunsTest() : rest(server) {
    server.add_user("ana", "tok-ana");
    rest.set_repo_fields("equipo", "informe", {});
    client = gitea_client_new(platform::make_http_client(platform::HttpOptions{.timeout = 5s}), server.base_url(),
                              std::string("tok-ana"));
  }
  testing::FakeGitea server;
  testing::FakeGiteaRest rest;
  GiteaClient client;
};

TEST_F(RunsTest, ListsTheServersRunsNewestFirst) {
  // The fake assigns ids, so the first field is left 0; the run added last is listed first.
  rest.add_run("equipo", "informe", {0, "Compilar", "build.yaml", "refs/heads/main", "completed", "failure", "t1"});
  rest.add_run("equipo", "informe", {0, "Publicar 1.2", "deploy.yml", "refs/tags/1.2", "in_progress", "", "t2"});
  const auto runs = gitea_list_runs(client, "equipo", "informe");
  ASSERT_TRUE(runs) << runs.error();
  ASSERT_EQ(runs->size(), 2u);
  EXPECT_EQ((*runs)[0].workflow, "deploy.yml");
  EXPECT_EQ((*runs)[0].version, "1.2");
  EXPECT_EQ((*runs)[0].conclusion, "");
  EXPECT_EQ((*runs)[0].status, "in_progress");
  EXPECT_EQ((*runs)[1].title, "Compilar");
  EXPECT_EQ((*runs)[1].version, "main");
  EXPECT_EQ((*runs)[1].conclusion, "failure");
  EXPECT_EQ((*runs)[1].url, server.base_url() + "/equipo/informe/actions/runs/" + std::to_string((*runs)[1].id));
  // Only the 10 newest runs are asked for.
  EXPECT_EQ(server.requests().back().query, "limit=10");

  const auto missing = gitea_list_runs(client, "equipo", "nada");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);
}

TEST_F(RunsTest, BareArrayAndUnexpectedShapes) {
  server.on("GET", "/repos/a/arr/actions/runs", [](const ApiRequest&, httplib::Response& res) {
    // A bare array is read as the list; an item that is not an object becomes a default RunInfo
    // and is kept, so the count is 2. An object without a list gives no runs.
    testing::reply_json(res, 200, Json::parse(R"([{"id":4,"path":"x.yml@refs/heads/dev"},"raro"])"));
  });
  server.on("GET", "/repos/a/obj/actions/runs", [](const ApiRequest&, httplib::Response& res) {
    testing::reply_json(res, 200, Json::parse(R"({"total_count":0})"));
  });
  const auto arr = gitea_list_runs(client, "a", "arr");
  ASSERT_TRUE(arr);
  ASSERT_EQ(arr->size(), 2u);
  EXPECT_EQ((*arr)[0].id, 4);
  EXPECT_EQ((*arr)[0].version, "dev");
  EXPECT_EQ((*arr)[1], RunInfo{});
  const auto obj = gitea_list_runs(client, "a", "obj");
  ASSERT_TRUE(obj);
  EXPECT_TRUE(obj->empty());
}

TEST_F(RunsTest, JobsStepsAndLog) {
  const auto run = rest.add_run("equipo", "informe", {});
  // Job fields go id, run, name, status, conclusion, started, completed, steps, log; this log
  // holds a CRLF line end and one invalid byte.
  rest.add_job("equipo", "informe",
               {71, run, "compilar", "completed", "success", "s", "c",
                {{"Preparar", "completed", "success", "s1", "c1"}, {"Compilar", "completed", "success", "s2", "c2"}},
                "2024-05-06T10:11:12.1234567Z Hola\r\nlínea \xFF\n"});
  rest.add_job("equipo", "informe", {72, run, "probar", "in_progress", "", "s", "", {}, ""});
  const auto jobs = gitea_list_jobs(client, "equipo", "informe", run);
  ASSERT_TRUE(jobs) << jobs.error();
  ASSERT_EQ(jobs->size(), 2u);
  EXPECT_EQ((*jobs)[0].id, 71);
  ASSERT_EQ((*jobs)[0].steps.size(), 2u);
  EXPECT_EQ((*jobs)[0].steps[1].name, "Compilar");
  EXPECT_EQ((*jobs)[1].conclusion, "");
  // Up to 50 jobs are asked for; the running job has an empty conclusion.
  EXPECT_EQ(server.requests().back().query, "limit=50");
  EXPECT_EQ(job_json((*jobs)[1]).dump(),
            R"({"id":72,"name":"probar","status":"in_progress","conclusion":"","started":"s","completed":"","steps":[]})");

  const auto log = gitea_job_log(client, "equipo", "informe", 71);
  ASSERT_TRUE(log) << log.error();
  // The CRLF comes back unchanged and the invalid byte is replaced by the three bytes shown; the
  // whole log fits the default tail, so truncated is false.
  EXPECT_EQ(*log, (LogTail{"2024-05-06T10:11:12.1234567Z Hola\r\nlínea \xEF\xBF\xBD\n", false}));
  // A suffix Range, "bytes=-N", asks for only the last N bytes.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=-" + std::to_string(kJobLogTailBytes));
  const auto no_job = gitea_job_log(client, "equipo", "informe", -1);
  ASSERT_FALSE(no_job);
  EXPECT_EQ(no_job.error(), kNotFound);
  EXPECT_EQ(server.requests().back().path, "/api/v1/repos/equipo/informe/actions/jobs/-1/logs");

  const auto bare = parse_job(Json::parse(R"({"id":1,"steps":"no"})"));
  EXPECT_TRUE(bare.steps.empty());
}

TEST_F(RunsTest, LogIsReadFromItsEndOnly) {
  const auto run = rest.add_run("equipo", "informe", {});
  // Job 81's log is 20 bytes: "uno\n" 4, "dos\n" 4, "tres\n" 5, "cuatro\n" 7.
  rest.add_job("equipo", "informe", {81, run, "largo", "completed", "success", "", "", {}, "uno\ndos\ntres\ncuatro\n"});
  rest.add_job("equipo", "informe", {82, run, "vacío", "completed", "success", "", "", {}, ""});
  rest.add_job("equipo", "informe", {84, run, "sin final", "completed", "success", "", "", {}, "uno\ndos"});
  struct Case {
    std::int64_t job;
    std::size_t max_bytes;
    LogTail expected;
  };
  // When the log is longer than max_bytes, truncated is true and the tail is cut after its first
  // newline, since what precedes it may be the end of a longer line. With 14 the tail
  // "s\ntres\ncuatro\n" loses "s\n"; with 12 it is exactly "tres\ncuatro\n", yet "tres\n" goes
  // too. A tail with no newline, like "os", stays whole.
  const std::vector<Case> cases = {
      {81, 1 << 20, {"uno\ndos\ntres\ncuatro\n", false}},
      {81, 20, {"uno\ndos\ntres\ncuatro\n", false}},  // exactly the whole log
      {81, 14, {"tres\ncuatro\n", true}},              // "s\ntres\ncuatro\n": the partial line goes
      {81, 12, {"cuatro\n", true}},                     // "tres\n..." might be whole, but that is not known
      {81, 3, {"", true}},                              // "ro\n": only a piece of a line
      {84, 2, {"os", true}},                            // a last line without its end stays
      {82, 100, {"", false}},
  };
  for (const auto& c : cases) {
    const auto tail = gitea_job_log(client, "equipo", "informe", c.job, c.max_bytes);
    ASSERT_TRUE(tail) << tail.error();
    EXPECT_EQ(*tail, c.expected) << c.job << " " << c.max_bytes;
  }

  // A server that ignores Range sends the whole log; only its end is kept.
  server.on("GET", R"(/repos/equipo/informe/actions/jobs/83/logs)", [](const ApiRequest&, httplib::Response& res) {
    // Status 200 with the whole body rather than 206, as from a server that ignores Range.
    res.status = 200;
    // Sent in chunks, the answer cannot be cut to the range asked.
    res.set_chunked_content_provider("text/plain; charset=utf-8", [](std::size_t, httplib::DataSink& sink) {
      const std::string log = std::string(5000, 'x') + "\nfinal\n";
      sink.write(log.data(), log.size());
      sink.done();
      return true;
    });
  });
  // The body is 5007 bytes; its last 100 are 93 x's and "\nfinal\n", and cutting after the first
  // newline leaves "final\n".
  const auto whole = gitea_job_log(client, "equipo", "informe", 83, 100);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(*whole, (LogTail{"final\n", true}));
}

TEST(LaunchedRun, ByIdOrNewerSameFileAndVersion) {
  // Newest first, as the server lists them.
  const std::vector<RunInfo> runs = {
      {9, "", "otro.yml", "1.0", "queued", "", "", ""},
      {8, "", "a.yml", "main", "queued", "", "", ""},
      {7, "", "a.yml", "", "queued", "", "", ""},
      {6, "", "a.yml", "1.0", "queued", "", "", ""},
      {5, "", "a.yml", "1.0", "completed", "success", "", ""},
  };
  struct Case {
    LaunchedRunMatch match;
    std::int64_t expected;  // 0: none
  };
  const std::vector<Case> cases = {
      {{0, "a.yml", "1.0", true, 0}, 7},   // a run the server names no version for may be it
      {{7, "a.yml", "1.0", true, 0}, 0},   // not newer
      {{0, "a.yml", "2.0", true, 0}, 7},
      {{0, "a.yml", "1.0", false, 0}, 6},  // earlier runs unknown: the version must be named
      {{0, "a.yml", "2.0", false, 0}, 0},
      {{0, "A.yml", "1.0", true, 0}, 0},   // file names compared exactly
      {{0, "a.yml", "1.0", false, 5}, 5},  // the id the server gave decides alone
      {{9, "x.yml", "3.0", true, 5}, 5},
      {{0, "a.yml", "1.0", true, 4}, 0},   // that run not listed yet
  };
  for (const auto& c : cases) {
    const RunInfo* run = find_launched_run(runs, c.match);
    EXPECT_EQ(run ? run->id : 0, c.expected)
        << c.match.file << " " << c.match.version << " " << c.match.newest_before << " " << c.match.run_id;
  }
}

TEST(RunDetails, OnlyAPositiveRunId) {
  // Only a positive integer workflow_run_id in an object counts; text, fractional, zero, negative,
  // missing or non-object values give nothing.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {R"({"workflow_run_id":42,"run_url":"u","html_url":"h"})", 42},
      {R"({"workflow_run_id":0})", std::nullopt},
      {R"({"workflow_run_id":-3})", std::nullopt},
      {R"({"workflow_run_id":"42"})", std::nullopt},
      {R"({"workflow_run_id":4.5})", std::nullopt},
      {R"({"id":42})", std::nullopt},
      {R"([42])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& [body, id] : cases) EXPECT_EQ(parse_run_details(Json::parse(body)), id) << body;
  // Parsed with exceptions off, "x" becomes nlohmann's discarded value, which also gives nothing.
  EXPECT_EQ(parse_run_details(Json::parse("x", nullptr, false)), std::nullopt);
}

// newest_run_id asks at most twice: one failed answer still yields the newest id, two in a row
// give nullopt. An unknown repository also gives nullopt, while a known one with no runs gives 0,
// so nullopt means the id could not be learned.
TEST_F(RunsTest, NewestRunIdAskedTwice) {
  rest.add_run("equipo", "informe", {0, "a", "a.yml"});
  const auto newest = rest.add_run("equipo", "informe", {0, "b", "b.yml"});
  EXPECT_EQ(newest_run_id(client, "equipo", "informe"), newest);
  server.fail_next(500, "no", ".*/actions/runs");
  EXPECT_EQ(newest_run_id(client, "equipo", "informe"), newest);
  server.fail_next(500, "no", ".*/actions/runs");
  server.fail_next(500, "no", ".*/actions/runs");
  EXPECT_EQ(newest_run_id(client, "equipo", "informe"), std::nullopt);
  EXPECT_EQ(newest_run_id(client, "equipo", "vacío"), std::nullopt);
  rest.set_repo_fields("equipo", "nuevo", {});
  EXPECT_EQ(newest_run_id(client, "equipo", "nuevo"), 0);
}

// Dispatch first sends "refs/tags/1.2.0"; only a branch named 1.2.0 exists, so the fake answers
// 404 and the bare "1.2.0" is sent next. Both ask for return_run_details, and the run id in the
// answer is returned.
TEST_F(RunsTest, DispatchTriesTheTagRefThenTheBareVersion) {
  rest.add_workflow("equipo", "informe", "publicar.yml");
  rest.add_branch("equipo", "informe", "1.2.0");  // no tag of that name: only the bare ref is found
  const auto ok = gitea_dispatch_workflow(client, "equipo", "informe", "publicar.yml", "1.2.0", {{"destino", "web"}});
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(rest.runs("equipo", "informe").size(), 1u);
  EXPECT_EQ(*ok, rest.runs("equipo", "informe")[0].id);  // the server said which run it started
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/v1/repos/equipo/informe/actions/workflows/publicar.yml/dispatches");
  EXPECT_EQ(requests[0].query, "return_run_details=true");
  EXPECT_EQ(requests[1].query, "return_run_details=true");
  EXPECT_EQ(Json::parse(requests[0].body), (Json{{"ref", "refs/tags/1.2.0"}, {"inputs", {{"destino", "web"}}}}));
  EXPECT_EQ(requests[0].status, 404);
  EXPECT_EQ(Json::parse(requests[1].body), (Json{{"ref", "1.2.0"}, {"inputs", {{"destino", "web"}}}}));
  ASSERT_EQ(rest.dispatches().size(), 1u);
  EXPECT_EQ(rest.dispatches()[0].ref, "1.2.0");

  // A server that does not know the question answers 204: accepted, no run named.
  rest.answer_run_details(false);
  // A 204 still counts as a dispatch but gives nullopt for the run.
  const auto older = gitea_dispatch_workflow(client, "equipo", "informe", "publicar.yml", "1.2.0", {});
  ASSERT_TRUE(older) << older.error();
  EXPECT_EQ(*older, std::nullopt);
  EXPECT_EQ(server.requests().back().status, 204);
  EXPECT_EQ(rest.dispatches().size(), 2u);
  rest.answer_run_details(true);

  // A workflow the server does not know: both refs tried, the last answer decides.
  server.clear_requests();
  const auto unknown = gitea_dispatch_workflow(client, "equipo", "informe", "otro.yml", "1.2.0", {});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), kNotFound);
  EXPECT_EQ(server.requests().size(), 2u);
  // Empty inputs are sent as an empty JSON object, not null or left out.
  EXPECT_EQ(Json::parse(server.requests()[0].body)["inputs"], Json::object());

  // 401 and 403 end it at the first ref.
  for (int status : {401, 403}) {
    server.clear_requests();
    server.fail_next(status, "no", ".*/dispatches");
    const auto refused = gitea_dispatch_workflow(client, "equipo", "informe", "publicar.yml", "1.2.0", {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), status == 401 ? kUnauthorized : kForbidden);
    EXPECT_EQ(server.requests().size(), 1u);
  }

  // A workflow file name from any collaborator cannot reach another endpoint.
  server.clear_requests();
  const auto odd = gitea_dispatch_workflow(client, "equipo", "informe", "../../../user?x=#", "1.2.0", {});
  ASSERT_FALSE(odd);
  // The name shows up whole between workflows/ and /dispatches in the first recorded path, and the
  // call fails.
  EXPECT_EQ(server.requests()[0].path, "/api/v1/repos/equipo/informe/actions/workflows/../../../user?x=#/dispatches");
}

TEST_F(RunsTest, DispatchStopsAtATransportFailure) {
  // The offline client reuses the fixture's HTTP client with only the base changed, so the failure
  // to connect maps to kCannotConnect.
  const std::string closed_base = quenvar::testing::closed_base_url();
  const auto offline = gitea_client_new(client.http, closed_base, std::string("t"));
  const auto failed = gitea_dispatch_workflow(offline, "equipo", "informe", "a.yml", "1.0", {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kCannotConnect);
}

}  // namespace
}  // namespace quenvar::gitea
