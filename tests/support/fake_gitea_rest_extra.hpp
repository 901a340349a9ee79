#pragma once
// More REST endpoints of the fake Gitea, on top of FakeGiteaRest (construct
// this after it: later routes win): the repository search, the tags of a
// repository, the cross-repository pull-request search, the users a
// repository can assign, and runs that move on by themselves each time the
// run list is read, so that a program following a run sees it queued, then
// running, then finished.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"

namespace quenvar::testing {

class FakeGiteaRestExtra {
 public:
  FakeGiteaRestExtra(FakeGitea& server, FakeGiteaRest& rest);

  // GET /repos/search answers the repositories on disk whose full name
  // contains `q`, as {"ok": true, "data": [repository objects]}.

  // GET /repos/{o}/{r}/tags answers the tags of the bare repository on disk
  // (newest first by creation, at most `limit`), as the real server does.

  // The repositories whose pull requests GET /repos/issues/search looks at
  // (review_requested=true: open ones whose requested reviewers include the
  // caller; created=true: open ones the caller opened).
  void track_repo(const std::string& owner, const std::string& repo);

  // GET /repos/{o}/{r}/pulls/{n}.diff answers this text instead of git's diff.
  void set_pull_diff(const std::string& owner, const std::string& repo, std::int64_t number, std::string text);

  // GET /repos/{o}/{r}/assignees answers these accounts (unknown logins as bare users).
  void set_assignees(const std::string& owner, const std::string& repo, std::vector<std::string> logins);

  // From now on every listing of the repository's runs (GET .../actions/runs)
  // answers the runs as they are and then moves each run whose (status,
  // conclusion) is a step of `steps`, other than the last, one step on.
  // With {queued,""}, {in_progress,""}, {completed,success}, a run the
  // dispatch endpoint created is seen queued, then in progress, then done.
  using RunStep = std::pair<std::string, std::string>;
  void advance_runs_when_listed(const std::string& owner, const std::string& repo, std::vector<RunStep> steps);

  // From now on every run of the repository that advance_runs_when_listed
  // moves to its last step gets one job like `model` (the job's id and run
  // id are set here), so a finished launch has jobs, steps and a log to
  // show. In the log every "${{ inputs.NAME }}" becomes the value that the
  // dispatch which created the run gave to NAME.
  void give_finished_runs_a_job(const std::string& owner, const std::string& repo, FakeJob model);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace quenvar::testing
