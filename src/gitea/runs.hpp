#pragma once
// Gitea Actions: the recent runs of a repository, the jobs and steps of one
// run, the log of one job, and starting a workflow by hand.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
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
  std::string started;     // "started_at"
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

// The end of one job's log. Logs of long jobs grow to many megabytes while
// only their last lines are shown, so the log is asked with a Range request
// for its last `max_bytes` bytes; a server that ignores Range sends it whole
// (held within the HTTP client's own cap) and only its last `max_bytes` are
// kept. When the text does not start at the log's start, `cut` is true and
// the partial line it starts with is dropped (unless it is all there is: the
// end of one very long line). Decoded by the answer's charset.
inline constexpr std::size_t kJobLogTailBytes = 1024u * 1024u;
struct LogTail {
  std::string text;
  bool cut = false;  // earlier lines of the log were left out
  bool operator==(const LogTail&) const = default;
};
std::expected<LogTail, std::string> gitea_job_log(const GiteaClient& client, std::string_view owner,
                                                  std::string_view repo, std::int64_t job,
                                                  std::size_t max_bytes = kJobLogTailBytes);

// The id of the run a dispatch started, from the body the server sends when
// it was asked for the run's details ("workflow_run_id"); nullopt when the
// body names no positive id.
std::optional<std::int64_t> parse_run_details(const Json& value);

// Starts workflow `file` on `version` with `inputs`: first with the ref
// "refs/tags/{version}", then, when that is refused with any status but 401
// and 403, with `version` itself. A transport failure ends it at once.
// The server is asked for the new run's details: one that knows the question
// answers the run's id, an older one answers 204 without a body (nullopt).
std::expected<std::optional<std::int64_t>, std::string> gitea_dispatch_workflow(const GiteaClient& client, std::string_view owner,
                                                         std::string_view repo, std::string_view file,
                                                         std::string_view version,
                                                         const std::map<std::string, std::string>& inputs);

// The run has a result, or a status that only a finished run has.
bool run_has_ended(const RunInfo& run);

// The run's conclusion, or its status when it has none, is "success".
bool run_succeeded(const RunInfo& run);

// The highest run id the server lists now (0 when it lists none), asked up to
// twice; nullopt when both listings failed.
std::optional<std::int64_t> newest_run_id(const GiteaClient& client, std::string_view owner, std::string_view repo);

// What identifies the run a launch started, among the runs listed after it.
struct LaunchedRunMatch {
  std::int64_t newest_before = 0;  // runs up to this id were there before the launch
  std::string file;                // the workflow file launched
  std::string version;             // the version it was launched on
  // False when the runs before the launch could not be listed: then
  // `newest_before` is 0 and the run must name the launched version.
  bool earlier_runs_known = true;
  // The id the server gave the launched run, when it said (0: it did not).
  std::int64_t run_id = 0;
};

// The launched run among `runs`, or null when it is not listed:
// - with `run_id`, the run of that id;
// - otherwise the first listed run newer than `newest_before`, of the
//   launched workflow file, on the launched version (or, when the runs before
//   the launch are known, on no version the server names). The server creates
//   a dispatched run before it answers the dispatch and lists the newest
//   first, so with the earlier runs unknown the newest run of that workflow on
//   that version is the launch's.
const RunInfo* find_launched_run(const std::vector<RunInfo>& runs, const LaunchedRunMatch& match);

}  // namespace quenvar::gitea
