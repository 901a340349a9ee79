#pragma once
// The REST endpoints of the fake Gitea for repositories, branches, pull
// requests, reviews, merges and Actions (runs, jobs, logs, dispatches), with
// the paths, methods, field names and statuses of the real API v1. State lives
// here; routes are added to a FakeGitea. Owner and repository names are
// compared without regard to case, as the real server does.
//
// A repository is known when the FakeGitea holds it on disk (create_repo) or a
// test gave it fields with set_repo_fields. Merges run for real in the bare
// repository when it holds both branches (merge commit, squash or
// fast-forward), so tests of what follows a merge see the server's history
// change.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fake_gitea.hpp"

namespace quenvar::testing {

struct FakePull {
  std::int64_t number = 0;  // given by add_pull
  std::string title;
  std::string body;
  std::string author;    // login of an account of the server
  std::string head;      // work branch
  std::string base;      // target branch
  std::string head_sha;  // read from the repository when empty and the branch exists there
  std::string state = "open";
  bool merged = false;
  bool mergeable = true;
  std::vector<std::string> requested;  // logins
  std::string merge_style;             // the style it was merged with
};

struct FakeReview {
  std::int64_t id = 0;  // given on insertion
  std::string login;
  std::string state;  // APPROVED, REQUEST_CHANGES, COMMENT, ...
  std::string body;
  bool stale = false;
  bool dismissed = false;
};

struct FakeStep {
  std::string name, status, conclusion, started_at, completed_at;
};

struct FakeJob {
  std::int64_t id = 0;
  std::int64_t run_id = 0;
  std::string name, status, conclusion, started_at, completed_at;
  std::vector<FakeStep> steps;
  std::string log;  // served as text/plain
};

struct FakeRun {
  std::int64_t id = 0;  // given by add_run when 0
  std::string title;
  std::string workflow = "build.yaml";  // file name; the path is ".gitea/workflows/{workflow}@{ref}"
  std::string ref = "refs/heads/main";
  std::string status = "completed";
  std::string conclusion = "success";  // "" while running: left out of the answer, as the server does
  std::string started_at = "2024-05-06T10:00:00Z";
  // The commit the run works on; the dispatch endpoint reads it from the
  // bare repository. The API has no time of creation for a run.
  std::string head_sha;
};

struct FakeDispatch {
  std::string owner, repo, workflow, ref;
  nlohmann::json inputs;
  std::string login;
};

class FakeGiteaRest {
 public:
  // Adds the routes to `server`, which must outlive every request made to them.
  explicit FakeGiteaRest(FakeGitea& server);

  // Members put into (or over) the repository object: "default_merge_style",
  // "allow_squash_merge"... Makes the repository known.
  void set_repo_fields(const std::string& owner, const std::string& repo, const nlohmann::json& fields);

  // The address the server believes it has (its configured root address),
  // as behind a reverse proxy: repository objects name their html_url and
  // clone_url under it instead of under the address the request came to.
  // Empty (the default): that address.
  void set_root_url(std::string url);
  // `root_url` when set, otherwise `request_base`.
  std::string root_url(const std::string& request_base) const;

  // Branch protection as the branch endpoint shows it. A branch is found when
  // it is protected here or exists in the bare repository.
  void protect_branch(const std::string& owner, const std::string& repo, const std::string& branch,
                      int required_approvals, bool user_can_merge = true);
  void add_branch(const std::string& owner, const std::string& repo, const std::string& branch);

  // Returns the new pull request's number (numbers go up from 1 per repository).
  std::int64_t add_pull(const std::string& owner, const std::string& repo, FakePull pull);
  std::optional<FakePull> pull(const std::string& owner, const std::string& repo, std::int64_t number) const;
  void add_review(const std::string& owner, const std::string& repo, std::int64_t number, FakeReview review);
  std::vector<FakeReview> reviews(const std::string& owner, const std::string& repo, std::int64_t number) const;

  std::int64_t add_run(const std::string& owner, const std::string& repo, FakeRun run);
  void update_run(const std::string& owner, const std::string& repo, std::int64_t id, const std::string& status,
                  const std::string& conclusion);
  std::vector<FakeRun> runs(const std::string& owner, const std::string& repo) const;
  void add_job(const std::string& owner, const std::string& repo, FakeJob job);
  // Workflows that can be dispatched (besides files under .gitea/workflows in the repository).
  void add_workflow(const std::string& owner, const std::string& repo, const std::string& file);
  std::vector<FakeDispatch> dispatches() const;
  // A dispatch asked for return_run_details=true is answered 200 with the
  // new run's RunDetails (the default, as current servers do); when off, it
  // is answered 204 without a body, as servers before that option do.
  void answer_run_details(bool on);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quenvar::testing
