#pragma once
// A small world for tests that need real git: a bare repository that plays
// the server, the user's project cloned the way the program clones one
// (history folder apart, sparse patterns applied), and a second clone that
// plays a colleague working on the same server. Every folder lives under
// temporary folders with an isolated HOME, so no user configuration leaks in.
//
// Every helper runs git through the program's own runner and throws
// std::runtime_error with git's message when a step fails, so a broken set-up
// stops the test with a readable reason.

#include <filesystem>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "support/env_guard.hpp"

namespace quenvar::testing {

class FakeGitea;

class GitFixture {
 public:
  enum class Layout {
    History,   // git data in the history folder, as the program clones a project
    PlainGit,  // an ordinary clone with its own .git folder (not yet adopted)
  };
  struct Options {
    bool seed = true;  // the server starts with one commit on main (README.md)
    Layout layout = Layout::History;
    // When set, the server is a repository of this fake Gitea ("ana/informe")
    // reached over HTTP: the user ("ana") and the colleague ("luis") are
    // accounts of it, and both identities carry their tokens. The server must
    // outlive the fixture. Without it, the server is a bare folder reached by path.
    FakeGitea* gitea = nullptr;
  };

  GitFixture();
  explicit GitFixture(Options options);
  GitFixture(const GitFixture&) = delete;
  GitFixture& operator=(const GitFixture&) = delete;

  const std::filesystem::path& root() const { return work_.path(); }
  // The server's bare repository on disk, and the address clones use.
  const std::filesystem::path& server() const { return server_; }
  const std::string& server_url() const { return server_url_; }
  const std::filesystem::path& project() const { return project_; }
  const std::filesystem::path& colleague() const { return colleague_; }
  const IsolatedHome& home() const { return home_; }

  // The user's identity (used in the project) and the colleague's.
  const git::GitIdentity& user() const { return user_; }
  const git::GitIdentity& colleague_identity() const { return colleague_identity_; }

  // git with `args` in `folder`, as the given identity (the user's by
  // default); its standard output.
  std::string git(const std::filesystem::path& folder, const std::vector<std::string>& args) const;
  std::string in_project(const std::vector<std::string>& args) const { return git(project_, args); }
  // The project's HEAD commit, a branch's commit on the server, and a file as
  // the server's branch holds it.
  std::string project_head() const;
  std::string server_head(const std::string& branch) const;
  std::string server_file(const std::string& branch, const std::string& path) const;
  std::string in_colleague(const std::vector<std::string>& args) const;

  // Writes (creating folders) a file below `folder`.
  static void write(const std::filesystem::path& folder, const std::string& relative, const std::string& content);
  void write_project(const std::string& relative, const std::string& content) const;
  void write_colleague(const std::string& relative, const std::string& content) const;

  // The colleague saves everything in their clone as one commit; its id.
  std::string colleague_commit(const std::string& message) const;
  // The colleague uploads their current branch (and sets its upstream).
  void colleague_push() const;
  // Writes one file, commits it and uploads it from the colleague's clone.
  std::string colleague_publish(const std::string& relative, const std::string& content,
                                const std::string& message) const;
  // The colleague tags their HEAD (an annotated tag) and uploads the tag.
  void colleague_tag(const std::string& name) const;

  // The user saves everything in the project as one commit (not uploaded); its id.
  std::string project_commit(const std::string& message) const;
  // Brings the server's state into the project's remote-tracking refs.
  void project_fetch() const;

  // Points the project's origin at a local port where nothing listens, so
  // that every fetch fails with a refused connection.
  void cut_off_server() const;

  // Clones the server into `target` (which must not exist yet), reading the
  // server's folder with origin set to the server's address: with
  // History, as the program clones a project (clone with a separate git
  // folder, link file removed, sparse patterns, checkout of the main branch
  // when the server has one, rules copied); with PlainGit, an ordinary clone.
  void clone_as_project(const std::filesystem::path& target, Layout layout) const;

 private:
  // `git clone` with `args`, reading the server's folder whatever its address.
  std::vector<std::string> clone_args(const std::vector<std::string>& args) const;

  IsolatedHome home_;
  TempDir work_;
  std::filesystem::path server_;
  std::string server_url_;
  std::filesystem::path project_;
  std::filesystem::path colleague_;
  git::GitIdentity user_;
  git::GitIdentity colleague_identity_;
};

// Makes `gitea` (whose folder must lie outside the fixture's server folder)
// serve the fixture's bare repository as "ana/informe", adds the user "ana"
// (token "token-de-ana") to it and points the project's origin there; the
// colleague keeps reaching the repository by path. Returns ana's identity
// for that server.
git::GitIdentity serve_project_over_http(const GitFixture& fixture, FakeGitea& gitea);

// Uploads (git-receive-pack requests) the fake Gitea received since its
// requests were last cleared.
std::size_t uploads_received(const FakeGitea& gitea);

// An http:// address on 127.0.0.1 whose port nothing listens on.
std::string closed_port_url();

// Records every git process the program starts during its lifetime: points
// QUENVAR_GIT at a small script that logs its arguments and then runs the
// real git. The program's own runner options ("-c name=value" pairs) are
// left out of each recorded command.
class GitCallLog {
 public:
  GitCallLog();
  ~GitCallLog();
  GitCallLog(const GitCallLog&) = delete;
  GitCallLog& operator=(const GitCallLog&) = delete;

  // The commands started so far, each as its arguments after the runner's options.
  std::vector<std::vector<std::string>> commands() const;
  std::size_t count() const { return commands().size(); }
  // Forgets the commands recorded so far.
  void clear() const;

 private:
  TempDir dir_;
  EnvGuard env_;
};

}  // namespace quenvar::testing
