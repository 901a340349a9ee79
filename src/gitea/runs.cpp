/*
 * Reads the server's workflow runs and jobs, writes them back as the JSON the page reads, fetches
 * the tail of a job log, and launches a workflow and then finds the run it started. parse_run
 * derives the workflow file name and the version from the run's "path", and find_launched_run
 * matches on those same fields. That match uses the run id the dispatch answer gave, or, when it
 * gave none, ids above match.newest_before. gitea_job_log asks only for the last bytes of a log
 * and marks whether earlier text was left out.
 */
#include "gitea/runs.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace quenvar::gitea {

namespace {

// The array member `key` of an object answer, or the answer itself when it is
// an array; null otherwise.
const Json* list_in(const Json& answer, std::string_view key) {
  if (const Json* member = json_member(answer, key); member && member->is_array()) return member;
  if (answer.is_array()) return &answer;
  return nullptr;
}

// Callers check starts_with first; the prefix's length is simply dropped from the front.
std::string without_prefix(std::string_view text, std::string_view prefix) {
  return std::string(text.substr(prefix.size()));
}

// The first byte a partial answer holds, from "bytes {first}-{last}/{size}";
// nullopt when the header is missing or not of that form.
std::optional<std::uint64_t> range_first_byte(std::string_view content_range) {
  constexpr std::string_view kUnit = "bytes ";
  if (!content_range.starts_with(kUnit)) return std::nullopt;
  const std::string_view rest = content_range.substr(kUnit.size());
  std::uint64_t first = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), first);
  if (ec != std::errc() || end == rest.data() + rest.size() || *end != '-') return std::nullopt;
  return first;
}

}  // namespace

RunInfo parse_run(const Json& value) {
  RunInfo run;
  // "path" is the workflow file, "@" and the ref the run ran on.
  const std::string path = json_str_field(value, "path");
  // Example: "ci/build.yml@refs/tags/v1.2" gives workflow "build.yml" and version "v1.2". With no
  // "@", substr(0, npos) keeps the whole path and `after` is empty.
  const auto at = path.find('@');
  const std::string_view before = std::string_view(path).substr(0, at);
  const std::string_view after = at == std::string::npos ? std::string_view{} : std::string_view(path).substr(at + 1);
  const auto slash = before.rfind('/');
  run.workflow = std::string(slash == std::string_view::npos ? before : before.substr(slash + 1));
  const std::string head_branch = json_str_field(value, "head_branch");
  // A ref in the path wins over "head_branch". Only when the path holds neither a tag ref nor a
  // branch ref is head_branch used, and when that is empty too, whatever follows "@" is kept as it
  // is.
  if (after.starts_with("refs/tags/")) {
    run.version = without_prefix(after, "refs/tags/");
  } else if (after.starts_with("refs/heads/")) {
    run.version = without_prefix(after, "refs/heads/");
  } else if (!head_branch.empty()) {
    run.version = head_branch;
  } else {
    run.version = std::string(after);
  }
  run.id = json_int_field(value, "id");
  run.title = json_str_field(value, "display_title");
  run.status = json_str_field(value, "status");
  run.conclusion = json_str_field(value, "conclusion");
  run.url = json_str_field(value, "html_url");
  run.started = json_str_field(value, "started_at");
  return run;
}

JobInfo parse_job(const Json& value) {
  JobInfo job;
  job.id = json_int_field(value, "id");
  job.name = json_str_field(value, "name");
  job.status = json_str_field(value, "status");
  job.conclusion = json_str_field(value, "conclusion");
  job.started = json_str_field(value, "started_at");
  job.completed = json_str_field(value, "completed_at");
  // StepInfo is filled by position: name, status, conclusion, started, completed. A "steps" value
  // that is not a list leaves the job without steps.
  if (const Json* steps = json_member(value, "steps"); steps && steps->is_array()) {
    for (const Json& step : *steps) {
      job.steps.push_back(StepInfo{json_str_field(step, "name"), json_str_field(step, "status"),
                                   json_str_field(step, "conclusion"), json_str_field(step, "started_at"),
                                   json_str_field(step, "completed_at")});
    }
  }
  return job;
}

nlohmann::ordered_json run_json(const RunInfo& run) {
  // ordered_json keeps insertion order, so the keys reach the page in this order, with the
  // server's "display_title" and "started_at" renamed.
  nlohmann::ordered_json out;
  out["id"] = run.id;
  out["title"] = run.title;
  out["workflow"] = run.workflow;
  out["version"] = run.version;
  out["status"] = run.status;
  out["conclusion"] = run.conclusion;
  out["url"] = run.url;
  out["started"] = run.started;
  return out;
}

nlohmann::ordered_json job_json(const JobInfo& job) {
  nlohmann::ordered_json out;
  out["id"] = job.id;
  out["name"] = job.name;
  out["status"] = job.status;
  out["conclusion"] = job.conclusion;
  out["started"] = job.started;
  out["completed"] = job.completed;
  // "steps" is set to an empty array first, so a job without steps still writes [] instead of
  // leaving the key out.
  out["steps"] = nlohmann::ordered_json::array();
  for (const StepInfo& step : job.steps) {
    nlohmann::ordered_json s;
    s["name"] = step.name;
    s["status"] = step.status;
    s["conclusion"] = step.conclusion;
    s["started"] = step.started;
    s["completed"] = step.completed;
    out["steps"].push_back(std::move(s));
  }
  return out;
}

std::expected<std::vector<RunInfo>, std::string> gitea_list_runs(const GiteaClient& client, std::string_view owner,
                                                                 std::string_view repo) {
  // Only the 10 newest runs are read, and newest_run_id sees no more than these.
  auto answer = gitea_get_json(client, repo_api_path(owner, repo) + "/actions/runs?limit=10");
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<RunInfo> runs;
  // Runs may arrive inside "workflow_runs" or as a bare array. Anything else gives an empty list,
  // not an error.
  if (const Json* list = list_in(*answer, "workflow_runs")) {
    for (const Json& element : *list) runs.push_back(parse_run(element));
  }
  return runs;
}

std::expected<std::vector<JobInfo>, std::string> gitea_list_jobs(const GiteaClient& client, std::string_view owner,
                                                                 std::string_view repo, std::int64_t run) {
  auto answer = gitea_get_json(client, fmt::format("{}/actions/runs/{}/jobs?limit=50", repo_api_path(owner, repo), run));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<JobInfo> jobs;
  if (const Json* list = list_in(*answer, "jobs")) {
    for (const Json& element : *list) jobs.push_back(parse_job(element));
  }
  return jobs;
}

std::expected<LogTail, std::string> gitea_job_log(const GiteaClient& client, std::string_view owner,
                                                  std::string_view repo, std::int64_t job, std::size_t max_bytes) {
  // A zero cap is raised to 1, so the header never asks for "bytes=-0".
  max_bytes = std::max<std::size_t>(max_bytes, 1);
  auto request = gitea_request(client, "GET", fmt::format("{}/actions/jobs/{}/logs", repo_api_path(owner, repo), job));
  // A suffix range asks for the last max_bytes bytes: with a cap of 1000 the header is
  // "bytes=-1000".
  request.headers.emplace_back("Range", fmt::format("bytes=-{}", max_bytes));
  auto sent = client.http->send(request);
  if (!sent) return std::unexpected(send_error_message(sent.error()));
  // A suffix range is unsatisfiable only for an empty log.
  if (sent->status == 416) return LogTail{};
  auto checked = check_response_status(std::move(*sent));
  if (!checked) return std::unexpected(std::move(checked.error()));
  platform::HttpResponse& response = *checked;
  // Where the part sent starts, by Content-Range (trusted with any 2xx status:
  // some servers send a range with a plain 200).
  bool cut = false;
  // Example: "bytes 500-1499/1500" starts at 500, so earlier text was left out, while "bytes
  // 0-299/300" holds the whole log. Without a usable header, a 206 whose body fills the cap is
  // taken as cut.
  if (const auto first = range_first_byte(response.header("content-range"))) {
    cut = *first > 0;
  } else if (response.status == 206) {
    cut = response.body.size() >= max_bytes;
  }
  // A server that ignores the range may send the whole log. For example, 5000 bytes with a cap of
  // 1000 keep the last 1000 and count as cut.
  if (response.body.size() > max_bytes) {
    response.body.erase(0, response.body.size() - max_bytes);
    cut = true;
  }
  LogTail tail{response.text(), cut};
  // When nothing was cut, the first line is complete and kept. A cut text with no newline at all
  // is kept whole.
  if (cut) {
    // The text starts inside a line (perhaps inside a character): that piece goes.
    if (const auto end = tail.text.find('\n'); end != std::string::npos) tail.text.erase(0, end + 1);
  }
  return tail;
}

std::optional<std::int64_t> parse_run_details(const Json& value) {
  const std::int64_t id = json_int_field(value, "workflow_run_id");
  // A missing, zero or negative "workflow_run_id" means the answer named no run.
  if (id <= 0) return std::nullopt;
  return id;
}

std::expected<std::optional<std::int64_t>, std::string> gitea_dispatch_workflow(
    const GiteaClient& client, std::string_view owner, std::string_view repo, std::string_view file,
    std::string_view version, const std::map<std::string, std::string>& inputs) {
  const std::string path = fmt::format("{}/actions/workflows/{}/dispatches?return_run_details=true",
                                       repo_api_path(owner, repo), encode_segment(file));
  // Every input is written as a string value, and std::map supplies them in key order.
  Json input_object = Json::object();
  for (const auto& [name, value] : inputs) input_object[name] = value;
  // The version is tried first as a tag ref and then as given. For example, "v1.2" tries
  // "refs/tags/v1.2", then "v1.2".
  const std::vector<std::string> refs = {fmt::format("refs/tags/{}", version), std::string(version)};
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const Json body = {{"ref", refs[i]}, {"inputs", input_object}};
    auto sent = client.http->send(gitea_json_request(client, "POST", path, body));
    if (!sent) return std::unexpected(send_error_message(sent.error()));
    const int status = sent->status;
    if (status >= 200 && status <= 299) {
      // Accepted: a body that names no run only means the listing must find it.
      if (sent->body.empty()) return std::nullopt;
      // Parsing with exceptions off turns a body that is not JSON into a discarded value instead
      // of throwing.
      return parse_run_details(Json::parse(sent->body, nullptr, false));
    }
    const bool last = i + 1 == refs.size();
    // A non-2xx answer to the tag ref moves on to the bare version. The exceptions are 401 and
    // 403, which end at once with the server's message. The failure of the last ref is always
    // returned.
    if (!last && status != 401 && status != 403) continue;
    return std::unexpected(check_response_status(std::move(*sent)).error());
  }
  return std::nullopt;  // not reached: the last ref always returns
}

bool run_has_ended(const RunInfo& run) {
  // A non-empty conclusion alone means the run ended, whatever the status says. Otherwise the
  // status must be one of these five.
  if (!run.conclusion.empty()) return true;
  const std::string& status = run.status;
  return status == "completed" || status == "cancelled" || status == "success" || status == "failure" ||
         status == "skipped";
}

bool run_succeeded(const RunInfo& run) {
  // The conclusion decides when present: status "completed" with conclusion "success" succeeds,
  // and status "success" with an empty conclusion also succeeds, but conclusion "failure" does
  // not.
  return (run.conclusion.empty() ? run.status : run.conclusion) == "success";
}

std::optional<std::int64_t> newest_run_id(const GiteaClient& client, std::string_view owner, std::string_view repo) {
  // A failed listing is tried once more. Two failures give nullopt, while a listing with no runs
  // gives 0.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto runs = gitea_list_runs(client, owner, repo);
    if (!runs) continue;
    std::int64_t newest = 0;
    for (const auto& run : *runs) newest = std::max(newest, run.id);
    return newest;
  }
  return std::nullopt;
}

const RunInfo* find_launched_run(const std::vector<RunInfo>& runs, const LaunchedRunMatch& match) {
  // A known run id is matched exactly and nothing else is tried, so if that id is not among `runs`
  // the result is null even when another run would match by workflow and version.
  if (match.run_id > 0) {
    for (const auto& run : runs) {
      if (run.id == match.run_id) return &run;
    }
    return nullptr;
  }
  for (const auto& run : runs) {
    // Runs are tried in the vector's order and the first match wins. Example: with newest_before
    // 40, file "build.yml" and version "v2", run 42 with version "v1" is skipped, and run 41 with
    // no version is taken only when earlier_runs_known.
    if (run.id <= match.newest_before || run.workflow != match.file) continue;
    // With the earlier runs unknown, a run that names no version could be an
    // older one of another version: only the launched version counts.
    if (run.version != match.version && (!match.earlier_runs_known || !run.version.empty())) continue;
    return &run;
  }
  return nullptr;
}

}  // namespace quenvar::gitea
