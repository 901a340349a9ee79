#pragma once
// A small Gitea stand-in for tests: git over HTTP (smart protocol, served by
// `git-upload-pack` and `git-receive-pack` as the real server does)
// and the REST API under /api/v1, on 127.0.0.1, with the same authorization
// rules as the real server. Every request is recorded for later inspection.

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/env_guard.hpp"

// Only the server's types are named here; their definitions (<httplib.h>)
// stay with the files that read or fill a request or an answer.
namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace quenvar::testing {

// ---------------------------------------------------------------------------
// Child processes without a shell (used for git's services and by tests
// that drive the real git program).

struct ProcessOptions {
  // Working folder of the child; empty keeps the current one.
  std::filesystem::path cwd;
  // Variables set (value) or removed (nullopt) on top of the inherited environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  // The environment to start from ("NAME=value" entries) instead of this
  // process's own: a server thread must not read the environment while a
  // test changes it.
  std::optional<std::vector<std::string>> base_env;
  // Written to the child's standard input, which is then closed.
  std::string input;
  // Standard error goes into `out` too, in the order the child wrote it.
  bool merge_stderr = false;
};

struct ProcessResult {
  // Exit status; 128 + signal number when killed; -1 when it could not start.
  int code = -1;
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The environment the fake servers' own git calls start from: the one the
// latest FakeGitea took when it was made, without git or HTTP variables.
// Server threads use it instead of reading the process's environment, which
// tests change while requests are served. Before any FakeGitea, nothing.
std::optional<std::vector<std::string>> server_environment();

// "Basic " followed by base64(login ":" secret): the Authorization value git
// sends for HTTP Basic.
std::string basic_authorization(std::string_view login, std::string_view secret);

// ---------------------------------------------------------------------------

// A Gitea account known to the fake server.
struct FakeUser {
  std::int64_t id = 0;
  std::string login;
  std::string token;
  std::string full_name;
  std::string email;
  // Accepted with HTTP Basic, as the real server accepts the account password.
  std::optional<std::string> password;
  bool is_admin = false;
};

// How a request proved who it is.
enum class AuthScheme { basic_token, basic_password, token, bearer };

// One request as the server received it. Bodies are stored after transfer
// decoding: chunked bodies are joined and gzip bodies are already inflated.
struct RecordedRequest {
  std::string method;
  std::string path;   // percent-decoded, without the query
  std::string query;  // raw text after '?', empty when none
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;      // status code of the answer sent
  std::string login;   // authenticated user, empty when the request was refused

  // First value of a header, looked up without regard to case; "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// What a REST handler receives.
struct ApiRequest {
  const httplib::Request& http;
  FakeUser user;                     // the authenticated account
  AuthScheme scheme;                 // how it authenticated
  std::vector<std::string> params;   // the route pattern's capture groups, in order
  std::string base_url;              // server address, no trailing slash

  // The body parsed as JSON; nullopt when it is not valid JSON.
  std::optional<nlohmann::json> json() const;
};

using ApiHandler = std::function<void(const ApiRequest&, httplib::Response&)>;

// Gitea's error body: {"message": ..., "url": ...}.
nlohmann::json gitea_error(std::string_view message, std::string_view url);
// Sets a JSON body ("application/json;charset=utf-8") and the status.
void reply_json(httplib::Response& res, int status, const nlohmann::json& body);
// Sets Gitea's error body with the server's API documentation address as its url.
void reply_error(const ApiRequest& req, httplib::Response& res, int status, std::string_view message);
// The account as Gitea's API shows it (the "User" object).
nlohmann::json gitea_user_json(const FakeUser& user, std::string_view base_url);

// The server runs on its own threads from construction to destruction. Let
// HTTP clients that keep connections alive go first: an idle connection still
// open delays the destructor by up to a second.
class FakeGitea {
 public:
  struct Options {
    // Where repositories live; by default a temporary folder removed, with its
    // content, when the server goes away.
    std::optional<std::filesystem::path> root;
    // 0 picks a free port.
    int port = 0;
  };

  FakeGitea();
  explicit FakeGitea(Options options);
  ~FakeGitea();
  FakeGitea(const FakeGitea&) = delete;
  FakeGitea& operator=(const FakeGitea&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT"
  int port() const { return port_; }
  const std::filesystem::path& root() const { return root_; }

  // Accounts. Logins are compared without regard to case, as Gitea does.
  FakeUser add_user(const std::string& login, const std::string& token, const std::string& full_name = "",
                    const std::string& email = "");
  void set_password(const std::string& login, const std::string& password);
  std::optional<FakeUser> user(const std::string& login) const;

  // Bare repositories, served at {base_url}/{owner}/{repo}.git. Names follow
  // Gitea's rules (letters, digits, '-', '_', '.') and are stored in lower case.
  // Throws std::invalid_argument for a bad name and std::runtime_error when git fails.
  std::filesystem::path create_repo(const std::string& owner, const std::string& repo,
                                    const std::string& default_branch = "main");
  std::filesystem::path repo_path(const std::string& owner, const std::string& repo) const;
  std::string clone_url(const std::string& owner, const std::string& repo) const;

  // Adds a REST route. `path_regex` is matched against the whole path after
  // "/api/v1" (for example "/repos/([^/]+)/([^/]+)/pulls"); its groups arrive in
  // ApiRequest::params. Routes added later win over earlier ones, so a test can
  // replace a built-in answer. Requests reach handlers only once authenticated.
  void on(const std::string& method, const std::string& path_regex, ApiHandler handler);

  // The next authenticated request whose path (the full path, with "/api/v1")
  // matches `path_regex` is answered with `status` instead of being handled.
  // Queued failures are used in order.
  void fail_next(int status, const std::string& message = "fallo simulado", const std::string& path_regex = ".*");

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  struct Route {
    std::string method;
    std::regex pattern;
    ApiHandler handler;
  };
  struct Failure {
    int status;
    std::string message;
    std::regex pattern;
  };
  struct Auth {
    FakeUser user;
    AuthScheme scheme;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  void dispatch(const httplib::Request& req, httplib::Response& res, RecordedRequest& record);
  std::optional<Auth> authenticate(const httplib::Request& req) const;
  void handle_git(const httplib::Request& req, httplib::Response& res, const Auth& auth);
  void handle_api(const httplib::Request& req, httplib::Response& res, const Auth& auth);
  void add_builtin_routes();

  std::unique_ptr<TempDir> temp_root_;
  std::filesystem::path root_;
  // The environment of git's services, taken once when the server is made.
  std::vector<std::string> backend_env_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::string, FakeUser> users_;  // by lower-case login
  std::int64_t next_user_id_ = 1;
  std::vector<std::shared_ptr<const Route>> routes_;
  std::deque<Failure> failures_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quenvar::testing
