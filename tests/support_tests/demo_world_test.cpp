// The demo world of the fake Gitea: what the sign-in, the add-project dialog,
// the cards and the reviews view find there.

#include "support/demo_world.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <tuple>

#include "support/env_guard.hpp"
#include "support/fake_gitea_tokens.hpp"

namespace quenvar::testing {
namespace {

using nlohmann::json;

// Each test seeds the demo world into a fresh fake Gitea; members are built in declaration order,
// so the REST, extra and token handlers come after the server they take and are destroyed before
// it.
class DemoWorldTest : public ::testing::Test {
 protected:
  void SetUp() override { seed_demo_world(gitea, rest, extra, scratch.path()); }

  // A GET of the API as the colleague, parsed.
  json get(const std::string& path) {
    httplib::Client client(gitea.base_url());
    auto res = client.Get("/api/v1" + path, {{"Authorization", "token " + std::string(kColleagueToken)}});
    EXPECT_TRUE(res);
    // With no answer, an empty json lets the caller go on; the failed EXPECT already marks the
    // test.
    if (!res) return json();
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body);
  }

  // Runs git directly in demo's repository folder on disk, not over HTTP; the output keeps its
  // trailing newline, so comparisons must include it.
  std::string git(std::string_view repo, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"git", "-C", gitea.repo_path(std::string(kDemoLogin), std::string(repo)).string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = run_process(argv);
    EXPECT_EQ(result.code, 0) << result.err;
    return result.out;
  }

  IsolatedHome home;
  TempDir scratch;
  FakeGitea gitea;
  FakeGiteaRest rest{gitea};
  FakeGiteaRestExtra extra{gitea, rest};
  FakeGiteaTokens tokens{gitea};
};

// Signing in is a POST to the tokens endpoint with basic auth; the 201 answer's sha1 must be the
// very token the server stores for that account.
TEST_F(DemoWorldTest, DemoAndTheColleagueSignInWithTheirPasswordsAndGetATokenEach) {
  // login, password, full name
  const std::tuple<std::string_view, std::string_view, std::string_view> accounts[] = {
      {kDemoLogin, kDemoPassword, kDemoFullName},
      {kColleagueLogin, kColleaguePassword, kColleagueFullName},
  };
  for (const auto& [login, password, full_name] : accounts) {
    SCOPED_TRACE(std::string(login));
    httplib::Client client(gitea.base_url());
    client.set_basic_auth(std::string(login), std::string(password));
    auto res = client.Post("/api/v1/users/" + std::string(login) + "/tokens", R"({"name":"quenvar-prueba"})",
                           "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 201) << res->body;
    const auto token = json::parse(res->body).at("sha1").get<std::string>();
    EXPECT_EQ(gitea.user(std::string(login))->token, token);
    EXPECT_EQ(gitea.user(std::string(login))->full_name, full_name);
  }
}

TEST_F(DemoWorldTest, BothProjectsAreFoundAndHaveTheirHistory) {
  // An empty query lists both repositories, expected in this order: the report first, then the
  // site.
  const auto found = get("/repos/search?q=");
  ASSERT_EQ(found.at("data").size(), 2u);
  EXPECT_EQ(found["data"][0]["full_name"], "demo/" + std::string(kReportRepo));
  EXPECT_EQ(found["data"][1]["full_name"], "demo/" + std::string(kSiteRepo));

  // The report: the published version on the main version, the work version
  // one change ahead, the action's file, a finished run on record.
  EXPECT_EQ(git(kReportRepo, {"rev-parse", "main"}), git(kReportRepo, {"rev-parse", std::string(kReportVersion) + "^{commit}"}));
  // main..branch counts the commits reachable from the work branch but not from main, so "1" means
  // exactly one change ahead.
  EXPECT_EQ(git(kReportRepo, {"rev-list", "--count", "main.." + std::string(kReportWorkBranch)}), "1\n");
  // The workflow file on main must be startable by hand, through workflow_dispatch.
  EXPECT_NE(git(kReportRepo, {"show", "main:.gitea/workflows/publicar.yaml"}).find("workflow_dispatch"), std::string::npos);
  const auto runs = get("/repos/demo/" + std::string(kReportRepo) + "/actions/runs");
  ASSERT_EQ(runs.at("workflow_runs").size(), 1u);
  EXPECT_EQ(runs["workflow_runs"][0]["status"], "completed");

  // Written by both people, in order.
  EXPECT_EQ(git(kSiteRepo, {"log", "--format=%an", "main"}), "Daniela Moreno\nLucía Ferrer\n");
}

// Demo first gets a token with their password, then searches open pull requests awaiting their
// review; exactly one, the colleague's, must come back.
TEST_F(DemoWorldTest, TheColleaguesReviewRequestWaitsForDemo) {
  httplib::Client client(gitea.base_url());
  client.set_basic_auth(std::string(kDemoLogin), std::string(kDemoPassword));
  const auto created = client.Post("/api/v1/users/demo/tokens", R"({"name":"q"})", "application/json");
  ASSERT_TRUE(created);
  const auto token = json::parse(created->body).at("sha1").get<std::string>();
  auto res = client.Get("/api/v1/repos/issues/search?type=pulls&state=open&review_requested=true",
                        {{"Authorization", "token " + token}});
  ASSERT_TRUE(res);
  const auto pulls = json::parse(res->body);
  ASSERT_EQ(pulls.size(), 1u) << res->body;
  EXPECT_EQ(pulls[0]["title"], kSiteReviewTitle);
  EXPECT_EQ(pulls[0]["user"]["login"], kColleagueLogin);
}

// Seeding a server that already holds the demo world must throw std::runtime_error.
TEST_F(DemoWorldTest, ASecondSeedIntoTheSameServerIsRefused) {
  EXPECT_THROW(seed_demo_world(gitea, rest, extra, scratch.path()), std::runtime_error);
}

}  // namespace
}  // namespace quenvar::testing
