#include "support/fake_gitea.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

#include "platform/ascii.hpp"
#include "support/listening.hpp"

// POSIX leaves the declaration of environ to the program; it is read to build child environments
// and the server's copy.
extern char** environ;

namespace quenvar::testing {

namespace {

// Paths starting with this prefix go to the API, all others to git.
constexpr std::string_view kApiPrefix = "/api/v1";
constexpr std::string_view kJsonType = "application/json;charset=utf-8";
constexpr std::string_view kTextType = "text/plain; charset=utf-8";
constexpr std::string_view kServerVersion = "1.21.0";
// Accounts have no real history here; a fixed instant keeps answers reproducible.
constexpr std::string_view kCreated = "2024-01-15T09:30:00Z";

// Example: "  a b\r\n" gives "a b"; text made only of blanks gives an empty view.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Gitea's rule for owner and repository names; "." and ".." would step out of
// the repository folder, so they never name anything.
bool valid_name(std::string_view name) {
  static const std::regex pattern("[A-Za-z0-9_.-]+");
  // The match must cover the whole name, so "a/b" or an empty name fails.
  return name != "." && name != ".." && std::regex_match(name.begin(), name.end(), pattern);
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Decoded bytes are never more than the text's length, so text.size() is enough room; length
  // tells how many were written.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // Invalid input makes libsodium return non-zero, and the value is refused.
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  // The encoded length libsodium reports includes a terminating NUL, which the resize to strlen
  // drops.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Sets fd to -1 after closing, so a second call, or a loop over every end, never closes it twice.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads both pipes until the child closes them, so neither can fill up and block it.
void drain(int& out_fd, int& err_fd, std::string& out, std::string& err) {
  // Only open ends are polled; owners maps each poll slot back to its variable so it can be closed
  // and set to -1, and the loop ends once both are closed.
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[2];
    nfds_t count = 0;
    int* owners[2];
    for (auto* fd : {&out_fd, &err_fd}) {
      if (*fd < 0) continue;
      fds[count] = pollfd{*fd, POLLIN, 0};
      owners[count++] = fd;
    }
    // A poll failure other than an interrupt closes both ends and returns with what was read so
    // far.
    if (::poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      close_fd(out_fd);
      close_fd(err_fd);
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      // A hang-up also sets revents, and read then returns 0, which closes that end; an error
      // other than EINTR or EAGAIN closes it too.
      const ssize_t n = ::read(*owners[i], buffer, sizeof buffer);
      if (n > 0) {
        (owners[i] == &out_fd ? out : err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        close_fd(*owners[i]);
      }
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------

namespace {
// Guards g_server_env, written by every FakeGitea constructor and read by server_environment()
// from any thread.
std::mutex g_server_env_mutex;
// Holds the environment of the most recently constructed server; nullopt until one exists.
std::optional<std::vector<std::string>> g_server_env;

// The folder of git's own programs, found once. The services are started as
// "git-upload-pack" and "git-receive-pack" from there, as the real server
// does: one process for each request served, where "git http-backend" (or
// "git upload-pack") would start git only for it to start another, and
// starting processes is most of what the tests cost. A path found once also
// keeps the server's threads from reading PATH while a test changes it.
const std::filesystem::path& git_exec_folder() {
  // A static local is initialised once even when threads race; if the lambda throws, the next call
  // tries again. The lookup runs with no system or global git configuration.
  static const std::filesystem::path folder = [] {
    ProcessOptions options;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    const auto found = run_process({"git", "--exec-path"}, options);
    const std::filesystem::path path(std::string(trim(found.out)));
    // Both programs must be files in the folder git reports; otherwise this throws, and handle()
    // turns that into a 500 for the request being served.
    for (const char* service : {"git-upload-pack", "git-receive-pack"}) {
      if (found.code != 0 || path.empty() || !std::filesystem::is_regular_file(path / service)) {
        throw std::runtime_error(std::string("git's ") + service + " was not found: " + found.err);
      }
    }
    return path;
  }();
  return folder;
}

// What the client asked for with its Git-Protocol header: version 2 answers
// without the "# service=" line, as git's own HTTP server does.
bool asks_protocol_v2(std::string_view header) {
  // The header is a colon-separated list whose items are trimmed and compared whole:
  // "version=2:object-format=sha1" gives true, "version=1" gives false.
  while (!header.empty()) {
    const auto colon = header.find(':');
    if (trim(header.substr(0, colon)) == "version=2") return true;
    header = colon == std::string_view::npos ? std::string_view{} : header.substr(colon + 1);
  }
  return false;
}

void no_cache(httplib::Response& res) {
  res.set_header("Expires", "Fri, 01 Jan 1980 00:00:00 GMT");
  res.set_header("Pragma", "no-cache");
  res.set_header("Cache-Control", "no-cache, max-age=0, must-revalidate");
}

// A pkt-line: four hexadecimal digits of length (themselves included), then the data.
std::string pkt_line(std::string_view data) {
  // Example: "# service=git-upload-pack\n" is 26 bytes, so the length is 30 and the line starts
  // "001e".
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t size = data.size() + 4;
  std::string line{kHex[(size >> 12) & 0xf], kHex[(size >> 8) & 0xf], kHex[(size >> 4) & 0xf], kHex[size & 0xf]};
  line += data;
  return line;
}
}  // namespace

// Returns a copy taken under the lock.
std::optional<std::vector<std::string>> server_environment() {
  std::lock_guard lock(g_server_env_mutex);
  return g_server_env;
}

// Spawns argv with its own pipes, writes options.input from a second thread while reading output
// here, then waits for the child and maps how it ended to a code. Failures before or at spawning
// set err and leave code as ProcessResult starts it.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) {
    result.err = "no program to run";
    return result;
  }

  std::vector<std::string> base;
  if (options.base_env) {
    base = *options.base_env;
  } else {
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) base.emplace_back(*entry);
  }
  std::vector<std::string> env_strings;
  // Every base entry that options.env names is dropped, even when its value is nullopt, and only
  // changes with values are added back, so nullopt unsets: base "HOME=/a" with {"HOME", nullopt}
  // leaves HOME out.
  for (const std::string& text : base) {
    const std::string_view name = std::string_view(text).substr(0, text.find('='));
    const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                      [&](const auto& change) { return change.first == name; });
    if (!replaced) env_strings.emplace_back(text);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env_strings.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  // envp and argvp point into env_strings and args, which must stay alive until the spawn.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char*> argvp;
  for (auto& arg : args) argvp.push_back(arg.data());
  argvp.push_back(nullptr);

  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of children that other threads spawn at the same time; the dup2
  // actions give the child fresh standard descriptors without that flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
      (!options.merge_stderr && ::pipe2(err, O_CLOEXEC) != 0)) {
    result.err = std::string("pipe: ") + std::strerror(errno);
    // err stays -1 when merged, and close_fd skips negative descriptors.
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) close_fd(*fd);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // With merge_stderr both streams share the output pipe, so err stays empty.
  posix_spawn_file_actions_adddup2(&actions, options.merge_stderr ? out[1] : err[1], STDERR_FILENO);
  // Sockets and files other threads hold open must not outlive this request in
  // the child (a client would wait for a connection the child keeps alive).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The change of folder happens only in the child.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  // The caller may block signals (a program waiting for SIGTERM); the child starts clean.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Both flags are needed, or the mask and default set given above are not applied.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argvp[0], &actions, &attributes, argvp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The parent closes the child's ends, so reading sees end of file once the child exits.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) {
    // posix_spawnp returns its error number instead of setting errno.
    result.err = argv[0] + ": " + std::strerror(rc);
    for (int* fd : {&in[1], &out[0], &err[0]}) close_fd(*fd);
    return result;
  }

  // The input goes in from its own thread while the output is read here: a
  // child that answers before it has read everything would otherwise deadlock.
  std::thread writer([fd = in[1], &input = options.input]() mutable {
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // A child that exits early must give EPIPE here, not kill the whole process.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // A short write resumes where it stopped; EPIPE or any other error except EINTR stops writing,
    // and the pipe is then closed so the child sees end of input.
    std::size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(fd, input.data() + done, input.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  // drain runs until both output pipes close; only then is the writer joined.
  drain(out[0], err[0], result.out, result.err);
  writer.join();

  int status = 0;
  // Retried on EINTR; any other failure returns with code unset.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return result;
  }
  // Example: exit 3 gives 3, death by SIGKILL (9) gives 137, anything else -1.
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return result;
}

// Example: login "a" and secret "b" give "Basic YTpi".
std::string basic_authorization(std::string_view login, std::string_view secret) {
  std::string pair(login);
  pair += ':';
  pair += secret;
  return "Basic " + base64_encode(pair);
}

// ---------------------------------------------------------------------------

std::string RecordedRequest::header(std::string_view name) const {
  // The first header with a matching name, compared without case; "" when absent, so has_header is
  // what tells an empty header from a missing one.
  for (const auto& [key, value] : headers) {
    if (platform::ascii_iequals(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return platform::ascii_iequals(h.first, name); });
}

std::optional<nlohmann::json> ApiRequest::json() const {
  // Parsed without exceptions: invalid JSON gives nullopt, while a body of "null" gives a JSON
  // null.
  auto parsed = nlohmann::json::parse(http.body, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// The shape of Gitea's API error bodies: a message and a link.
nlohmann::json gitea_error(std::string_view message, std::string_view url) {
  return nlohmann::json{{"message", message}, {"url", url}};
}

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), std::string(kJsonType));
}

// The url always points at the server's API documentation path.
void reply_error(const ApiRequest& req, httplib::Response& res, int status, std::string_view message) {
  reply_json(res, status, gitea_error(message, req.base_url + "/api/swagger"));
}

// Links are derived from the user's id and login and from the server's base URL; the timestamps
// use the fixed kCreated instant.
nlohmann::json gitea_user_json(const FakeUser& user, std::string_view base_url) {
  const std::string base(base_url);
  return nlohmann::json{
      {"id", user.id},
      {"login", user.login},
      {"login_name", ""},
      {"source_id", 0},
      {"full_name", user.full_name},
      {"email", user.email},
      {"avatar_url", base + "/avatars/" + std::to_string(user.id)},
      {"html_url", base + "/" + user.login},
      {"language", "es-ES"},
      {"is_admin", user.is_admin},
      {"last_login", kCreated},
      {"created", kCreated},
      {"restricted", false},
      {"active", true},
      {"prohibit_login", false},
      {"location", ""},
      {"website", ""},
      {"description", ""},
      {"visibility", "public"},
      {"followers_count", 0},
      {"following_count", 0},
      {"starred_repos_count", 0},
  };
}

// ---------------------------------------------------------------------------

FakeGitea::FakeGitea() : FakeGitea(Options{}) {}

FakeGitea::FakeGitea(Options options) {
  // sodium_init must succeed before the base64 helpers run. Without a given root, the server owns
  // a TempDir that goes away with it.
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
  if (options.root) {
    root_ = *options.root;
  } else {
    temp_root_ = std::make_unique<TempDir>();
    root_ = temp_root_->path();
  }
  std::filesystem::create_directories(root_ / "repos");
  // The backend answers for the server, not for whoever runs the tests: no
  // inherited git or HTTP variables. Read here, before the server's threads
  // exist: tests change the environment while requests are served.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    // Entries starting with GIT_ or HTTP_ are dropped; the copy becomes base_env for every git
    // service run.
    if (!text.starts_with("GIT_") && !text.starts_with("HTTP_")) backend_env_.emplace_back(text);
  }
  {
    std::lock_guard lock(g_server_env_mutex);
    // Published for server_environment(); a server constructed later replaces it.
    g_server_env = backend_env_;
  }

  server_ = std::make_unique<httplib::Server>();
  // More workers than the library's default: git and HTTP clients keep idle
  // connections open, and each one holds a worker until it closes.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  // An idle client connection delays stop() by at most this long.
  server_->set_keep_alive_timeout(1);
  // Every method on every path goes to handle(), which does its own routing.
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  server_->Options(".*", handler);
  // Built-in routes are added first, so a route that a test adds later for the same path wins.
  add_builtin_routes();

  // Port 0 picks a free port; otherwise the given port must bind or construction throws.
  if (options.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake Gitea: no free port on 127.0.0.1");
  } else {
    if (!server_->bind_to_port("127.0.0.1", options.port)) {
      throw std::runtime_error("fake Gitea: cannot listen on 127.0.0.1:" + std::to_string(options.port));
    }
    port_ = options.port;
  }
  thread_ = listen_in_background(*server_, "fake Gitea");
}

FakeGitea::~FakeGitea() {
  // stop() ends the listening loop; the join waits for the thread started by listen_in_background.
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeGitea::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

FakeUser FakeGitea::add_user(const std::string& login, const std::string& token, const std::string& full_name,
                             const std::string& email) {
  // Users are keyed by lower-case login, so "Demo" and "demo" are one account. Re-adding keeps the
  // id and a password already set, and replaces the token, name and email.
  if (!valid_name(login)) throw std::invalid_argument("invalid login: " + login);
  std::lock_guard lock(mutex_);
  auto& user = users_[platform::ascii_lower(login)];
  if (user.id == 0) user.id = next_user_id_++;
  user.login = login;
  user.token = token;
  user.full_name = full_name;
  user.email = email;
  return user;
}

// Throws for an unknown login; only Basic authentication compares against the password.
void FakeGitea::set_password(const std::string& login, const std::string& password) {
  std::lock_guard lock(mutex_);
  const auto it = users_.find(platform::ascii_lower(login));
  if (it == users_.end()) throw std::invalid_argument("unknown user: " + login);
  it->second.password = password;
}

std::optional<FakeUser> FakeGitea::user(const std::string& login) const {
  std::lock_guard lock(mutex_);
  const auto it = users_.find(platform::ascii_lower(login));
  if (it == users_.end()) return std::nullopt;
  return it->second;
}

// Both names are validated and lower-cased: owner "Demo" and repo "Web" give
// root/repos/demo/web.git.
std::filesystem::path FakeGitea::repo_path(const std::string& owner, const std::string& repo) const {
  if (!valid_name(owner) || !valid_name(repo)) throw std::invalid_argument("invalid repository name: " + owner + "/" + repo);
  return root_ / "repos" / platform::ascii_lower(owner) / (platform::ascii_lower(repo) + ".git");
}

// Uses the names as given; handle_git lower-cases them when the URL is served.
std::string FakeGitea::clone_url(const std::string& owner, const std::string& repo) const {
  return base_url() + "/" + owner + "/" + repo + ".git";
}

std::filesystem::path FakeGitea::create_repo(const std::string& owner, const std::string& repo,
                                             const std::string& default_branch) {
  const auto path = repo_path(owner, repo);
  // Empty names and names starting with "-" are refused so git cannot read them as options, and
  // "--" ends the options before the path.
  if (default_branch.empty() || default_branch.starts_with('-')) {
    throw std::invalid_argument("invalid branch name: " + default_branch);
  }
  std::filesystem::create_directories(path.parent_path());
  ProcessOptions quiet;
  quiet.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
  quiet.merge_stderr = true;
  const auto result = run_process({"git", "init", "--quiet", "--bare", "-b", default_branch, "--", path.string()}, quiet);
  if (result.code != 0) throw std::runtime_error("git failed creating " + path.string() + ": " + result.out + result.err);
  // Pushes are taken (as "git config http.receivepack true" would say, without
  // starting git once more for it), and a push starts no housekeeping process
  // (a test's repository never needs it).
  std::ofstream config(path / "config", std::ios::app);
  // Appended to the config that git init wrote, so git's own sections stay.
  config << "[http]\n\treceivepack = true\n[receive]\n\tautogc = false\n";
  if (!config.flush()) throw std::runtime_error("could not write " + (path / "config").string());
  return path;
}

void FakeGitea::on(const std::string& method, const std::string& path_regex, ApiHandler handler) {
  // The method is stored lower-case to match handle_api's comparison; routes are shared pointers
  // to const, so a snapshot taken while serving stays valid when new routes are added.
  auto route = std::make_shared<const Route>(Route{platform::ascii_lower(method), std::regex(path_regex), std::move(handler)});
  std::lock_guard lock(mutex_);
  routes_.push_back(std::move(route));
}

void FakeGitea::fail_next(int status, const std::string& message, const std::string& path_regex) {
  std::lock_guard lock(mutex_);
  // Failures queue in order; each is used once, by the first request whose whole path matches its
  // regex.
  failures_.push_back(Failure{status, message, std::regex(path_regex)});
}

std::vector<RecordedRequest> FakeGitea::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void FakeGitea::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// ---------------------------------------------------------------------------

void FakeGitea::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest record;
  record.method = req.method;
  record.path = req.path;
  // The query is whatever follows the first "?" of the target.
  if (const auto mark = req.target.find('?'); mark != std::string::npos) record.query = req.target.substr(mark + 1);
  for (const auto& [key, value] : req.headers) {
    // The library adds these itself; they were not sent by the client.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
    record.headers.emplace_back(key, value);
  }
  record.body = req.body;

  // Anything dispatch throws, such as a failed lookup of git's programs or an invalid name,
  // becomes a plain-text 500.
  try {
    dispatch(req, res, record);
  } catch (const std::exception& e) {
    res.status = 500;
    res.set_content(std::string("fake Gitea: ") + e.what() + "\n", std::string(kTextType));
  }
  // Recorded after answering, with the status sent, unauthenticated and failed requests included.
  record.status = res.status;
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(record));
}

void FakeGitea::dispatch(const httplib::Request& req, httplib::Response& res, RecordedRequest& record) {
  // "/api/v1" itself and paths under "/api/v1/" count as API; "/api/v1x" does not.
  const bool api = req.path == kApiPrefix || req.path.starts_with(std::string(kApiPrefix) + "/");
  const auto auth = authenticate(req);
  // Authentication comes before the failure queue, so a request without valid credentials never
  // uses up a queued failure.
  if (!auth) {
    res.status = 401;
    if (api) {
      // The API message depends on whether any Authorization header came; git paths get a Basic
      // challenge instead, which makes git clients ask for credentials.
      const char* message = req.has_header("Authorization") ? "invalid username, password or token" : "token is required";
      res.set_content(gitea_error(message, base_url() + "/api/swagger").dump(), std::string(kJsonType));
    } else {
      res.set_header("WWW-Authenticate", R"(Basic realm="Gitea")");
      res.set_content("Unauthorized\n", std::string(kTextType));
    }
    return;
  }
  record.login = auth->user.login;

  std::optional<Failure> failure;
  {
    // The failure is removed under the lock, so two concurrent requests cannot both take it.
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(failures_.begin(), failures_.end(),
                                 [&](const Failure& f) { return std::regex_match(req.path, f.pattern); });
    if (it != failures_.end()) {
      failure = *it;
      failures_.erase(it);
    }
  }
  if (failure) {
    res.status = failure->status;
    if (api) {
      res.set_content(gitea_error(failure->message, base_url() + "/api/swagger").dump(), std::string(kJsonType));
    } else {
      res.set_content(failure->message + "\n", std::string(kTextType));
    }
    return;
  }

  if (api) {
    handle_api(req, res, *auth);
  } else {
    handle_git(req, res, *auth);
  }
}

std::optional<FakeGitea::Auth> FakeGitea::authenticate(const httplib::Request& req) const {
  // Exactly one Authorization header is accepted; scheme names are compared without case.
  if (req.get_header_value_count("Authorization") != 1) return std::nullopt;
  const std::string header = req.get_header_value("Authorization");
  const std::string_view value = trim(header);
  const auto space = value.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = value.substr(0, space);
  const std::string_view credential = trim(value.substr(space + 1));
  if (credential.empty()) return std::nullopt;

  std::lock_guard lock(mutex_);
  if (platform::ascii_iequals(scheme, "basic")) {
    // The decoded text is split at its first colon and the login looked up without case; an empty
    // secret is refused, and the secret is tried as the token before the password, so "a:b" where
    // b is a's token gives basic_token.
    const auto decoded = base64_decode(credential);
    if (!decoded) return std::nullopt;
    const auto colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    const std::string secret = decoded->substr(colon + 1);
    const auto it = users_.find(platform::ascii_lower(decoded->substr(0, colon)));
    if (it == users_.end() || secret.empty()) return std::nullopt;
    if (secret == it->second.token) return Auth{it->second, AuthScheme::basic_token};
    if (it->second.password && secret == *it->second.password) return Auth{it->second, AuthScheme::basic_password};
    return std::nullopt;
  }
  // Token and Bearer look the credential up among all users' non-empty tokens, and the scheme used
  // is kept in Auth.
  const bool token = platform::ascii_iequals(scheme, "token");
  if (!token && !platform::ascii_iequals(scheme, "bearer")) return std::nullopt;
  for (const auto& [key, user] : users_) {
    if (!user.token.empty() && user.token == credential) {
      return Auth{user, token ? AuthScheme::token : AuthScheme::bearer};
    }
  }
  return std::nullopt;
}

void FakeGitea::handle_git(const httplib::Request& req, httplib::Response& res, const Auth& auth) {
  // Gitea serves a repository both with and without the ".git" suffix.
  static const std::regex git_path(
      R"(/([A-Za-z0-9_.-]+)/([A-Za-z0-9_.-]+?)(?:\.git)?/(info/refs|git-upload-pack|git-receive-pack|HEAD))");
  std::smatch match;
  // The lazy repository group leaves the optional ".git" to the suffix: "/demo/web.git/info/refs"
  // gives repo "web". Names are validated again, which refuses "." and "..".
  if (!std::regex_match(req.path, match, git_path) || !valid_name(match[1].str()) || !valid_name(match[2].str())) {
    res.status = 404;
    res.set_content("Not found.\n", std::string(kTextType));
    return;
  }
  const std::string owner = platform::ascii_lower(match[1].str());
  const std::string repo = platform::ascii_lower(match[2].str());
  const std::filesystem::path folder = repo_path(owner, repo);
  const std::string what = match[3].str();
  const auto refuse = [&res](int status, const char* text) {
    res.status = status;
    res.set_content(text, std::string(kTextType));
  };
  // A repository counts as existing when its bare folder holds a HEAD file.
  if (!std::filesystem::is_regular_file(folder / "HEAD")) {
    refuse(404, "Repository not found\n");
    return;
  }
  // Only the POST of a service's request changes anything; the rest is read.
  if (req.method != (what == "git-upload-pack" || what == "git-receive-pack" ? "POST" : "GET")) {
    refuse(405, "Method Not Allowed\n");
    return;
  }

  if (what == "HEAD") {
    // The HEAD file's content is returned as it is.
    std::ifstream head(folder / "HEAD", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(head)), std::istreambuf_iterator<char>());
    no_cache(res);
    res.set_content(text, std::string(kTextType));
    return;
  }

  // The service asked for: by the query of info/refs, or by the path of a POST.
  const bool advertise = what == "info/refs";
  // For info/refs the service is the query's "service" parameter; a missing one is empty and gets
  // 403.
  const std::string service = advertise ? req.get_param_value("service") : what;
  // Only the smart protocol is served; git has not needed the dumb one since 1.6.6.
  if (service != "git-upload-pack" && service != "git-receive-pack") {
    refuse(403, "Forbidden\n");
    return;
  }
  // POSTs must carry the service's request type, e.g. "application/x-git-upload-pack-request".
  if (!advertise && req.get_header_value("Content-Type") != "application/x-" + service + "-request") {
    refuse(415, "Unsupported Media Type\n");
    return;
  }

  ProcessOptions options;
  // The environment taken when the server was made, and no user or system
  // configuration.
  options.base_env = backend_env_;
  // The service runs inside the bare folder, which the "." argument then names.
  options.cwd = folder;
  options.env = {
      {"GIT_CONFIG_NOSYSTEM", "1"},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},
      {"REMOTE_USER", auth.user.login},
      {"REMOTE_ADDR", req.remote_addr},
  };
  const std::string protocol = req.get_header_value("Git-Protocol");
  // The client's Git-Protocol header is passed through as GIT_PROTOCOL so the service answers in
  // the version the client asked for.
  if (!protocol.empty()) options.env.emplace_back("GIT_PROTOCOL", protocol);
  if (service == "git-receive-pack") {
    // Who pushed, in the server's own records (its reflogs and hooks).
    options.env.emplace_back("GIT_COMMITTER_NAME", auth.user.login);
    // The committer email is made from the login and the client's address.
    options.env.emplace_back("GIT_COMMITTER_EMAIL", auth.user.login + "@" + req.remote_addr);
  }
  // The body arrives de-chunked and already inflated from gzip.
  options.input = req.body;

  // --stateless-rpc makes the service handle one request and exit; --advertise-refs only lists the
  // refs, for info/refs.
  std::vector<std::string> argv{(git_exec_folder() / service).string(), "--stateless-rpc"};
  if (advertise) argv.emplace_back("--advertise-refs");
  argv.emplace_back(".");
  const auto result = run_process(argv, options);
  // Git's standard error is echoed to the test output and never sent to the client.
  if (!result.err.empty()) std::cerr << "fake Gitea: " << service << ": " << result.err << std::flush;
  // Only a failure with no output becomes a 500; a non-zero exit that produced output still sends
  // that output with 200.
  if (result.code != 0 && result.out.empty()) {
    refuse(500, (service + " failed (exit " + std::to_string(result.code) + ")\n").c_str());
    return;
  }

  std::string body;
  // Except under protocol version 2, info/refs starts with the "# service=" pkt-line and a flush
  // "0000" before git's own advertisement.
  if (advertise && !asks_protocol_v2(protocol)) {
    body = pkt_line("# service=" + service + "\n") + "0000";
  }
  body += result.out;
  no_cache(res);
  res.status = 200;
  res.set_content(body, "application/x-" + service + (advertise ? "-advertisement" : "-result"));
}

void FakeGitea::handle_api(const httplib::Request& req, httplib::Response& res, const Auth& auth) {
  // "/api/v1" alone becomes "/".
  std::string path = req.path.substr(kApiPrefix.size());
  if (path.empty()) path = "/";
  std::vector<std::shared_ptr<const Route>> routes;
  {
    std::lock_guard lock(mutex_);
    // Routes are copied under the lock and run without it, so a handler can call on() or other
    // locking members without deadlock.
    routes = routes_;
  }
  const std::string method = platform::ascii_lower(req.method);
  bool path_known = false;
  // Newest first: a route added later replaces an earlier one for the same path and method,
  // built-in ones included.
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    const Route& route = **it;
    std::smatch match;
    if (!std::regex_match(path, match, route.pattern)) continue;
    path_known = true;
    // HEAD falls back to a GET route. A path matched only by routes of other methods stays known,
    // giving 405 rather than 404.
    if (route.method != method && !(method == "head" && route.method == "get")) continue;
    ApiRequest api{req, auth.user, auth.scheme, {}, base_url()};
    for (std::size_t i = 1; i < match.size(); ++i) api.params.push_back(match[i].str());
    // Preset to 200, so a handler that only sets content answers 200.
    res.status = 200;
    try {
      route.handler(api, res);
    } catch (const std::exception& e) {
      // The response is reset, so headers or content left by the failed handler are not sent.
      res = httplib::Response{};
      reply_error(api, res, 500, std::string("handler failed: ") + e.what());
    }
    return;
  }
  res.status = path_known ? 405 : 404;
  res.set_content(gitea_error(path_known ? "method not allowed" : "not found", base_url() + "/api/swagger").dump(),
                  std::string(kJsonType));
}

void FakeGitea::add_builtin_routes() {
  // Answers with the account that authenticated the request.
  on("GET", "/user", [](const ApiRequest& req, httplib::Response& res) {
    reply_json(res, 200, gitea_user_json(req.user, req.base_url));
  });
  on("GET", "/version", [](const ApiRequest&, httplib::Response& res) {
    reply_json(res, 200, nlohmann::json{{"version", kServerVersion}});
  });
}

}  // namespace quenvar::testing
