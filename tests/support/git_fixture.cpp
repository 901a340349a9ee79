/*
 * Builds a test scene of a bare server repository, a colleague's clone and the user's project. The
 * server is either a local folder or a repository of a FakeGitea. git commands run through
 * run_or_throw with an identity, so any failure stops the test with the command and folder. The
 * project is either a plain clone or one with a separate history folder and a sparse checkout.
 * GitCallLog puts a logging wrapper in front of git and reads back each call's arguments.
 */
#include "support/git_fixture.hpp"

#include "support/closed_port.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fstream>
#include <stdexcept>

#include "git/data_dirs.hpp"
#include "git/sparse.hpp"
#include "support/fake_gitea.hpp"
#include "support/files.hpp"

namespace quenvar::testing {

namespace fs = std::filesystem;

namespace {

// An identity with a name and email only, used until FakeGitea hands out credentials.
git::GitIdentity plain_identity(std::string name, std::string email) {
  git::GitIdentity identity;
  identity.name = std::move(name);
  identity.email = std::move(email);
  return identity;
}

std::string describe(const std::vector<std::string>& args) {
  std::string text = "git";
  for (const auto& a : args) text += " " + a;
  return text;
}

std::string run_or_throw(const git::GitIdentity& identity, const fs::path& folder,
                         const std::vector<std::string>& args) {
  // The fixture's own commits start no housekeeping: a test's repository
  // never needs it, and every process started is most of what a test costs.
  std::vector<std::string> quiet_args{"-c", "maintenance.auto=false"};
  quiet_args.insert(quiet_args.end(), args.begin(), args.end());
  auto out = git::git_run(identity, folder, quiet_args);
  // The message names the full command and folder along with git's error.
  if (!out) throw std::runtime_error(fmt::format("{} (en {}): {}", describe(args), folder.string(), out.error()));
  return *out;
}

// The first commit on the server's main branch ("Primer documento", adding
// README.md), written straight into the bare repository as the colleague:
// the same commit a clone, a commit and an upload would leave there, for one
// process instead of a score of them.
void seed_server(const fs::path& server, const git::GitIdentity& author) {
  constexpr std::string_view kMessage = "Primer documento\n";
  constexpr std::string_view kReadme = "# Informe\n";
  // "now" as the date works because fast-import runs with --date-format=now.
  const std::string who = fmt::format("{} <{}> now", author.name, author.email);
  // The data counts are the byte lengths of the message and of the README, for example 17 for the
  // message including its newline.
  const std::string commands = fmt::format(
      "commit refs/heads/main\nauthor {0}\ncommitter {0}\ndata {1}\n{2}M 100644 inline README.md\ndata {3}\n{4}\n",
      who, kMessage.size(), kMessage, kReadme.size(), kReadme);
  ProcessOptions options;
  options.input = commands;
  options.merge_stderr = true;
  // stderr is merged so that a failure carries git's own message.
  const auto done = run_process({git::locate_git(), "-C", server.string(), "-c", "fastimport.unpackLimit=0",
                                 "fast-import", "--quiet", "--date-format=now"},
                                options);
  if (done.code != 0) throw std::runtime_error("git fast-import (en " + server.string() + "): " + done.out);
}

}  // namespace

GitFixture::GitFixture() : GitFixture(Options{}) {}

GitFixture::GitFixture(Options options)
    : server_(work_.path() / "servidor" / "ana" / "informe.git"),
      project_(work_.path() / "Proyectos" / "Informe"),
      colleague_(work_.path() / "colega" / "informe"),
      user_(plain_identity("Ana Pérez", "ana@example.org")),
      colleague_identity_(plain_identity("Luis Gómez", "luis@example.org")) {
  fs::create_directories(project_.parent_path());
  fs::create_directories(colleague_.parent_path());
  // With a FakeGitea, both accounts are registered with fixed tokens, and the identities are
  // rebuilt with those credentials for the server's address.
  if (options.gitea != nullptr) {
    FakeGitea& gitea = *options.gitea;
    gitea.add_user("ana", "token-de-ana", user_.name, user_.email);
    gitea.add_user("luis", "token-de-luis", colleague_identity_.name, colleague_identity_.email);
    server_ = gitea.create_repo("ana", "informe");
    server_url_ = gitea.clone_url("ana", "informe");
    user_ = git::git_identity("ana", user_.name, user_.email, "token-de-ana", gitea.base_url());
    colleague_identity_ = git::git_identity("luis", colleague_identity_.name, colleague_identity_.email,
                                            "token-de-luis", gitea.base_url());
  } else {
    // Without one, the server is a local bare repository with main as its first branch, and its
    // folder path serves as the URL.
    fs::create_directories(server_);
    run_or_throw(user_, server_, {"init", "--quiet", "--bare", "-b", "main"});
    // An upload starts no housekeeping on the server either.
    std::ofstream config(server_ / "config", std::ios::app);
    config << "[receive]\n\tautogc = false\n";
    if (!config.flush()) throw std::runtime_error("no se pudo escribir " + (server_ / "config").string());
    server_url_ = server_.string();
  }
  // The seed commit is written after the server exists and before either clone, so both clones
  // start from it.
  if (options.seed) seed_server(server_, colleague_identity_);
  run_or_throw(colleague_identity_, colleague_.parent_path(),
               clone_args({"--quiet", "--no-hardlinks", server_url_, colleague_.string()}));
  clone_as_project(project_, options.layout);
}

std::vector<std::string> GitFixture::clone_args(const std::vector<std::string>& args) const {
  // The fixture's clones read the server's folder while keeping its address as
  // origin: the state is the one a clone over the address would leave, without
  // the dozens of processes git over HTTP starts for it. What the tests do from
  // then on goes through the address.
  std::vector<std::string> full;
  if (server_url_ != server_.string()) full = {"-c", fmt::format("url.{}.insteadOf={}", server_.string(), server_url_)};
  full.emplace_back("clone");
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

std::string GitFixture::git(const fs::path& folder, const std::vector<std::string>& args) const {
  return run_or_throw(user_, folder, args);
}

std::string GitFixture::in_colleague(const std::vector<std::string>& args) const {
  return run_or_throw(colleague_identity_, colleague_, args);
}

void GitFixture::write(const fs::path& folder, const std::string& relative, const std::string& content) {
  write_text(folder / relative, content);
}

void GitFixture::write_project(const std::string& relative, const std::string& content) const {
  write(project_, relative, content);
}

void GitFixture::write_colleague(const std::string& relative, const std::string& content) const {
  write(colleague_, relative, content);
}

std::string GitFixture::colleague_commit(const std::string& message) const {
  in_colleague({"add", "-A"});
  in_colleague({"commit", "--quiet", "-m", message});
  // Returns the new commit's id with git's trailing newline trimmed.
  return std::string(git::trim(in_colleague({"rev-parse", "HEAD"})));
}

void GitFixture::colleague_push() const { in_colleague({"push", "--quiet", "-u", "origin", "HEAD"}); }

std::string GitFixture::colleague_publish(const std::string& relative, const std::string& content,
                                          const std::string& message) const {
  write_colleague(relative, content);
  auto id = colleague_commit(message);
  colleague_push();
  return id;
}

void GitFixture::colleague_tag(const std::string& name) const {
  in_colleague({"tag", "-a", name, "-m", "Versión " + name});
  // The tag is pushed by its ref, since a plain push of the branch leaves tags behind.
  in_colleague({"push", "--quiet", "origin", "refs/tags/" + name});
}

std::string GitFixture::project_commit(const std::string& message) const {
  in_project({"add", "-A"});
  in_project({"commit", "--quiet", "-m", message});
  return std::string(git::trim(in_project({"rev-parse", "HEAD"})));
}

void GitFixture::project_fetch() const { in_project({"fetch", "--quiet", "--prune", "--tags", "origin"}); }

// After this, the project's fetches and pushes fail to connect.
void GitFixture::cut_off_server() const { in_project({"remote", "set-url", "origin", closed_port_url()}); }

void GitFixture::clone_as_project(const fs::path& target, Layout layout) const {
  const fs::path parent = target.parent_path();
  fs::create_directories(parent);
  if (layout == Layout::PlainGit) {
    run_or_throw(user_, parent, clone_args({"--quiet", "--no-hardlinks", server_url_, target.string()}));
    return;
  }
  // Any layout other than PlainGit keeps its history in the folder that history_dir_for assigns to
  // the target, and that folder's parent is created as private.
  auto history = git::history_dir_for(target);
  if (!history) throw std::runtime_error(history.error());
  if (auto made = git::create_private_dirs(history->parent_path()); !made) throw std::runtime_error(made.error());
  run_or_throw(user_, parent,
               clone_args({"--quiet", "--no-checkout", "--no-hardlinks",
                           fmt::format("--separate-git-dir={}", history->string()), server_url_, target.string()}));
  // From here on the runner points git at the history folder.
  fs::remove(target / ".git");
  if (auto set = git::sparse_checkout_set(user_, target); !set) throw std::runtime_error(set.error());
  // An empty server has no origin/main, so the checkout is skipped.
  const bool has_main = git::git_ok(user_, target, {"show-ref", "--verify", "--quiet", "refs/remotes/origin/main"});
  if (has_main) run_or_throw(user_, target, {"checkout", "--quiet", "main"});
  if (auto synced = git::sync_sparse_and_ignores(user_, target); !synced) throw std::runtime_error(synced.error());
}

git::GitIdentity serve_project_over_http(const GitFixture& fixture, FakeGitea& gitea) {
  gitea.add_user("ana", "token-de-ana", "Ana Pérez", "ana@example.org");
  // The fake server reaches the fixture's bare repository through a link, so the project's history
  // is served unchanged over HTTP.
  fs::create_directory_symlink(fixture.server().parent_path(), gitea.root() / "repos" / "ana");
  fixture.in_project({"remote", "set-url", "origin", gitea.clone_url("ana", "informe")});
  return git::git_identity("ana", "Ana Pérez", "ana@example.org", "token-de-ana", gitea.base_url());
}

std::string GitFixture::project_head() const { return std::string(git::trim(in_project({"rev-parse", "HEAD"}))); }

std::string GitFixture::server_head(const std::string& branch) const {
  return std::string(git::trim(git(server(), {"rev-parse", "refs/heads/" + branch})));
}

std::string GitFixture::server_file(const std::string& branch, const std::string& path) const {
  return git(server(), {"show", branch + ":" + path});
}

std::size_t uploads_received(const FakeGitea& gitea) {
  std::size_t n = 0;
  // Each POST to git-receive-pack is one push received.
  for (const auto& r : gitea.requests()) n += r.method == "POST" && r.path.ends_with("/git-receive-pack");
  return n;
}

std::string closed_port_url() { return closed_base_url() + "/ana/informe.git"; }

GitCallLog::GitCallLog() {
  // The wrapper calls the git program found before QUENVAR_GIT is changed, so it does not call
  // itself.
  const std::string real = git::find_git_program();
  const fs::path script = dir_.path() / "git";
  const fs::path log = dir_.path() / "calls.log";
  {
    // One line per call, arguments separated by the unit separator. The
    // line is built first and appended with one write, so calls made at the
    // same time never interleave their arguments.
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "us='\037'\n"
        << "line=''\n"
        << "for a in \"$@\"; do line=\"$line$a$us\"; done\n"
        << "printf '%s\\n' \"$line\" >> '" << log.string() << "'\n"
        << "exec '" << real << "' \"$@\"\n";
  }
  // The script must be executable to stand in for git.
  fs::permissions(script, fs::perms::owner_all);
  std::ofstream(log).flush();
  // The cached git location is dropped so that the next lookup finds the wrapper. The destructor
  // drops it again.
  env_.set("QUENVAR_GIT", script.string());
  git::forget_git_location();
}

GitCallLog::~GitCallLog() { git::forget_git_location(); }

std::vector<std::vector<std::string>> GitCallLog::commands() const {
  std::ifstream in(dir_.path() / "calls.log");
  std::vector<std::vector<std::string>> calls;
  std::string line;
  while (std::getline(in, line)) {
    // A last line with no newline yet is skipped rather than read half written.
    if (in.eof()) break;  // a line still being written
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t sep; (sep = line.find('\037', start)) != std::string::npos; start = sep + 1) {
      args.push_back(line.substr(start, sep - start));
    }
    // Leading "-c key=value" pairs are dropped, so ["-c", "maintenance.auto=false", "commit"] is
    // logged as ["commit"].
    std::size_t skip = 0;
    while (skip + 1 < args.size() && args[skip] == "-c") skip += 2;
    calls.emplace_back(args.begin() + static_cast<std::ptrdiff_t>(skip), args.end());
  }
  return calls;
}

// Empties the log without removing it, so the wrapper keeps appending to the same file.
void GitCallLog::clear() const { std::ofstream(dir_.path() / "calls.log", std::ios::trunc).flush(); }

}  // namespace quenvar::testing
