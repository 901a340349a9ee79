// Signing in through the page's command: the token request with the typed
// login and password, what is stored on success, what every failure answers
// and records, and the server address and token name it is built from.
#include <httplib.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <functional>
#include <regex>

#include "app_world.hpp"
#include "commands/account.hpp"
#include "commands/projects.hpp"
#include "gitea/client.hpp"
#include "platform/ascii.hpp"
#include "support/closed_port.hpp"
#include "support/db_faults.hpp"
#include "support/fake_gitea_tokens.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;
using quenvar::testing::EnvGuard;
using quenvar::testing::FakeGitea;
using quenvar::testing::FakeGiteaTokens;

// Spaces at both ends belong to the password.
constexpr const char* kPassword = " clave de Ana ";

// A fake Gitea where "ana" has a password, and the command layer pointed at it.
struct SignInWorld {
  // The environment is set before the harness is built, so it reads the fake server's address and
  // this computer name; harness is declared last, so it is also destroyed before EnvGuard restores
  // the variables.
  explicit SignInWorld(store::Config config = {}) {
    gitea.add_user("ana", "token-anterior", "Ana Pérez", "ana@example.org");
    gitea.set_password("ana", kPassword);
    env.set(std::string(kServerUrlVariable), gitea.base_url());
    env.set("COMPUTERNAME", "PORTÁTIL-ANA");
    harness = std::make_unique<AppHarness>(std::move(config));
  }
  // Reads the session the running app holds, as opposed to stored_config(), which reads what was
  // written to the database.
  std::optional<store::Server> session_in_memory() const {
    return harness->state().config.with([](const store::Config& c) { return c.server; });
  }
  // Keeps only requests to a tokens endpoint, so lookups such as the current user do not count.
  std::vector<quenvar::testing::RecordedRequest> token_requests() const {
    std::vector<quenvar::testing::RecordedRequest> found;
    for (auto& request : gitea.requests()) {
      if (request.path.ends_with("/tokens")) found.push_back(std::move(request));
    }
    return found;
  }

  FakeGitea gitea;
  // Wraps the fake server so the tests can read the tokens it actually created and their sha1
  // values.
  FakeGiteaTokens tokens{gitea};
  EnvGuard env;
  std::unique_ptr<AppHarness> harness;
};

json sign_in_args(const std::string& username, const std::string& password) {
  return json{{"username", username}, {"password", password}};
}

TEST(SignInTest, TrimmedLoginAndExactPasswordGetATokenStoredWithTheServersAccount) {
  SignInWorld world;
  const std::string base = world.gitea.base_url();
  // The typed login has spaces and a tab around it and is in capitals; the password is passed
  // exactly, spaces included.
  const auto reply = world.harness->call("login", sign_in_args("  ANA\t", kPassword));

  // The reply and every stored name use the server's login, not the typed one.
  EXPECT_EQ(reply, CommandResult(R"({"url":")" + base + R"(","username":"ana","fullName":"Ana Pérez"})"));
  const auto requests = world.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // The trimmed login is sent as typed, in capitals, while the reply above and the stored account
  // use "ana" as the server returns it.
  EXPECT_EQ(requests[0].path, "/api/v1/users/ANA/tokens");
  EXPECT_EQ(requests[0].header("Authorization"), quenvar::testing::basic_authorization("ANA", kPassword));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const json body = json::parse(requests[0].body);
  // The token name is "quenvar-", then COMPUTERNAME lower-cased ("PORTÁTIL-ANA" gives
  // "portátil-ana"), then ten digits of seconds.
  EXPECT_TRUE(std::regex_match(body.at("name").get<std::string>(), std::regex("quenvar-portátil-ana-[0-9]{10}")))
      << body;
  EXPECT_EQ(body.at("scopes"), json({"write:repository", "write:issue", "read:user", "read:organization"}));

  const auto created = world.tokens.created();
  ASSERT_EQ(created.size(), 1u);
  // The secret is stored under the service "Quenvar" and the account "ana@" plus the server base,
  // and it is the only entry in the credential store.
  auto secret = world.harness->credentials().read("Quenvar", "ana@" + base);
  ASSERT_TRUE(secret && secret->has_value());
  EXPECT_EQ(**secret, created[0].sha1);
  EXPECT_EQ(world.harness->credentials().size(), 1u);
  const store::Server expected{base, "ana", "Ana Pérez", "ana@example.org"};
  EXPECT_EQ(world.harness->stored_config().server, expected);
  EXPECT_EQ(world.session_in_memory(), expected);

  const auto events = world.harness->queued_events_of("sesion_iniciada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].at("ok").get<bool>());
  EXPECT_EQ(events[0].at("usuario"), "ana");
  // The password holds "clave", so this proves the recorded event does not carry it.
  EXPECT_EQ(events[0].dump().find("clave"), std::string::npos);

  // The full refresh that follows, signed in with no project: the list twice.
  ASSERT_TRUE(wait_until([&] { return world.harness->host().events_named("projects-changed").size() == 2; }));
  for (const auto& event : world.harness->host().events_named("projects-changed")) EXPECT_EQ(event.payload, "[]");
}

TEST(SignInTest, ALoginIsOnePathSegmentWhateverItHolds) {
  SignInWorld world;
  // No user of that name has a password on the fake server, so the token request is refused and
  // answered as a wrong password.
  EXPECT_EQ(world.harness->call_error("login", sign_in_args("ana/../luis?x#y", kPassword)),
            std::string(kWrongPassword));
  const auto requests = world.token_requests();
  ASSERT_EQ(requests.size(), 1u);
  // Sent escaped, the dot segment and the query marks arrive as part of the name.
  EXPECT_EQ(requests[0].path, "/api/v1/users/ana/../luis?x#y/tokens");
  EXPECT_TRUE(requests[0].query.empty());
}

// tokens_made is 1 only for failures after the server has already created the token: the user
// lookup and the credential store.
struct FailureCase {
  std::string name;
  std::function<void(SignInWorld&)> arrange;
  std::string password;
  std::string error;
  std::size_t tokens_made = 0;
};

TEST(SignInTest, EveryFailureAnswersItsTextStoresNothingAndRecordsTheTypedLogin) {
  using quenvar::testing::ApiRequest;
  // Builds an arrange step that answers every token request with the given status; an empty body
  // leaves the response without content.
  const auto answer_tokens_with = [](int status, std::string body, std::string type) {
    return [=](SignInWorld& w) {
      w.gitea.on("POST", "/users/([^/]+)/tokens", [=](const ApiRequest&, httplib::Response& res) {
        res.status = status;
        if (!body.empty()) res.set_content(body, type);
      });
    };
  };
  const std::vector<FailureCase> cases = {
      {"wrong password", {}, "otra clave", std::string(kWrongPassword)},
      {"password trimmed by someone", {}, "clave de Ana", std::string(kWrongPassword)},
      {"two-step in capitals",
       [](SignInWorld& w) { w.gitea.fail_next(401, "Two-Factor authentication is required", ".*/tokens"); },
       kPassword, std::string(kTwoStep)},
      {"401 with an empty body", answer_tokens_with(401, "", ""), kPassword, std::string(kWrongPassword)},
      {"403", [](SignInWorld& w) { w.gitea.fail_next(403, "Forbidden", ".*/tokens"); }, kPassword,
       std::string(gitea::kForbidden)},
      {"500", [](SignInWorld& w) { w.gitea.fail_next(500, "caído", ".*/tokens"); }, kPassword,
       "El servidor respondió 500: caído"},
      {"201 without sha1", answer_tokens_with(201, R"({"id":3,"name":"x"})", "application/json"), kPassword,
       std::string(kNoTokenReturned)},
      {"sha1 not a text", answer_tokens_with(201, R"({"sha1":12})", "application/json"), kPassword,
       std::string(kNoTokenReturned)},
      {"201 not JSON", answer_tokens_with(201, "hecho", "text/plain"), kPassword,
       "Error de comunicación con el servidor: la respuesta no es JSON válido"},
      {"user lookup fails", [](SignInWorld& w) { w.gitea.fail_next(500, "sin usuarios", "/api/v1/user"); }, kPassword,
       "El servidor respondió 500: sin usuarios", 1},
      {"credential store refuses",
       [](SignInWorld& w) { w.harness->credentials().fail_with("llavero cerrado"); }, kPassword,
       "No se pudo guardar el acceso: llavero cerrado", 1},
      {"no connection",
       [](SignInWorld& w) { w.env.set(std::string(kServerUrlVariable), quenvar::testing::closed_base_url()); },
       kPassword, std::string(gitea::kCannotConnect)},
      {"address of slashes and spaces",
       [](SignInWorld& w) { w.env.set(std::string(kServerUrlVariable), " / / "); }, kPassword,
       std::string(kNoServerAddress)},
      {"address that is not a URL",
       [](SignInWorld& w) { w.env.set(std::string(kServerUrlVariable), "git example"); }, kPassword,
       std::string(kBadServerAddress)},
  };
  // Each case gets its own world; the login is typed as "  ana ", yet the event records the
  // trimmed "ana".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SignInWorld world;
    if (c.arrange) c.arrange(world);
    EXPECT_EQ(world.harness->call_error("login", sign_in_args("  ana ", c.password)), c.error);
    EXPECT_EQ(world.tokens.created().size(), c.tokens_made);
    // Lifts any refusal the case put on the credential store, so counting its entries below works.
    world.harness->credentials().fail_with(std::nullopt);
    EXPECT_EQ(world.harness->credentials().size(), 0u);
    EXPECT_FALSE(world.harness->stored_config().server);
    EXPECT_FALSE(world.session_in_memory());
    // The failure leaves no session, so get_session answers JSON null.
    EXPECT_EQ(world.harness->call_ok("get_session"), json(nullptr));
    const auto events = world.harness->queued_events_of("sesion_iniciada");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].at("ok").get<bool>());
    EXPECT_EQ(events[0].at("error"), c.error);
    EXPECT_EQ(events[0].at("usuario"), "ana");
  }
}

TEST(SignInTest, AFailedSaveLeavesTheEarlierAccountSignedInAndRecordsTheSaveText) {
  store::Config config;
  config.server = store::Server{"https://antiguo.example", "bea", "Bea", "bea@example.org"};
  SignInWorld world(config);
  // Writes to "servidor" in the database are refused, so the new account cannot be saved after the
  // token was obtained.
  quenvar::testing::refuse_writes_to(world.harness->db_path(), "servidor");

  const std::string error = world.harness->call_error("login", sign_in_args("ana", kPassword));
  EXPECT_TRUE(error.starts_with("No se pudo guardar la configuración: ")) << error;
  EXPECT_NE(error.find(quenvar::testing::kRefusedWrite), std::string::npos) << error;

  // Both in memory and on disk the earlier account stays in place, and get_session still answers
  // for bea.
  EXPECT_EQ(world.session_in_memory(), config.server);
  EXPECT_EQ(world.harness->stored_config().server, config.server);
  EXPECT_EQ(world.harness->call_ok("get_session").at("username"), "bea");
  const auto events = world.harness->queued_events_of("sesion_iniciada");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].at("ok").get<bool>());
  EXPECT_EQ(events[0].at("error"), error);
  EXPECT_EQ(events[0].at("usuario"), "ana");
}

TEST(SignInTest, SigningInAsAnotherUserKeepsTheProjectList) {
  quenvar::testing::TempDir folder;
  store::Config config;
  config.server = store::Server{"https://antiguo.example", "bea", "Bea", ""};
  config.projects.push_back({"bea/notas", "notas", "bea", "notas", "https://antiguo.example/bea/notas.git",
                             folder.path().string()});
  SignInWorld world(config);
  world.harness->call_ok("login", sign_in_args("ana", kPassword));
  // Signing in as ana does not drop bea's project from the stored list, and list_projects still
  // shows it.
  EXPECT_EQ(world.harness->stored_config().projects, config.projects);
  const json listed = world.harness->call_ok("list_projects");
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].at("id"), "bea/notas");
  EXPECT_EQ(world.harness->call_ok("get_session").at("username"), "ana");
}

TEST(SignInTest, AUserWithoutFullNameSignsInWithAnEmptyOne) {
  SignInWorld world;
  // The user is added with no full name or email; both come back as empty strings rather than
  // failing the sign-in.
  world.gitea.add_user("luis", "token-de-luis");
  world.gitea.set_password("luis", "otra");
  const json reply = world.harness->call_ok("login", sign_in_args("luis", "otra"));
  EXPECT_EQ(reply.at("fullName"), "");
  EXPECT_EQ(world.harness->stored_config().server->email, "");
}

TEST(ServerAddressTest, IsNormalisedOrRefused) {
  struct Case {
    std::string typed;
    std::expected<std::string, std::string> base;
  };
  const std::vector<Case> cases = {
      {"", std::unexpected(std::string(kNoServerAddress))},
      {"   ", std::unexpected(std::string(kNoServerAddress))},
      {"/", std::unexpected(std::string(kNoServerAddress))},
      {" / / ", std::unexpected(std::string(kNoServerAddress))},
      {"git.example.org:53000", "https://git.example.org:53000"},
      {"  https://git.example.org:53000//  ", "https://git.example.org:53000"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://git.example.org/gitea/", "https://git.example.org/gitea"},
      {"git example.org", std::unexpected(std::string(kBadServerAddress))},
      {"https://[::1", std::unexpected(std::string(kBadServerAddress))},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_server_address(c.typed), c.base) << '"' << c.typed << '"';
}

TEST(ServerAddressTest, TheBuiltInAddressGivesWayToTheVariable) {
  EnvGuard env;
  // With the variable unset the built-in address is used and already normalised; once set, the
  // variable is returned as typed, trailing slash included.
  env.set(std::string(kServerUrlVariable), std::nullopt);
  EXPECT_EQ(configured_server_url(), kDefaultServerUrl);
  EXPECT_EQ(normalise_server_address(configured_server_url()), std::string(kDefaultServerUrl));
  env.set(std::string(kServerUrlVariable), "http://127.0.0.1:9/");
  EXPECT_EQ(configured_server_url(), "http://127.0.0.1:9/");
}

TEST(TokenNameTest, HoldsTheComputerNameInLowerCaseAndTheSeconds) {
  char host[HOST_NAME_MAX + 1] = {};
  // Passing one byte less than the buffer keeps its last byte zero, so the name is terminated even
  // if it is cut short.
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {"ÁNGELES-PC", "quenvar-ángeles-pc-1700000000"},
      {"ΣΟΦΊΑ", "quenvar-σοφία-1700000000"},
      {std::string("PC\xff"), "quenvar-equipo-1700000000"},
      {std::nullopt, "quenvar-" + platform::ascii_lower(host) + "-1700000000"},
  };
  for (const auto& [computer, name] : cases) {
    EnvGuard env;
    env.set("COMPUTERNAME", computer);
    EXPECT_EQ(token_name(1700000000), name);
  }
}

}  // namespace
}  // namespace quenvar::commands::testing
