// The fake Gitea's users, runs, jobs, steps and a dispatch's run details use
// only field names the API's own definitions have, so no program under test
// can come to rely on a field a real server never sends.

#include <httplib.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"

namespace quenvar::testing {
namespace {

using nlohmann::json;
using Fields = std::set<std::string>;

// The properties of the API's definitions (Gitea API v1).
const Fields kUser = {"active", "avatar_url", "created", "description", "email", "followers_count",
                      "following_count", "full_name", "html_url", "id", "is_admin", "language", "last_login",
                      "location", "login", "login_name", "prohibit_login", "restricted", "source_id",
                      "starred_repos_count", "visibility", "website"};
// A response may leave out any of these fields but must use none outside the set.
const Fields kWorkflowRun = {"actor", "completed_at", "conclusion", "display_title", "event", "head_branch",
                             "head_repository", "head_sha", "html_url", "id", "path", "previous_attempt_url",
                             "pull_requests", "repository", "repository_id", "run_attempt", "run_number",
                             "started_at", "status", "trigger_actor", "url"};
const Fields kWorkflowJob = {"completed_at", "conclusion", "created_at", "head_branch", "head_sha", "html_url",
                             "id", "labels", "name", "run_attempt", "run_id", "run_url", "runner_id",
                             "runner_name", "started_at", "status", "steps", "url"};
const Fields kWorkflowStep = {"completed_at", "conclusion", "name", "number", "started_at", "status"};
const Fields kRunDetails = {"html_url", "run_url", "workflow_run_id"};

// Stops this check when the value is not an object, then flags each key absent from the allowed
// set; allowed fields that are missing are not reported, so only what the fake sends is bounded.
void expect_fields_of(const json& object, const Fields& allowed, const std::string& what) {
  ASSERT_TRUE(object.is_object()) << what;
  for (auto it = object.begin(); it != object.end(); ++it) {
    EXPECT_TRUE(allowed.contains(it.key())) << what << " has no field " << it.key();
  }
}

class FakeGiteaApiFields : public ::testing::Test {
 protected:
  // One user, one repository with a main branch and one workflow are enough for the dispatch and
  // the run listings; the client reaches the server on the IPv4 loopback at its port.
  FakeGiteaApiFields() : rest(gitea), extra(gitea, rest), client("127.0.0.1", gitea.port()) {
    gitea.add_user("ana", "tok-ana", "Ana", "ana@example.org");
    rest.set_repo_fields("ana", "informe", {});
    rest.add_branch("ana", "informe", "main");
    rest.add_workflow("ana", "informe", "publicar.yml");
  }

  json get(const std::string& path) {
    const auto res = client.Get(("/api/v1" + path).c_str(), headers);
    EXPECT_TRUE(res);
    // With no response, a null json lets the test go on; the failed EXPECT already records it.
    if (!res) return nullptr;
    EXPECT_EQ(res->status, 200) << path;
    return json::parse(res->body);
  }

  // Asks for run details; whether the answer carries them depends on rest.answer_run_details.
  httplib::Result dispatch() {
    return client.Post("/api/v1/repos/ana/informe/actions/workflows/publicar.yml/dispatches?return_run_details=true",
                       headers, R"({"ref":"main","inputs":{}})", "application/json");
  }

  FakeGitea gitea;
  FakeGiteaRest rest;
  FakeGiteaRestExtra extra;
  httplib::Client client;
  httplib::Headers headers = {{"Authorization", "token tok-ana"}};
};

TEST_F(FakeGiteaApiFields, UsersRunsJobsAndRunDetails) {
  expect_fields_of(get("/user"), kUser, "user");

  // A current server names the run it started; an older one answers 204.
  const auto named = dispatch();
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 200);
  const json details = json::parse(named->body);
  expect_fields_of(details, kRunDetails, "run details");
  ASSERT_EQ(rest.runs("ana", "informe").size(), 1u);
  // The id in the details must be that of the single run recorded so far.
  EXPECT_EQ(details["workflow_run_id"], rest.runs("ana", "informe")[0].id);
  // Without run details the fake answers like an older server, 204 with an empty body, yet this
  // dispatch still records a run, which is why two runs are listed below.
  rest.answer_run_details(false);
  const auto unnamed = dispatch();
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->status, 204);
  EXPECT_EQ(unnamed->body, "");

  const std::int64_t run = rest.runs("ana", "informe")[0].id;
  // Job 7 belongs to the first run and has one step, so the jobs listing carries a steps array
  // whose items are checked too.
  rest.add_job("ana", "informe", {7, run, "publicar", "completed", "success", "s", "c",
                                  {{"Subir", "completed", "success", "s1", "c1"}}, "log"});
  const json runs = get("/repos/ana/informe/actions/runs?limit=10");
  ASSERT_EQ(runs["workflow_runs"].size(), 2u);
  for (const auto& item : runs["workflow_runs"]) expect_fields_of(item, kWorkflowRun, "run");
  const json jobs = get("/repos/ana/informe/actions/runs/" + std::to_string(run) + "/jobs");
  ASSERT_EQ(jobs["jobs"].size(), 1u);
  expect_fields_of(jobs["jobs"][0], kWorkflowJob, "job");
  for (const auto& step : jobs["jobs"][0]["steps"]) expect_fields_of(step, kWorkflowStep, "step");

  // The runs that move on by themselves are listed the same way.
  extra.advance_runs_when_listed("ana", "informe", {{"queued", ""}, {"completed", "success"}});
  // After advance_runs_when_listed, the runs are listed again and every one must still use only
  // allowed fields.
  for (const auto& item : get("/repos/ana/informe/actions/runs?limit=10")["workflow_runs"]) {
    expect_fields_of(item, kWorkflowRun, "advancing run");
  }
}

}  // namespace
}  // namespace quenvar::testing
