#pragma once
// Gitea Actions: the recent runs of a repository, the jobs and steps of one
// run, the log of one job, and starting a workflow by hand.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gitea/client.hpp"

namespace quenvar::gitea {

// One workflow run.
struct RunInfo {
  std::int64_t id = 0;
  std::string title;       // "display_title"
  std::string workflow;    // the workflow file name, from "path"
  std::string version;     // the tag or branch it ran on, from "path", else "head_branch"
  std::string status;      // as the server writes it
  std::string conclusion;  // "" while the run has no result
  std::string url;         // "html_url"
  std::string started;     // "started_at", else "created_at"
  bool operator==(const RunInfo&) const = default;
};

struct StepInfo {
  std::string name, status, conclusion, started, completed;
  bool operator==(const StepInfo&) const = default;
};

struct JobInfo {
  std::int64_t id = 0;
  std::string name, status, conclusion, started, completed;
  std::vector<StepInfo> steps;
  bool operator==(const JobInfo&) const = default;
};

// Reads one run object; any value is accepted (a non-object gives empty texts and id 0).
RunInfo parse_run(const Json& value);
JobInfo parse_job(const Json& value);

// JSON forms for the page, keys in a fixed order.
nlohmann::ordered_json run_json(const RunInfo& run);
nlohmann::ordered_json job_json(const JobInfo& job);

// The 10 most recent runs, in the server's order. The runs are the member
// "workflow_runs" of an object answer, or the answer itself when it is an
// array; any other answer gives no runs.
std::expected<std::vector<RunInfo>, std::string> gitea_list_runs(const GiteaClient& client, std::string_view owner,
                                                                 std::string_view repo);

// The jobs of one run (at most 50), from the member "jobs" or a bare array.
std::expected<std::vector<JobInfo>, std::string> gitea_list_jobs(const GiteaClient& client, std::string_view owner,
                                                                 std::string_view repo, std::int64_t run);

// The whole log of one job as text, decoded by the charset of the answer.
std::expected<std::string, std::string> gitea_job_log(const GiteaClient& client, std::string_view owner,
                                                      std::string_view repo, std::int64_t job);

// Starts workflow `file` on `version` with `inputs`: first with the ref
// "refs/tags/{version}", then, when that is refused with any status but 401
// and 403, with `version` itself. A transport failure ends it at once.
std::expected<void, std::string> gitea_dispatch_workflow(const GiteaClient& client, std::string_view owner,
                                                         std::string_view repo, std::string_view file,
                                                         std::string_view version,
                                                         const std::map<std::string, std::string>& inputs);

}  // namespace quenvar::gitea
