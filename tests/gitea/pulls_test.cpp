/*
 * Tests listing, reading and reviewing pull requests and reading branch protection against the
 * fake server, plus the JSON parsers behind them. The fixture registers two users and a repository
 * whose default branch is main, and its client acts as the first user. A helper adds pull requests
 * with a fixed head SHA, since no git repository backs them here. The parser tests show that
 * missing or mistyped members give defaults rather than errors.
 */
#include "gitea/pulls.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"

namespace quenvar::gitea {
namespace {

using namespace std::chrono_literals;
using testing::ApiRequest;

class PullsTest : public ::testing::Test {
 protected:
  PullsTest() : rest(server) {
    server.add_user("ana", "tok-ana", "Ana Pérez");
    server.add_user("bea", "tok-bea", "Bea Ruiz");
    rest.set_repo_fields("equipo", "informe", {{"default_branch", "main"}});
    client = gitea_client_new(platform::make_http_client(platform::HttpOptions{.timeout = 5s}), server.base_url(),
                              std::string("tok-ana"));
  }

  // The head SHA is plain text here; nothing checks it against a commit.
  std::int64_t pull(const std::string& head, const std::string& base, const std::string& title, bool merged = false) {
    testing::FakePull p;
    p.title = title;
    p.author = "ana";
    p.head = head;
    p.base = base;
    p.head_sha = "abc123";
    p.merged = merged;
    return rest.add_pull("equipo", "informe", p);
  }

  testing::FakeGitea server;
  testing::FakeGiteaRest rest;
  GiteaClient client;
};

// The older merged pull, the one with another base and the one with another head must all be
// skipped; the newer open pull on the same head and base is the match.
TEST_F(PullsTest, ListFindsTheMostRecentlyUpdatedPullOfTheBranchInAnyState) {
  pull("cambios", "main", "antigua y fusionada", /*merged=*/true);
  const auto newer = pull("cambios", "main", "nueva");
  pull("cambios", "desarrollo", "otra base");
  pull("otra", "main", "otra rama");

  const auto found = gitea_list_pulls(client, "equipo", "informe", "cambios", "main");
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->number, newer);
  EXPECT_EQ((*found)->title, "nueva");
  // The list asks for every state, sorted by most recent update.
  EXPECT_EQ(server.requests().back().query, "state=all&sort=recentupdate&limit=50");

  // A branch whose only pull request was merged: still found, closed and merged.
  pull("vieja", "main", "ya integrada", /*merged=*/true);
  const auto old = gitea_list_pulls(client, "equipo", "informe", "vieja", "main");
  ASSERT_TRUE(old && old->has_value());
  EXPECT_EQ((*old)->state, "closed");
  EXPECT_TRUE((*old)->merged);

  // Case matters; a base other than the asked one is not returned.
  const auto other_case = gitea_list_pulls(client, "equipo", "informe", "Cambios", "main");
  ASSERT_TRUE(other_case);
  EXPECT_FALSE(other_case->has_value());
  const auto other_base = gitea_list_pulls(client, "equipo", "informe", "otra", "desarrollo");
  ASSERT_TRUE(other_base);
  EXPECT_FALSE(other_base->has_value());
}

TEST_F(PullsTest, GetReadsEveryFieldAndUnknownNumberIsNotFound) {
  const auto number = pull("cambios", "main", "Revisar capítulo 2");
  const auto read = gitea_get_pull(client, "equipo", "informe", number);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->number, number);
  EXPECT_EQ(read->title, "Revisar capítulo 2");
  EXPECT_EQ(read->author, (User{"ana", "Ana Pérez"}));
  EXPECT_EQ(read->head, "cambios");
  EXPECT_EQ(read->headSha, "abc123");
  EXPECT_EQ(read->base, "main");
  EXPECT_EQ(read->state, "open");
  EXPECT_FALSE(read->merged);
  EXPECT_TRUE(read->mergeable);
  EXPECT_EQ(read->url, server.base_url() + "/equipo/informe/pulls/" + std::to_string(number));
  EXPECT_FALSE(read->created.empty());
  EXPECT_FALSE(read->updated.empty());
  EXPECT_TRUE(read->requested.empty());

  const auto missing = gitea_get_pull(client, "equipo", "informe", 999);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);
}

TEST(PullReaders, MissingAndMistypedMembersGiveDefaults) {
  // "merged" is a string, so it reads as false; requested_reviewers is an object, not an array, so
  // it is empty; mergeable is missing, so false.
  const PullRequest bare = parse_pull_request(Json::parse(R"({"number":7,"merged":"sí","requested_reviewers":{}})"));
  EXPECT_EQ(bare.number, 7);
  EXPECT_FALSE(bare.mergeable);
  EXPECT_FALSE(bare.merged);
  EXPECT_TRUE(bare.requested.empty());
  EXPECT_EQ(bare.head, "");
  // A non-object gives a default-constructed pull request.
  EXPECT_EQ(parse_pull_request(Json::array()), PullRequest{});

  const PullRequest full = parse_pull_request(Json::parse(
      R"({"head":{"ref":"a","sha":"s"},"base":{"ref":"main"},"requested_reviewers":[{"login":"bea","full_name":"Bea"},3]})"));
  EXPECT_EQ(full.head, "a");
  EXPECT_EQ(full.headSha, "s");
  EXPECT_EQ(full.base, "main");
  // A reviewer entry that is not an object still takes its place, as an empty user.
  EXPECT_EQ(full.requested, (std::vector<User>{{"bea", "Bea"}, {"", ""}}));

  struct Case {
    const char* json;
    BranchProtection expected;
  };
  // Fields are required approvals, then whether the user can merge. Unprotected ignores the
  // approval count. A negative count gives 0, and a non-boolean "protected" counts as unprotected.
  // A count beyond the uint32 range is clamped to its maximum.
  const std::vector<Case> cases = {
      {R"({"protected":false,"required_approvals":2})", {0, true}},
      {R"({"protected":true,"required_approvals":-1})", {0, true}},
      {R"({"protected":true,"required_approvals":3,"user_can_merge":false})", {3, false}},
      {R"({"protected":"true","required_approvals":3,"user_can_merge":"no"})", {0, true}},
      {R"({"protected":true})", {0, true}},
      {R"({"protected":true,"required_approvals":99999999999})", {4294967295u, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_branch_protection(Json::parse(c.json)), c.expected) << c.json;

  const ReviewEntry entry = parse_review_entry(Json::parse(
      R"({"user":{"login":"bea"},"state":"COMMENT","body":"ok","submitted_at":"t","stale":true,"dismissed":1})"));
  // "dismissed" is 1, not a boolean, so it reads as false.
  EXPECT_EQ(entry, (ReviewEntry{{"bea", ""}, "COMMENT", "ok", "t", true, false}));
}

TEST_F(PullsTest, BranchProtectionFromTheServerAndUnknownBranch) {
  rest.protect_branch("equipo", "informe", "main", 2, false);
  const auto protection = gitea_branch_protection(client, "equipo", "informe", "main");
  ASSERT_TRUE(protection) << protection.error();
  EXPECT_EQ(*protection, (BranchProtection{2, false}));

  rest.add_branch("equipo", "informe", "libre");
  const auto open = gitea_branch_protection(client, "equipo", "informe", "libre");
  ASSERT_TRUE(open);
  // A branch without a protection rule needs no approvals and allows merging.
  EXPECT_EQ(*open, (BranchProtection{0, true}));

  const auto missing = gitea_branch_protection(client, "equipo", "informe", "no-existe");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), kNotFound);
}

TEST_F(PullsTest, ReviewsArePostedAndListedInOrder) {
  const auto number = pull("cambios", "main", "Capítulo 3");
  // Shares the HTTP client but carries the second user's token, so reviews come from someone other
  // than the author.
  const auto bea = gitea_client_new(client.http, server.base_url(), std::string("tok-bea"));

  ASSERT_TRUE(gitea_post_review(bea, "equipo", "informe", number, kRequestChanges, "Falta la tabla"));
  ASSERT_TRUE(gitea_post_review(bea, "equipo", "informe", number, kApproved, "Bien"));
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/api/v1/repos/equipo/informe/pulls/" + std::to_string(number) + "/reviews");
  // kApproved is sent as the "APPROVED" event.
  EXPECT_EQ(Json::parse(sent.body), (Json{{"event", "APPROVED"}, {"body", "Bien"}}));

  // The author may not approve their own pull request: the server's 422 text.
  const auto own = gitea_post_review(client, "equipo", "informe", number, kApproved, "");
  ASSERT_FALSE(own);
  EXPECT_EQ(own.error(), "El servidor respondió 422: approve your own pull is not allowed");

  // The rejected review was never stored, so only two are listed, oldest first.
  const auto reviews = gitea_list_reviews(client, "equipo", "informe", number);
  ASSERT_TRUE(reviews) << reviews.error();
  ASSERT_EQ(reviews->size(), 2u);
  EXPECT_EQ((*reviews)[0].user, (User{"bea", "Bea Ruiz"}));
  EXPECT_EQ((*reviews)[0].state, "REQUEST_CHANGES");
  EXPECT_EQ((*reviews)[0].body, "Falta la tabla");
  EXPECT_EQ((*reviews)[1].state, "APPROVED");
  EXPECT_FALSE((*reviews)[1].submitted.empty());
  EXPECT_EQ(server.requests().back().query, "limit=50");
}

TEST_F(PullsTest, OddAnswersGiveEmptyResultsAndEmptyVerdictAnswerSucceeds) {
  // An object where an array is expected reads as no pull requests and no reviews, and a 200 with
  // an empty body is a successful post.
  server.on("GET", R"(/repos/raro/repo/pulls)", [](const ApiRequest&, httplib::Response& res) {
    testing::reply_json(res, 200, Json{{"data", Json::array()}});
  });
  server.on("GET", R"(/repos/raro/repo/pulls/1/reviews)", [](const ApiRequest&, httplib::Response& res) {
    testing::reply_json(res, 200, Json{{"reviews", Json::array({1})}});
  });
  server.on("POST", R"(/repos/raro/repo/pulls/1/reviews)", [](const ApiRequest&, httplib::Response& res) { res.status = 200; });
  const auto none = gitea_list_pulls(client, "raro", "repo", "a", "main");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  const auto reviews = gitea_list_reviews(client, "raro", "repo", 1);
  ASSERT_TRUE(reviews);
  EXPECT_TRUE(reviews->empty());
  EXPECT_TRUE(gitea_post_review(client, "raro", "repo", 1, kApproved, "vale"));
}

}  // namespace
}  // namespace quenvar::gitea
