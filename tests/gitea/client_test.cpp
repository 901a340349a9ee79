/*
 * Tests the Gitea REST client against an in-process fake server. It covers how requests are built,
 * JSON reads and sends, how error statuses and transport failures become user messages, the
 * lenient field readers, and path encoding. The fixture builds one client with a five-second
 * timeout and the token of a registered user. Most tests then read the fake's recorded requests to
 * check what actually reached the server. Error texts are compared exactly, so any change to their
 * wording must change these expectations too.
 */
#include "gitea/client.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "gitea/pulls.hpp"
#include "support/closed_port.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"

namespace quenvar::gitea {
namespace {

using namespace std::chrono_literals;
using testing::ApiRequest;

class GiteaClientTest : public ::testing::Test {
 protected:
  // Registers the user whose token the fixture client carries, so authenticated calls succeed; the
  // HTTP client is kept in a member so other tests can build further clients on it.
  GiteaClientTest() {
    server.add_user("ana", "tok-ana", "Ana Pérez", "ana@example.org");
    http = platform::make_http_client(platform::HttpOptions{.timeout = 5s});
    client = gitea_client_new(http, server.base_url(), std::string("tok-ana"));
  }

  testing::FakeGitea server;
  platform::SharedHttpClient http;
  GiteaClient client;
};

TEST_F(GiteaClientTest, RequestGoesUnderTheApiRootWithTheTokenOnlyWhenThereIsOne) {
  // Nothing is sent here: gitea_request only builds the request, inserting "/api/v1" between the
  // base URL (port kept) and the path.
  const auto with_token = gitea_request(gitea_client_new(http, "https://git.example.org:53000", "s3cr3t"), "GET", "/user");
  EXPECT_EQ(with_token.url, "https://git.example.org:53000/api/v1/user");
  EXPECT_EQ(with_token.method, "GET");
  ASSERT_EQ(with_token.headers.size(), 1u);
  EXPECT_EQ(with_token.headers[0], (std::pair<std::string, std::string>{"Authorization", "token s3cr3t"}));

  // With no token there is no Authorization header at all rather than an empty one, and the query
  // string passes through untouched.
  const auto without = gitea_request(gitea_client_new(http, "https://git.example.org:53000", std::nullopt), "POST",
                                     "/repos/a/b/pulls?state=all");
  EXPECT_EQ(without.url, "https://git.example.org:53000/api/v1/repos/a/b/pulls?state=all");
  EXPECT_TRUE(without.headers.empty());
}

TEST_F(GiteaClientTest, GetJsonSendsTokenAndUserAgentAndReadsTheAnswer) {
  const auto user = gitea_get_json(client, "/user");
  ASSERT_TRUE(user) << user.error();
  EXPECT_EQ(json_user(*user), (User{"ana", "Ana Pérez"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/api/v1/user");
  EXPECT_EQ(requests[0].header("Authorization"), "token tok-ana");
  EXPECT_EQ(requests[0].header("User-Agent"), "Quenvar/1.0.12");
  // A GET carries no body, so no Content-Type may be set.
  EXPECT_FALSE(requests[0].has_header("Content-Type"));

  // Same fake server without a token: it answers 401, which maps to kUnauthorized.
  const auto anonymous = gitea_get_json(gitea_client_new(http, server.base_url(), std::nullopt), "/user");
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error(), kUnauthorized);
  EXPECT_FALSE(server.requests().back().has_header("Authorization"));
}

TEST_F(GiteaClientTest, UnsuccessfulStatusesGiveTheirMessages) {
  struct Case {
    int status;
    std::string body;
    std::string content_type;
    std::string message;
  };
  std::string long_body;
  // 1000 characters alternating two-byte "ñ" and one-byte "x": the first 300 characters are 150 of
  // each, so 150×2 + 150 = 450 bytes, the size checked below.
  for (int i = 0; i < 1000; ++i) long_body += (i % 2 == 0) ? "ñ" : "x";  // multi-byte: the cut counts characters
  // 401, 403 and 404 map to fixed messages whatever the body. Other statuses give the status
  // number followed by the JSON "message" when it is a string, else the raw body. The text is cut
  // to 300 characters and decoded by the declared charset, e.g. Latin-1 byte E9 becomes "é".
  const std::vector<Case> cases = {
      {401, R"({"message":"token is required"})", "application/json", std::string(kUnauthorized)},
      {403, "cualquier cosa", "text/plain", std::string(kForbidden)},
      {404, R"({"message":"not found"})", "application/json", std::string(kNotFound)},
      {500, R"({"message":"fallo interno","url":"x"})", "application/json", "El servidor respondió 500: fallo interno"},
      {500, R"({"message":5})", "application/json", R"(El servidor respondió 500: {"message":5})"},
      {422, long_body, "text/plain", "El servidor respondió 422: " + platform::utf8_prefix(long_body, 300)},
      {502, "", "text/plain", "El servidor respondió 502: "},
      {409, "conflicto \xE9\x6C", "text/plain; charset=ISO-8859-1", "El servidor respondió 409: conflicto él"},
      {400, "[1,2]", "application/json", "El servidor respondió 400: [1,2]"},
  };
  ASSERT_EQ(platform::utf8_prefix(long_body, 300).size(), 450u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Copied by value so each handler owns its case after the loop moves on.
    const Case c = cases[i];
    server.on("GET", "/caso/" + std::to_string(i), [c](const ApiRequest&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, c.content_type);
    });
    // Each case has its own route so an earlier handler cannot answer a later request.
    const auto get = gitea_get_json(client, "/caso/" + std::to_string(i));
    ASSERT_FALSE(get) << c.status;
    EXPECT_EQ(get.error(), c.message);
    const auto send = gitea_send_json(client, "POST", "/caso/" + std::to_string(i), Json::object());
    // The route only answers GET: the server says 405 with its own message.
    ASSERT_FALSE(send);
    EXPECT_EQ(send.error(), R"(El servidor respondió 405: method not allowed)");
  }
}

TEST_F(GiteaClientTest, EmptyOrNonJsonSuccessFailsGetButNotSend) {
  // Both methods are routed on both paths so GET and POST reach a handler instead of the fake's
  // 405.
  for (const std::string method : {"GET", "POST"}) {
    server.on(method, "/vacio", [](const ApiRequest&, httplib::Response& res) { res.status = 204; });
    server.on(method, "/texto", [](const ApiRequest&, httplib::Response& res) { res.set_content("hola", "text/plain"); });
  }
  for (const char* path : {"/vacio", "/texto"}) {
    // A successful GET must carry JSON: an empty 204 and a plain-text body both become a
    // communication error.
    const auto get = gitea_get_json(client, path);
    ASSERT_FALSE(get) << path;
    EXPECT_TRUE(get.error().starts_with("Error de comunicación con el servidor: ")) << get.error();
    // A send accepts an empty or non-JSON success and returns a null Json.
    const auto send = gitea_send_json(client, "POST", path, Json{{"a", 1}});
    ASSERT_TRUE(send) << send.error();
    EXPECT_TRUE(send->is_null());
  }
  // The last request is the POST to "/texto", which shows that send sets the JSON Content-Type and
  // serializes the body compactly.
  const auto last = server.requests().back();
  EXPECT_EQ(last.header("Content-Type"), "application/json");
  EXPECT_EQ(last.body, R"({"a":1})");
}

TEST_F(GiteaClientTest, TimeOutAndClosedPortGiveTheTransportMessages) {
  // The server answers only once the client has given up waiting.
  std::promise<void> gave_up;
  std::shared_future<void> client_gave_up = gave_up.get_future().share();
  server.on("GET", "/lento", [client_gave_up](const ApiRequest&, httplib::Response& res) {
    client_gave_up.wait();
    res.set_content("{}", "application/json");
  });
  const auto quick = gitea_client_new(platform::make_http_client(platform::HttpOptions{.timeout = 100ms}),
                                      server.base_url(), std::string("tok-ana"));
  const auto slow = gitea_get_json(quick, "/lento");
  // Released only after the call so the handler thread can finish and the fake server can shut
  // down.
  gave_up.set_value();
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), kNoResponse);

  // A URL whose port has no listener, so the connection is refused and gives kCannotConnect.
  const std::string closed_base = quenvar::testing::closed_base_url();
  const auto refused = gitea_get_json(gitea_client_new(http, closed_base, std::string("t")), "/user");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kCannotConnect);

  // Transport errors of any other kind keep their detail text after a fixed prefix.
  EXPECT_EQ(send_error_message({platform::HttpErrorKind::Other, "la respuesta llegó incompleta"}),
            "Error de comunicación con el servidor: la respuesta llegó incompleta");
}

// The readers return defaults instead of errors for missing keys, wrong types or a non-object
// value.
TEST(GiteaReaders, TextIntegerBooleanAndUserNeverFail) {
  const Json value = Json::parse(R"({"s":"texto","n":-4,"f":3.5,"d":"12","big":18446744073709551615,
                                     "max":9223372036854775807,"b":true,"nul":null,
                                     "user":{"login":"ana"},"full":{"login":"bea","full_name":"Bea Ruiz"}})");
  EXPECT_EQ(json_str_field(value, "s"), "texto");
  // A number is not turned into text.
  EXPECT_EQ(json_str_field(value, "n"), "");
  EXPECT_EQ(json_str_field(value, "falta"), "");
  EXPECT_EQ(json_str_field(value, "nul"), "");
  EXPECT_EQ(json_str_field(Json::array({"s"}), "s"), "");

  struct IntCase {
    const char* key;
    std::int64_t expected;
  };
  // Only in-range integers are read: 3.5, the string "12", a value past INT64_MAX, a boolean and
  // null all read as 0, while INT64_MAX itself survives.
  for (const auto& c : std::vector<IntCase>{{"n", -4}, {"f", 0}, {"d", 0}, {"big", 0}, {"max", INT64_MAX}, {"falta", 0},
                                            {"b", 0}, {"nul", 0}}) {
    EXPECT_EQ(json_int_field(value, c.key), c.expected) << c.key;
  }
  EXPECT_EQ(json_int_field(Json(7), "n"), 0);

  EXPECT_EQ(json_bool_field(value, "b"), true);
  EXPECT_EQ(json_bool_field(value, "s"), std::nullopt);

  // Either a missing member or one that is not an object reads as a user with both fields empty.
  EXPECT_EQ(json_user(json_member(value, "ausente")), (User{"", ""}));
  EXPECT_EQ(json_user(json_member(value, "user")), (User{"ana", ""}));
  EXPECT_EQ(json_user(json_member(value, "full")), (User{"bea", "Bea Ruiz"}));
  EXPECT_EQ(json_user(json_member(value, "s")), (User{"", ""}));
}

TEST(GiteaPaths, SegmentsAreEncodedSoNoNameChangesTheEndpoint) {
  struct Case {
    std::string text;
    std::string segment;
    std::string branch;
  };
  // encode_segment escapes everything outside the unreserved set, including "/", and a whole ".."
  // segment. encode_branch keeps "/" between components but escapes any ".." component, so a name
  // cannot climb out of the branches endpoint. Non-ASCII text is percent-encoded byte by byte.
  const std::vector<Case> cases = {
      {"informe-2024_v1.0~x", "informe-2024_v1.0~x", "informe-2024_v1.0~x"},
      {"fix#1", "fix%231", "fix%231"},
      {"a?b=c&d", "a%3Fb%3Dc%26d", "a%3Fb%3Dc%26d"},
      {"100%", "100%25", "100%25"},
      {"feature/nueva vista", "feature%2Fnueva%20vista", "feature/nueva%20vista"},
      {"..", "%2E%2E", "%2E%2E"},
      {"a/../b", "a%2F..%2Fb", "a/%2E%2E/b"},
      {"año", "a%C3%B1o", "a%C3%B1o"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_segment(c.text), c.segment) << c.text;
    EXPECT_EQ(encode_branch(c.text), c.branch) << c.text;
  }
  // Query values escape spaces and "/" as well.
  EXPECT_EQ(encode_query_value("informe anual/2024"), "informe%20anual%2F2024");
}

TEST_F(GiteaClientTest, BranchNamesWithSpecialCharactersReachTheServerAsOneName) {
  testing::FakeGiteaRest rest(server);
  // Each name holds a character that would otherwise start a fragment, an escape, a query, or
  // split the path.
  for (const std::string branch : {"fix#1", "50%-listo?", "equipo/revisión"}) {
    rest.add_branch("ana", "informe", branch);
    rest.protect_branch("ana", "informe", branch, 2);
    const auto protection = gitea_branch_protection(client, "ana", "informe", branch);
    ASSERT_TRUE(protection) << branch << ": " << protection.error();
    EXPECT_EQ(protection->required_approvals, 2u) << branch;
    // The recorded path is the decoded form, so it must equal the raw name; an empty query shows
    // that "?" did not leak into the query string.
    EXPECT_EQ(server.requests().back().path, "/api/v1/repos/ana/informe/branches/" + branch);
    EXPECT_EQ(server.requests().back().query, "");
  }
}

}  // namespace
}  // namespace quenvar::gitea
