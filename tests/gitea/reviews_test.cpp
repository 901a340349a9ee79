/*
 * Tests for pull request reviews: count_review_verdicts turns reviews into an approval count and a
 * changes-requested flag, parse_review_request reads one search hit, review_request_json and
 * write_review_request_json write hits for the page, and gitea_search_pulls queries a fake Gitea
 * server. The search fixture registers two users and one tracked repository, and every search runs
 * with ana's token.
 */
#include "gitea/reviews.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"

// g++ 12 warns when a designated initializer leaves fields to their defaults,
// which is exactly what these tests use them for.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quenvar::gitea {
namespace {

using namespace std::chrono_literals;
using testing::ApiRequest;
using testing::FakePull;

// ---------------------------------------------------------------------------
// Verdicts.

ReviewEntry review(const std::string& login, const std::string& state, bool stale = false, bool dismissed = false) {
  // Builds one review; stale and dismissed default to false, so most cases give only login and
  // state.
  ReviewEntry entry;
  entry.user.login = login;
  entry.state = state;
  entry.stale = stale;
  entry.dismissed = dismissed;
  return entry;
}

// Expected values are {approvals, changes requested}, with "ana" as the pull's author, whose own
// reviews in any letter case are ignored. Only each reviewer's last approval or change request
// counts, and logins match regardless of case: "Luis" approving then "luis" asking changes is one
// reviewer asking changes, while bea supplies the single approval. COMMENT and REQUEST_REVIEW
// leave an earlier approval in force.
TEST(ReviewVerdictsTest, TheLastVerdictOfEachReviewerCounts) {
  struct Case {
    std::vector<ReviewEntry> reviews;
    ReviewVerdicts expected;
  };
  const std::vector<Case> cases = {
      {{review("luis", "APPROVED"), review("bea", "APPROVED")}, {2, false}},
      {{review("luis", "APPROVED"), review("luis", "REQUEST_CHANGES")}, {0, true}},
      {{review("luis", "REQUEST_CHANGES"), review("luis", "APPROVED")}, {1, false}},
      {{review("luis", "APPROVED", true)}, {0, false}},  // stale: neither approves nor asks
      {{review("luis", "REQUEST_CHANGES"), review("luis", "APPROVED", false, true)}, {0, true}},  // dismissed left out
      {{review("ana", "APPROVED"), review("ANA", "REQUEST_CHANGES")}, {0, false}},  // the author's own
      {{review("luis", "APPROVED"), review("luis", "COMMENT"), review("luis", "REQUEST_REVIEW")}, {1, false}},
      {{review("Luis", "APPROVED"), review("luis", "REQUEST_CHANGES"), review("bea", "APPROVED")}, {1, true}},
      {{}, {0, false}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(count_review_verdicts(cases[i].reviews, "ana"), cases[i].expected) << i;
  }
}

// ---------------------------------------------------------------------------
// Search results and how the page reads them.

TEST(ReviewRequestTest, RepositoryOwnerInItsThreeShapes) {
  const auto parse = [](const char* text) { return parse_review_request(nlohmann::json::parse(text)); };
  const ReviewRequest expected{"ana", "web", 7, "Precios", {"luis", "Luis Gómez"}, "2024-05-06T10:00:00Z"};
  // The owner may be a plain string, an object with a login, or only the part of full_name before
  // its "/"; all three give the same request.
  EXPECT_EQ(parse(R"({"number":7,"title":"Precios","user":{"login":"luis","full_name":"Luis Gómez"},
                      "updated_at":"2024-05-06T10:00:00Z","repository":{"owner":"ana","name":"web"}})"),
            expected);
  EXPECT_EQ(parse(R"({"number":7,"title":"Precios","user":{"login":"luis","full_name":"Luis Gómez"},
                      "updated_at":"2024-05-06T10:00:00Z","repository":{"owner":{"login":"ana"},"name":"web"}})"),
            expected);
  EXPECT_EQ(parse(R"({"number":7,"title":"Precios","user":{"login":"luis","full_name":"Luis Gómez"},
                      "updated_at":"2024-05-06T10:00:00Z","repository":{"full_name":"ana/web"}})"),
            expected);
  // Input that is not an object gives a default request, not an error.
  EXPECT_EQ(parse(R"("nada")"), ReviewRequest{});

  // Empty or missing parts fall back to "full_name"; without its "/" they stay empty.
  const std::vector<std::pair<const char*, std::pair<std::string, std::string>>> repositories = {
      {R"({"owner":"","name":"","full_name":"ana/web/x"})", {"ana", "web/x"}},
      {R"({"owner":{"login":""},"full_name":"ana/web"})", {"ana", "web"}},
      {R"({"owner":{"id":3},"name":"web","full_name":"informe"})", {"", "web"}},
      {R"({"owner":7,"name":7})", {"", ""}},
  };
  // full_name splits at its first "/", so "ana/web/x" gives "ana" and "web/x". A usable part is
  // kept even when full_name has no "/", like "web" here, and values that are not text with no
  // full_name leave both empty.
  for (const auto& [repository, names] : repositories) {
    const ReviewRequest request =
        parse_review_request(nlohmann::json::parse(std::string(R"({"repository":)") + repository + "}"));
    EXPECT_EQ(request.owner, names.first) << repository;
    EXPECT_EQ(request.repo, names.second) << repository;
  }
}

TEST(ReviewRequestTest, JsonAsThePageReadsIt) {
  const std::vector<ReviewRequest> requests = {
      {"ana", "web", 7, "Precios", {"luis", "Luis Gómez"}, "2024-05-06T10:00:00Z"},
      {},
  };
  // Compared as text, so both the key order (owner first, not sorted) and full_name renamed to
  // fullName are checked.
  EXPECT_EQ(review_request_json(requests[0]).dump(),
            R"({"owner":"ana","repo":"web","number":7,"title":"Precios",)"
            R"("author":{"login":"luis","fullName":"Luis Gómez"},"updated":"2024-05-06T10:00:00Z"})");
  // A default request still writes every key, with empty text and number 0.
  EXPECT_EQ(write_review_request_json(requests).dump(),
            "[" + review_request_json(requests[0]).dump() +
                R"(,{"owner":"","repo":"","number":0,"title":"","author":{"login":"","fullName":""},"updated":""}])");
  EXPECT_EQ(write_review_request_json({}).dump(), "[]");
}

class SearchPullsTest : public ::testing::Test {
 protected:
  SearchPullsTest() : rest(server), extra(server, rest) {
    server.add_user("ana", "tok-ana", "Ana Pérez");
    server.add_user("luis", "tok-luis", "Luis Gómez");
    rest.set_repo_fields("equipo", "informe", {{"default_branch", "main"}});
    extra.track_repo("equipo", "informe");
    // Built in the body, once server exists, because it needs server.base_url().
    client = gitea_client_new(platform::make_http_client(platform::HttpOptions{.timeout = 5s}), server.base_url(),
                              std::string("tok-ana"));
  }

  // Declared before rest and extra because the initializer list hands it to them, and members are
  // built in declaration order.
  testing::FakeGitea server;
  testing::FakeGiteaRest rest;
  testing::FakeGiteaRestExtra extra;
  GiteaClient client;
};

TEST_F(SearchPullsTest, AskedForAndOwnOpenRequestsInTheServersOrder) {
  rest.add_pull("equipo", "informe", FakePull{.title = "Precios", .author = "luis", .head = "a", .base = "main",
                                              .requested = {"ana"}});
  rest.add_pull("equipo", "informe", FakePull{.title = "Capítulo", .author = "ana", .head = "b", .base = "main"});
  rest.add_pull("equipo", "informe", FakePull{.title = "Índice", .author = "luis", .head = "c", .base = "main",
                                              .requested = {"ANA"}});
  rest.add_pull("equipo", "informe", FakePull{.title = "Cerrada", .author = "luis", .head = "d", .base = "main",
                                              .state = "closed", .requested = {"ana"}});

  // Pulls are numbered 1 to 4 in the order added. Pull 2 is ana's own and pull 4 is closed, so
  // only 1 and 3 await her review; pull 3 names "ANA", which still matches.
  const auto pending = gitea_search_pulls(client, kReviewRequested);
  ASSERT_TRUE(pending) << pending.error();
  EXPECT_EQ(*pending, (std::vector<ReviewRequest>{
                          {"equipo", "informe", 1, "Precios", {"luis", "Luis Gómez"}, "2024-05-06T10:00:00Z"},
                          {"equipo", "informe", 3, "Índice", {"luis", "Luis Gómez"}, "2024-05-06T10:00:00Z"},
                      }));
  EXPECT_EQ(server.requests().back().path, "/api/v1/repos/issues/search");
  // A single page of at most 50 open pulls; the kind of search is one flag in the query.
  EXPECT_EQ(server.requests().back().query, "type=pulls&state=open&review_requested=true&limit=50");

  const auto own = gitea_search_pulls(client, kCreated);
  ASSERT_TRUE(own) << own.error();
  ASSERT_EQ(own->size(), 1u);
  EXPECT_EQ((*own)[0].title, "Capítulo");
  // The full name comes from the user registered in the fixture.
  EXPECT_EQ((*own)[0].author, (User{"ana", "Ana Pérez"}));
  EXPECT_EQ(server.requests().back().query, "type=pulls&state=open&created=true&limit=50");
}

TEST_F(SearchPullsTest, OddAnswersAndFailures) {
  server.on("GET", "/repos/issues/search", [](const ApiRequest&, httplib::Response& res) {
    testing::reply_json(res, 200, nlohmann::json::parse(R"({"number":1})"));
  });
  // A 200 answer that is not a list reads as no pulls.
  const auto not_a_list = gitea_search_pulls(client, kReviewRequested);
  ASSERT_TRUE(not_a_list) << not_a_list.error();
  EXPECT_TRUE(not_a_list->empty());

  server.fail_next(500, "caído", ".*/issues/search");
  const auto failed = gitea_search_pulls(client, kCreated);
  ASSERT_FALSE(failed);
  // The error text carries the status and the body the server sent.
  EXPECT_EQ(failed.error(), "El servidor respondió 500: caído");
}

}  // namespace
}  // namespace quenvar::gitea
