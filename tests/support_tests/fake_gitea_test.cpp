// The fake Gitea against the real git program and a plain HTTP client.

#include "support/fake_gitea.hpp"

#include <httplib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/env_guard.hpp"
#include "support/files.hpp"

namespace quenvar::testing {
namespace {

// Tokens registered for the two fake users; the tests send them in Basic, token and Bearer forms,
// and reuse the second user's token to check that a token only works for its owner.
constexpr const char* kAliceToken = "3f6c1e0a9b7d4c2e8f1a5b6c7d8e9f0a1b2c3d4e";
constexpr const char* kBobToken = "0a0b0c0d0e0f1a1b1c1d1e1f2a2b2c2d2e2f3a3b";

// Strips only trailing line feeds and carriage returns, so git output such as a rev-parse hash
// compares equal to the bare value; inner whitespace is kept.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Each test gets a fresh isolated home, a temporary work directory and its own fake server with
// two users; members are built in declaration order, so the server exists before the users are
// added and both exist before the header is built.
class FakeGiteaTest : public ::testing::Test {
 protected:
  // Runs git with the given Authorization header line ("" for none); git must
  // never prompt, so a refused request ends the command.
  ProcessResult git(const std::vector<std::string>& args, const std::filesystem::path& cwd = {},
                    const std::string& header_line = "") const {
    // The -c option must come before the subcommand, so the header goes in right after "git" and
    // the caller's arguments follow it.
    std::vector<std::string> argv = {"git"};
    if (!header_line.empty()) {
      argv.push_back("-c");
      argv.push_back("http.extraHeader=" + header_line);
    }
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.cwd = cwd;
    options.merge_stderr = true;
    // GIT_TERMINAL_PROMPT=0 and the askpass helpers given no value make a 401 end the command
    // instead of waiting for input; fixed author and committer identities let commits work in the
    // isolated home, and LC_ALL=C keeps messages in English so tests can search them for texts
    // such as "not found".
    options.env = {{"GIT_TERMINAL_PROMPT", "0"},      {"GIT_ASKPASS", std::nullopt},
                   {"SSH_ASKPASS", std::nullopt},     {"GIT_AUTHOR_NAME", "Alicia Pérez"},
                   {"GIT_AUTHOR_EMAIL", "alicia@example.com"}, {"GIT_COMMITTER_NAME", "Alicia Pérez"},
                   {"GIT_COMMITTER_EMAIL", "alicia@example.com"}, {"LC_ALL", "C"}};
    return run_process(argv, options);
  }

  // Authenticates every request as the first user with a Basic header.
  ProcessResult git_as_alice(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) const {
    return git(args, cwd, alice_header);
  }

  // Adds `count` commits to `branch` of the repository at `git_dir` in one git
  // process (spawning git per commit is what makes such tests slow), each one
  // rewriting "borrador.txt". Commit times start at `first_time`; `parent` is
  // the commit the first one follows, empty for a new history.
  void import_commits(const std::filesystem::path& git_dir, const std::string& branch, const std::string& parent,
                      int count, long long first_time) const {
    // Builds a git fast-import stream with one commit command per iteration on the same branch
    // ref, so each commit follows the one before it.
    std::string stream;
    for (int i = 1; i <= count; ++i) {
      const std::string message = "borrador " + std::to_string(i) + "\n";
      const std::string content = "versión " + std::to_string(i) + "\n";
      stream += "commit refs/heads/" + branch + "\n";
      // Committer times run first_time+1 to first_time+count; for example, first_time 100 and
      // count 3 give 101, 102 and 103, so each commit is strictly newer than the previous one.
      stream += "committer Alicia <alicia@example.com> " + std::to_string(first_time + i) + " +0000\n";
      stream += "data " + std::to_string(message.size()) + "\n" + message;
      // Only the first commit needs an explicit from, and only when extending an existing history;
      // later ones continue from the branch tip fast-import has just written.
      if (i == 1 && !parent.empty()) stream += "from " + parent + "\n";
      // data needs the exact byte count: "versión 1\n" is 11 bytes because ó takes two in UTF-8,
      // and the line feed after the content is the optional one fast-import accepts.
      stream += "M 644 inline borrador.txt\ndata " + std::to_string(content.size()) + "\n" + content + "\n";
    }
    ProcessOptions options;
    options.input = stream;
    options.merge_stderr = true;
    // fast-import grows and trims its heap over and over; where each brk is
    // expensive (some virtual machines) keeping the heap avoids seconds of it.
    options.env = {{"GLIBC_TUNABLES", "glibc.malloc.trim_threshold=67108864:glibc.malloc.top_pad=16777216"}};
    // A non-zero exit fails the test, but this ASSERT returns only from the helper, so the calling
    // test body keeps running.
    const auto result = run_process({"git", "-C", git_dir.string(), "fast-import", "--quiet"}, options);
    ASSERT_EQ(result.code, 0) << result.out;
  }

  void commit_file(const std::filesystem::path& clone, const std::string& name, const std::string& text,
                   const std::string& message) {
    // Staging uses add -A, so any file already written into the clone, such as a large data file,
    // goes into the same commit.
    write_text(clone / name, text);
    ASSERT_EQ(git({"add", "-A"}, clone).code, 0);
    const auto commit = git({"commit", "-q", "-m", message}, clone);
    ASSERT_EQ(commit.code, 0) << commit.out;
  }

  std::string rev_parse(const std::filesystem::path& dir, const std::string& rev) const {
    // --verify makes git fail on an unknown revision instead of echoing it back; the failure is
    // recorded with EXPECT, and the trimmed output, possibly empty, is still returned.
    const auto result = git({"rev-parse", "--verify", rev}, dir);
    EXPECT_EQ(result.code, 0) << result.out;
    return trimmed(result.out);
  }

  httplib::Result api_get(const std::string& path, const httplib::Headers& headers = {}) const {
    // A fresh client for each call, so no connection state carries over between requests.
    httplib::Client client(gitea.base_url());
    return client.Get(path, headers);
  }

  IsolatedHome home;
  TempDir work;
  FakeGitea gitea;
  // Users are registered while the fixture is built, before any test body runs; the second user
  // has an empty full name and email.
  FakeUser alice = gitea.add_user("alice", kAliceToken, "Alicia Pérez", "alicia@example.com");
  FakeUser bob = gitea.add_user("bob", kBobToken, "", "");
  // The whole header line in the form git's http.extraHeader expects: "Authorization: " followed
  // by the Basic credentials.
  std::string alice_header = "Authorization: " + basic_authorization("alice", kAliceToken);
};

TEST_F(FakeGiteaTest, PushedCommitIsSeenByTheNextClone) {
  const auto bare = gitea.create_repo("alice", "docs");
  // Owner and repository names are matched regardless of case: the mixed-case lookup gives the
  // same path.
  EXPECT_EQ(bare, gitea.repo_path("Alice", "Docs"));

  const auto first = git_as_alice({"clone", gitea.clone_url("alice", "docs"), (work / "first").string()});
  ASSERT_EQ(first.code, 0) << first.out;
  // Cloning the just-created repository succeeds and prints git's empty-repository warning.
  EXPECT_NE(first.out.find("empty repository"), std::string::npos) << first.out;

  // Incompressible data bigger than git's post buffer (1 MiB) goes out chunked.
  std::mt19937 random(7);
  // 1 MiB plus 128 KiB of random bytes from a fixed seed: larger than the post buffer, and the
  // same on every run.
  std::string data((1 << 20) + (1 << 17), '\0');
  for (auto& byte : data) byte = static_cast<char>(random());
  write_text(work / "first" / "datos.bin", data);
  commit_file(work / "first", "informe.txt", "Ventas de marzo\n", "Primer informe");
  const auto push = git_as_alice({"push", "origin", "main"}, work / "first");
  ASSERT_EQ(push.code, 0) << push.out;
  // The bare repository's main must now equal the pushed HEAD.
  EXPECT_EQ(rev_parse(bare, "refs/heads/main"), rev_parse(work / "first", "HEAD"));

  // Gitea also serves the repository without the ".git" suffix.
  const auto second =
      git_as_alice({"clone", gitea.base_url() + "/alice/docs", (work / "second").string()});
  ASSERT_EQ(second.code, 0) << second.out;
  // Unlike the first clone, this one must print no warning at all, so the path without the suffix
  // is served just like the .git one.
  EXPECT_EQ(second.out.find("warning"), std::string::npos) << second.out;
  EXPECT_EQ(read_text(work / "second" / "informe.txt"), "Ventas de marzo\n");
  EXPECT_TRUE(read_text(work / "second" / "datos.bin") == data);
  // The remote HEAD is followed, so the clone checks out main.
  EXPECT_EQ(trimmed(git({"symbolic-ref", "HEAD"}, work / "second").out), "refs/heads/main");

  const auto recorded = gitea.requests();
  // Before a body too big for its buffer git probes with an empty request.
  const auto receive = std::find_if(recorded.begin(), recorded.end(), [](const RecordedRequest& r) {
    // body.size() > 4 skips git's probe, whose body is only the four-byte flush packet "0000".
    return r.method == "POST" && r.path == "/alice/docs.git/git-receive-pack" && r.body.size() > 4;
  });
  ASSERT_NE(receive, recorded.end());
  EXPECT_EQ(receive->status, 200);
  EXPECT_EQ(receive->login, "alice");
  // The chunked encoding and a recorded body larger than the random data show that the server
  // reassembled the whole chunked upload.
  EXPECT_EQ(receive->header("Transfer-Encoding"), "chunked");
  EXPECT_GT(receive->body.size(), data.size());
}

// The server speaks each protocol git may ask for: the first answer of version
// 0 and 1 names the service, the one of version 2 lists capabilities only.
TEST_F(FakeGiteaTest, EveryProtocolVersionClonesAndPushes) {
  const auto bare = gitea.create_repo("alice", "docs");
  const httplib::Headers auth = {{"Authorization", basic_authorization("alice", kAliceToken)}};
  struct Case {
    std::string version;
    std::string advertisement_start;
  };
  // Expected start of the upload-pack advertisement for each version, in pkt-line form: four hex
  // digits give each line's length including themselves, so "001e" means 30 bytes for "#
  // service=git-upload-pack\n", "000e" means 14 bytes for "version 2\n", and "0000" is a flush.
  const Case cases[] = {{"0", "001e# service=git-upload-pack\n0000"},
                        {"1", "001e# service=git-upload-pack\n0000000eversion 1\n"},
                        {"2", "000eversion 2\n"}};
  // The cases run in order on one repository, and each clone starts from what the previous case
  // pushed.
  for (const auto& c : cases) {
    SCOPED_TRACE("protocol " + c.version);
    const auto clone_dir = work / ("v" + c.version);
    // protocol.version is passed to every git command, because each process reads its own
    // configuration.
    const auto clone = git_as_alice({"-c", "protocol.version=" + c.version, "clone", gitea.clone_url("alice", "docs"),
                                     clone_dir.string()});
    ASSERT_EQ(clone.code, 0) << clone.out;
    commit_file(clone_dir, "v" + c.version + ".txt", "versión " + c.version + "\n", "Con el protocolo " + c.version);
    // HEAD:main names the remote branch explicitly, whatever local branch the clone ended up on.
    const auto push = git_as_alice({"-c", "protocol.version=" + c.version, "push", "origin", "HEAD:main"}, clone_dir);
    ASSERT_EQ(push.code, 0) << push.out;
    EXPECT_EQ(rev_parse(bare, "refs/heads/main"), rev_parse(clone_dir, "HEAD"));
    const auto listed =
        git_as_alice({"-c", "protocol.version=" + c.version, "ls-remote", gitea.clone_url("alice", "docs"), "main"});
    // The first 40 characters of the ls-remote output are the hash of main.
    EXPECT_EQ(listed.out.substr(0, 40), rev_parse(clone_dir, "HEAD"));

    httplib::Headers asked = auth;
    // Version 0 is asked for by sending no Git-Protocol header, as git itself does.
    if (c.version != "0") asked.emplace("Git-Protocol", "version=" + c.version);
    const auto refs = api_get("/alice/docs.git/info/refs?service=git-upload-pack", asked);
    ASSERT_TRUE(refs);
    EXPECT_EQ(refs->status, 200);
    EXPECT_EQ(refs->body.substr(0, c.advertisement_start.size()), c.advertisement_start);
    EXPECT_EQ(refs->get_header_value("Cache-Control"), "no-cache, max-age=0, must-revalidate");
  }
  // Each later clone started from what the one before pushed.
  EXPECT_EQ(read_text(work / "v2" / "v0.txt"), "versión 0\n");

  // A service request that is not one is refused before any git runs.
  httplib::Client client(gitea.base_url());
  // A POST whose content type is not git's request type gets 415.
  const auto wrong_type = client.Post("/alice/docs.git/git-upload-pack", auth, "0000", "text/plain");
  ASSERT_TRUE(wrong_type);
  EXPECT_EQ(wrong_type->status, 415);
  // info/refs without a service parameter, the dumb protocol, gets 403.
  const auto dumb = api_get("/alice/docs.git/info/refs", auth);
  ASSERT_TRUE(dumb);
  EXPECT_EQ(dumb->status, 403);
  // A GET on a service endpoint gets 405.
  const auto read_as_service = api_get("/alice/docs.git/git-upload-pack", auth);
  ASSERT_TRUE(read_as_service);
  EXPECT_EQ(read_as_service->status, 405);
  // HEAD is still served as a plain file and points at main.
  const auto head = api_get("/alice/docs.git/HEAD", auth);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->body, "ref: refs/heads/main\n");
}

TEST_F(FakeGiteaTest, FetchWithManyLocalCommitsSendsGzipBodiesTheBackendCanRead) {
  const auto bare = gitea.create_repo("alice", "docs");
  // Times start from the real clock; the offsets below put the local side branch well after the
  // server's new commit.
  const long long now = static_cast<long long>(std::time(nullptr));
  import_commits(bare, "main", "", 1, now);
  const auto b = work / "b";
  ASSERT_EQ(git_as_alice({"clone", "-q", gitea.clone_url("alice", "docs"), b.string()}).code, 0);

  // Unpublished commits newer than anything on the server make git send a
  // long run of "have" lines, and a request body that large goes out gzipped.
  import_commits(b, "borradores", rev_parse(b, "HEAD"), 64, now + 1000);
  import_commits(bare, "main", rev_parse(bare, "refs/heads/main"), 1, now + 10);

  // The log is cleared so that only the fetch's requests are searched.
  gitea.clear_requests();
  const auto fetch = git_as_alice({"fetch", "origin"}, b);
  ASSERT_EQ(fetch.code, 0) << fetch.out;
  EXPECT_EQ(rev_parse(b, "refs/remotes/origin/main"), rev_parse(bare, "refs/heads/main"));

  const auto recorded = gitea.requests();
  const auto gzipped = std::find_if(recorded.begin(), recorded.end(), [](const RecordedRequest& r) {
    return r.path.ends_with("/git-upload-pack") && r.header("Content-Encoding") == "gzip";
  });
  ASSERT_NE(gzipped, recorded.end()) << "no gzip request among " << recorded.size();
  EXPECT_EQ(gzipped->status, 200);
  // Recorded after inflation: the pkt-lines are readable.
  EXPECT_NE(gzipped->body.find("have "), std::string::npos);
}

TEST_F(FakeGiteaTest, GitGetsInOnlyWithAKnownToken) {
  gitea.create_repo("alice", "docs");
  const struct {
    std::string header_line;  // "" sends no Authorization at all
    bool accepted;
  } cases[] = {
      {alice_header, true},
      {"", false},
      {"Authorization: " + basic_authorization("alice", "not-the-token"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header_line);
    gitea.clear_requests();
    const auto result = git({"ls-remote", gitea.clone_url("alice", "docs")}, {}, c.header_line);
    const auto recorded = gitea.requests();
    // Even when git gives up, at least one request must have reached the server.
    ASSERT_FALSE(recorded.empty());
    if (c.accepted) {
      EXPECT_EQ(result.code, 0) << result.out;
      // The last recorded status decides the case: 200 after a successful listing, 401 where git
      // stopped.
      EXPECT_EQ(recorded.back().status, 200);
    } else {
      // git asks for credentials after a 401 and may not prompt: it gives up.
      EXPECT_NE(result.code, 0);
      EXPECT_NE(result.out.find("terminal prompts disabled"), std::string::npos) << result.out;
      EXPECT_EQ(recorded.back().status, 401);
    }
  }
}

// One authorization form and the login it should map to; an empty login means both the git
// endpoint and the API must answer 401.
struct AuthCase {
  const char* name;
  std::string authorization;  // "" sends no Authorization at all
  const char* login;          // who it authenticates as; "" when refused
};

// gtest prints the case name instead of a byte dump of the struct.
void PrintTo(const AuthCase& c, std::ostream* os) { *os << c.name; }

// Each parameterised instance gets the full FakeGiteaTest setup plus one AuthCase.
class Authorization : public FakeGiteaTest, public ::testing::WithParamInterface<AuthCase> {};

TEST_P(Authorization, SameRulesForGitAndApi) {
  gitea.create_repo("alice", "docs");
  // A password is set so the Basic-with-password case is accepted, while the same password sent in
  // the token scheme is not.
  gitea.set_password("alice", "contraseña secreta");
  httplib::Headers headers;
  if (!GetParam().authorization.empty()) headers.emplace("Authorization", GetParam().authorization);
  const std::string login = GetParam().login;

  const auto git_side = api_get("/alice/docs.git/info/refs?service=git-upload-pack", headers);
  ASSERT_TRUE(git_side);
  const auto api_side = api_get("/api/v1/user", headers);
  ASSERT_TRUE(api_side);
  const auto recorded = gitea.requests();
  // Exactly two requests, the advertisement and the user call, were recorded; nothing made before
  // them was logged.
  ASSERT_EQ(recorded.size(), 2u);
  if (!login.empty()) {
    EXPECT_EQ(git_side->status, 200);
    EXPECT_EQ(api_side->status, 200);
    EXPECT_EQ(nlohmann::json::parse(api_side->body)["login"], login);
    EXPECT_EQ(recorded[0].login, login);
    EXPECT_EQ(recorded[1].login, login);
  } else {
    EXPECT_EQ(git_side->status, 401);
    EXPECT_EQ(git_side->get_header_value("WWW-Authenticate"), R"(Basic realm="Gitea")");
    EXPECT_EQ(api_side->status, 401);
    // Parsing with exceptions off gives a discarded value on bad JSON, so a non-JSON body fails
    // the is_object check instead of throwing.
    const auto body = nlohmann::json::parse(api_side->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << api_side->body;
    EXPECT_TRUE(body["message"].is_string() && !body["message"].get<std::string>().empty());
    // Refusals carry the API's error shape: a non-empty message and the swagger URL.
    EXPECT_EQ(body["url"], gitea.base_url() + "/api/swagger");
    EXPECT_EQ(recorded[0].login, "");
    EXPECT_EQ(recorded[1].login, "");
  }
}

// Each case name becomes the test name's suffix; the login and the scheme name are matched
// regardless of case, and a token works only for its own user.
INSTANTIATE_TEST_SUITE_P(
    Cases, Authorization,
    ::testing::Values(
        AuthCase{"BasicWithToken", basic_authorization("alice", kAliceToken), "alice"},
        AuthCase{"BasicWithPassword", basic_authorization("alice", "contraseña secreta"), "alice"},
        AuthCase{"BasicLoginInOtherCase", basic_authorization("ALICE", kAliceToken), "alice"},
        AuthCase{"TokenScheme", std::string("token ") + kAliceToken, "alice"},
        AuthCase{"SchemeInOtherCase", std::string("TOKEN ") + kBobToken, "bob"},
        AuthCase{"BearerScheme", std::string("Bearer ") + kBobToken, "bob"},
        AuthCase{"NoHeader", "", ""},
        AuthCase{"WrongToken", basic_authorization("alice", "not-the-token"), ""},
        AuthCase{"AnotherUsersToken", basic_authorization("alice", kBobToken), ""},
        AuthCase{"PasswordAsToken", "token contraseña secreta", ""},
        AuthCase{"UnknownUser", basic_authorization("mallory", kAliceToken), ""},
        AuthCase{"EmptySecret", basic_authorization("alice", ""), ""},
        AuthCase{"NotBase64", "Basic %%%%", ""},
        AuthCase{"NoColon", "Basic YWxpY2U=", ""},
        AuthCase{"SchemeOnly", "token", ""},
        AuthCase{"UnknownScheme", std::string("Digest ") + kAliceToken, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeGiteaTest, RecordsEveryRequestWithItsHeadersQueryAndUser) {
  gitea.create_repo("alice", "docs");
  ASSERT_EQ(git_as_alice({"ls-remote", gitea.clone_url("alice", "docs")}).code, 0);

  const auto recorded = gitea.requests();
  ASSERT_FALSE(recorded.empty());
  const auto& refs = recorded.front();
  EXPECT_EQ(refs.method, "GET");
  EXPECT_EQ(refs.path, "/alice/docs.git/info/refs");
  EXPECT_EQ(refs.query, "service=git-upload-pack");
  // Header lookup ignores case: asking for lowercase finds the Authorization header git sent.
  EXPECT_EQ("Authorization: " + refs.header("authorization"), alice_header);
  EXPECT_TRUE(refs.has_header("User-Agent"));
  // Server-side values such as REMOTE_ADDR are not recorded as headers.
  EXPECT_FALSE(refs.has_header("REMOTE_ADDR"));
  EXPECT_EQ(refs.login, "alice");

  gitea.clear_requests();
  // clear_requests empties the log completely.
  EXPECT_TRUE(gitea.requests().empty());
}

TEST_F(FakeGiteaTest, UnknownRepositoryIsNotFound) {
  const auto clone = git_as_alice({"clone", gitea.clone_url("alice", "missing"), (work / "x").string()});
  EXPECT_NE(clone.code, 0);
  EXPECT_NE(clone.out.find("not found"), std::string::npos) << clone.out;
  ASSERT_FALSE(gitea.requests().empty());
  EXPECT_EQ(gitea.requests().back().status, 404);
  // A failed clone leaves no directory behind.
  EXPECT_FALSE(std::filesystem::exists(work / "x"));
}

TEST_F(FakeGiteaTest, PathsOutsideTheRepositoriesAreNotServed) {
  gitea.create_repo("alice", "docs");
  const httplib::Headers auth = {{"Authorization", basic_authorization("alice", kAliceToken)}};
  // Encoded and plain dot-dot segments, a name that is only "..git", and repository files other
  // than the smart endpoints all get 404, even with valid credentials.
  for (const std::string path : {"/alice/..%2F..%2Fdocs.git/info/refs", "/alice/..git/info/refs",
                                 "/../alice/docs.git/info/refs", "/alice/docs.git/config",
                                 "/alice/docs.git/objects/info/packs", "/alice/docs.git/info/refs/../../config"}) {
    SCOPED_TRACE(path);
    const auto res = api_get(path + "?service=git-upload-pack", auth);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
  // The same credentials do reach the real endpoint, so the 404s above come from the paths alone.
  const auto ok = api_get("/alice/docs.git/info/refs?service=git-upload-pack", auth);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/x-git-upload-pack-advertisement");
}

TEST_F(FakeGiteaTest, CurrentUserFollowsTheApiShape) {
  gitea.set_password("alice", "contraseña secreta");
  // The four accepted forms must all give the same user object.
  for (const auto& authorization : std::vector<std::string>{
           std::string("token ") + kAliceToken, std::string("Bearer ") + kAliceToken,
           basic_authorization("alice", kAliceToken), basic_authorization("alice", "contraseña secreta")}) {
    SCOPED_TRACE(authorization);
    const auto res = api_get("/api/v1/user", {{"Authorization", authorization}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json;charset=utf-8");
    const auto user = nlohmann::json::parse(res->body);
    EXPECT_EQ(user["id"], alice.id);
    EXPECT_EQ(user["login"], "alice");
    EXPECT_EQ(user["full_name"], "Alicia Pérez");
    EXPECT_EQ(user["email"], "alicia@example.com");
    // These fields only need to be strings; their values are not checked.
    for (const char* key : {"avatar_url", "html_url", "created", "last_login", "visibility"}) {
      EXPECT_TRUE(user[key].is_string()) << key;
    }
    EXPECT_EQ(user["is_admin"], false);
    EXPECT_EQ(user["active"], true);
  }

  const auto other = api_get("/api/v1/user", {{"Authorization", std::string("token ") + kBobToken}});
  ASSERT_TRUE(other);
  EXPECT_EQ(nlohmann::json::parse(other->body)["login"], "bob");
  // The two users get distinct ids.
  EXPECT_NE(alice.id, bob.id);

  const auto anonymous = api_get("/api/v1/user");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);

  const auto version = api_get("/api/v1/version", {{"Authorization", std::string("token ") + kAliceToken}});
  ASSERT_TRUE(version);
  // The built-in version endpoint, used here before any route overrides it.
  EXPECT_EQ(version->body, R"({"version":"1.21.0"})");
}

TEST_F(FakeGiteaTest, AddedRoutesReceiveCapturesUserAndBody) {
  // Routes are regular expressions matched under /api/v1, and their capture groups land in params
  // in order.
  gitea.on("POST", "/repos/([^/]+)/([^/]+)/pulls", [](const ApiRequest& req, httplib::Response& res) {
    const auto body = req.json();
    // json() yields nothing for a body that is not JSON, so "no es json" gets the same 422 as a
    // missing title.
    if (!body || !body->contains("title")) return reply_error(req, res, 422, "title is required");
    reply_json(res, 201,
               {{"owner", req.params.at(0)},
                {"repo", req.params.at(1)},
                {"title", (*body)["title"]},
                {"by", req.user.login},
                {"scheme", req.scheme == AuthScheme::token ? "token" : "other"}});
  });
  // A later route wins over the built-in one.
  gitea.on("GET", "/version", [](const ApiRequest&, httplib::Response& res) {
    reply_json(res, 200, {{"version", "1.22.0"}});
  });

  httplib::Client client(gitea.base_url());
  const httplib::Headers auth = {{"Authorization", std::string("token ") + kAliceToken}};
  const auto created =
      client.Post("/api/v1/repos/alice/docs/pulls", auth, R"({"title":"Cambios de marzo"})", "application/json");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(nlohmann::json::parse(created->body),
            (nlohmann::json{{"owner", "alice"}, {"repo", "docs"}, {"title", "Cambios de marzo"}, {"by", "alice"},
                            {"scheme", "token"}}));

  const auto invalid = client.Post("/api/v1/repos/alice/docs/pulls", auth, "no es json", "application/json");
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->status, 422);
  EXPECT_EQ(nlohmann::json::parse(invalid->body)["message"], "title is required");

  EXPECT_EQ(client.Get("/api/v1/version", auth)->body, R"({"version":"1.22.0"})");
  // A known path with another method gets 405; an unknown path gets 404 with a JSON message.
  EXPECT_EQ(client.Get("/api/v1/repos/alice/docs/pulls", auth)->status, 405);
  const auto missing = client.Get("/api/v1/nada", auth);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(nlohmann::json::parse(missing->body)["message"], "not found");
}

TEST_F(FakeGiteaTest, QueuedFailuresAnswerOnceThenNormalServiceResumes) {
  gitea.create_repo("alice", "docs");
  // Failures are queued with a path pattern; the second one is a regex, so it matches any
  // repository's info/refs.
  gitea.fail_next(503, "en mantenimiento", "/api/v1/user");
  gitea.fail_next(500, "disco lleno", ".*/info/refs");
  const httplib::Headers auth = {{"Authorization", std::string("token ") + kAliceToken}};

  // The version call does not match the queued failure and goes through.
  EXPECT_EQ(api_get("/api/v1/version", auth)->status, 200);
  const auto failed = api_get("/api/v1/user", auth);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(nlohmann::json::parse(failed->body)["message"], "en mantenimiento");
  // Each queued failure answers once: the repeated call succeeds.
  EXPECT_EQ(api_get("/api/v1/user", auth)->status, 200);

  const auto refused = git_as_alice({"ls-remote", gitea.clone_url("alice", "docs")});
  EXPECT_NE(refused.code, 0);
  // git reports the status code it received.
  EXPECT_NE(refused.out.find("500"), std::string::npos) << refused.out;
  EXPECT_EQ(git_as_alice({"ls-remote", gitea.clone_url("alice", "docs")}).code, 0);
}

TEST_F(FakeGiteaTest, ParallelClonesAllSucceed) {
  import_commits(gitea.create_repo("alice", "docs"), "main", "", 3, std::time(nullptr));

  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and join orders those writes before the checks, so the
  // vector needs no lock.
  std::vector<int> codes(4, -1);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    threads.emplace_back([&, i] {
      // All clones run at once against the same server and repository, each into its own
      // directory.
      codes[i] = git_as_alice({"clone", "-q", gitea.clone_url("alice", "docs"), (work / ("c" + std::to_string(i))).string()})
                     .code;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i], 0) << i;
    EXPECT_EQ(read_text(work / ("c" + std::to_string(i)) / "borrador.txt"), "versión 3\n");
  }
}

TEST(RunProcess, FeedsInputAndKeepsOutputsApart) {
  ProcessOptions options;
  options.input = std::string(1 << 20, 'x');  // larger than a pipe buffer
  options.env = {{"QUENVAR_PROBE", "valor con espacios"}};
  // wc -c reads all of stdin and prints the count on stdout, the variable goes to stderr, and the
  // exit code is 3, so each stream and the code are checked separately.
  const auto result = run_process({"sh", "-c", "wc -c; echo \"$QUENVAR_PROBE\" >&2; exit 3"}, options);
  EXPECT_EQ(result.code, 3);
  EXPECT_EQ(trimmed(result.out), std::to_string(1 << 20));
  EXPECT_EQ(result.err, "valor con espacios\n");

  // A child that exits without reading its input must not take the caller down.
  const auto early = run_process({"true"}, options);
  EXPECT_EQ(early.code, 0);

  const auto missing = run_process({"quenvar-no-such-program"});
  // A program that cannot start gives code -1 and an error text rather than throwing.
  EXPECT_EQ(missing.code, -1);
  EXPECT_FALSE(missing.err.empty());
}

TEST(FakeGiteaProgram, ServesUntilTerminated) {
  const char* build = std::getenv("QUENVAR_BUILD_DIR");
  // The program is located from the build directory, so without that variable the test is skipped.
  if (build == nullptr) GTEST_SKIP() << "QUENVAR_BUILD_DIR is not set";
  const auto program = std::filesystem::path(build) / "tests" / "fake-gitea";
  ASSERT_TRUE(std::filesystem::exists(program));
  IsolatedHome home;
  TempDir dir;
  // The program runs in the background; the script waits for its address line
  // (or for the program to end without one), uses it, then stops it with
  // SIGTERM and reports its exit status.
  const std::string script =
      "cd '" + dir.path().string() + "' || exit 1; '" + program.string() +
      "' --port 0 --root root --user alice:tok123 --repo alice/docs >url 2>err & pid=$!; "
      "while [ ! -s url ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done; "
      "url=$(head -n 1 url); "
      "GIT_TERMINAL_PROMPT=0 git -c 'http.extraHeader=Authorization: token tok123' ls-remote \"$url/alice/docs.git\" "
      ">/dev/null 2>&1; echo \"ls-remote=$?\"; "
      "kill -TERM $pid; wait $pid; echo \"exit=$?\"; echo \"url=$url\"";
  // The script's stdout carries the ls-remote status, the exit status and the address, which are
  // checked below.
  const auto result = shell(script);
  EXPECT_NE(result.out.find("ls-remote=0"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("exit=0"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("url=http://127.0.0.1:"), std::string::npos) << result.out;
  // The repository named on the command line was created under root/repos.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.path() / "root" / "repos" / "alice" / "docs.git" / "HEAD"));
}

}  // namespace
}  // namespace quenvar::testing
