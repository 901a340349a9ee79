#include "gitea/runs.hpp"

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

std::string without_prefix(std::string_view text, std::string_view prefix) {
  return std::string(text.substr(prefix.size()));
}

}  // namespace

RunInfo parse_run(const Json& value) {
  RunInfo run;
  // "path" is the workflow file, "@" and the ref the run ran on.
  const std::string path = json_str_field(value, "path");
  const auto at = path.find('@');
  const std::string_view before = std::string_view(path).substr(0, at);
  const std::string_view after = at == std::string::npos ? std::string_view{} : std::string_view(path).substr(at + 1);
  const auto slash = before.rfind('/');
  run.workflow = std::string(slash == std::string_view::npos ? before : before.substr(slash + 1));
  const std::string head_branch = json_str_field(value, "head_branch");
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
  if (run.started.empty()) run.started = json_str_field(value, "created_at");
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
  auto answer = gitea_get_json(client, repo_api_path(owner, repo) + "/actions/runs?limit=10");
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<RunInfo> runs;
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

std::expected<std::string, std::string> gitea_job_log(const GiteaClient& client, std::string_view owner,
                                                      std::string_view repo, std::int64_t job) {
  auto sent = client.http->send(
      gitea_request(client, "GET", fmt::format("{}/actions/jobs/{}/logs", repo_api_path(owner, repo), job)));
  if (!sent) return std::unexpected(send_error_message(sent.error()));
  auto checked = check_response_status(std::move(*sent));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return checked->text();
}

std::expected<void, std::string> gitea_dispatch_workflow(const GiteaClient& client, std::string_view owner,
                                                         std::string_view repo, std::string_view file,
                                                         std::string_view version,
                                                         const std::map<std::string, std::string>& inputs) {
  const std::string path =
      fmt::format("{}/actions/workflows/{}/dispatches", repo_api_path(owner, repo), encode_segment(file));
  Json input_object = Json::object();
  for (const auto& [name, value] : inputs) input_object[name] = value;
  const std::vector<std::string> refs = {fmt::format("refs/tags/{}", version), std::string(version)};
  for (std::size_t i = 0; i < refs.size(); ++i) {
    const Json body = {{"ref", refs[i]}, {"inputs", input_object}};
    auto sent = client.http->send(gitea_json_request(client, "POST", path, body));
    if (!sent) return std::unexpected(send_error_message(sent.error()));
    const int status = sent->status;
    if (status >= 200 && status <= 299) return {};
    const bool last = i + 1 == refs.size();
    if (!last && status != 401 && status != 403) continue;
    return std::unexpected(check_response_status(std::move(*sent)).error());
  }
  return {};  // not reached: the last ref always returns
}

}  // namespace quenvar::gitea
