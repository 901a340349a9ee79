/*
 * Adds REST routes to a FakeGitea: the tags of a bare repository, a search over repositories on
 * disk, a search for open pull requests across tracked repositories, assignees, and pull-request
 * diffs. It also adds a run listing that moves runs a step forward each time it is read. The
 * constructor registers most routes, and advance_runs_when_listed adds one route per repository.
 * Every handler captures the shared State, so the maps the setters fill under its mutex stay alive
 * for the server's threads. When a listing moves a run to its last step, give_job copies the model
 * job, fills in the inputs of the run's dispatch and adds the job through FakeGiteaRest.
 */
#include "support/fake_gitea_rest_extra.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/ascii.hpp"

namespace quenvar::testing {

namespace {

using nlohmann::json;

// A name as a regular expression that matches it exactly, in any case.
std::string literal_nocase(std::string_view text) {
  // Letters become a two-case bracket, digits stay as they are, and every other character is
  // escaped with a backslash. For example "Ab-1" gives "[aA][bB]\-1".
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += fmt::format("[{}{}]", static_cast<char>(std::tolower(u)), static_cast<char>(std::toupper(u)));
    } else if (std::isalnum(u)) {
      out += c;
    } else {
      out += '\\';
      out += c;
    }
  }
  return out;
}

json user_object(const FakeGitea& server, const std::string& login, const std::string& base_url) {
  // A known account gets its full user object. An unknown login gets an object built from a
  // FakeUser that has only its login set.
  if (auto user = server.user(login)) return gitea_user_json(*user, base_url);
  FakeUser unknown;
  unknown.login = login;
  return gitea_user_json(unknown, base_url);
}

}  // namespace

struct FakeGiteaRestExtra::State {
  FakeGitea* server = nullptr;
  FakeGiteaRest* rest = nullptr;
  std::mutex mutex;
  // Kept as given and in the order added; the issue search walks them in this order.
  std::vector<std::pair<std::string, std::string>> tracked;
  std::map<std::string, std::vector<std::string>> assignees;  // "owner/repo" in lower case -> logins
  std::map<std::string, std::string> diffs;                   // "owner/repo#n" in lower case -> diff text
  std::map<std::string, FakeJob> job_models;                  // "owner/repo" in lower case -> the job of a finished run
  // Ids of runs that already got a job, so a run that reaches the last step again gets no second
  // job.
  std::set<std::int64_t> runs_given_a_job;

  void give_job(const std::string& owner, const std::string& repo, const FakeRun& run);
};

namespace {

// The inputs of the dispatch that created `run`: dispatched runs carry their
// workflow file as title, and the k-th such run of a workflow comes from the
// k-th dispatch of it.
json dispatch_inputs(const FakeGiteaRest& rest, const std::string& owner, const std::string& repo, const FakeRun& run) {
  auto runs = rest.runs(owner, repo);
  // Keeps only runs of the same workflow whose title is the workflow file, which is how dispatched
  // runs are recognised.
  std::erase_if(runs, [&](const FakeRun& r) { return r.workflow != run.workflow || r.title != r.workflow; });
  // Ascending ids put the runs in creation order, so a run's position matches the order of the
  // dispatches.
  std::sort(runs.begin(), runs.end(), [](const FakeRun& a, const FakeRun& b) { return a.id < b.id; });
  const auto at = std::find_if(runs.begin(), runs.end(), [&](const FakeRun& r) { return r.id == run.id; });
  if (at == runs.end()) return json::object();
  // Example: dispatched runs 7, 9 and 12 of one workflow give run 9 k = 1. The loop then returns
  // the inputs of the second matching dispatch to this repository.
  auto k = at - runs.begin();
  const std::string wanted = platform::ascii_lower(owner + "/" + repo);
  for (const auto& d : rest.dispatches()) {
    // The repository is compared in lower case, so dispatches recorded with a different case still
    // count.
    if (platform::ascii_lower(d.owner + "/" + d.repo) != wanted || d.workflow != run.workflow) continue;
    if (k-- == 0) return d.inputs;
  }
  // Also reached when there are fewer matching dispatches than dispatched runs.
  return json::object();
}

std::string with_inputs(std::string text, const json& inputs) {
  if (!inputs.is_object()) return text;
  for (auto it = inputs.begin(); it != inputs.end(); ++it) {
    const std::string mark = "${{ inputs." + it.key() + " }}";
    // Non-string values are written as JSON text, so 3 becomes "3" and true becomes "true".
    const std::string value = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
    // The next search starts after the inserted value, so a value that itself contains the mark is
    // not replaced again.
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

}  // namespace

void FakeGiteaRestExtra::State::give_job(const std::string& owner, const std::string& repo, const FakeRun& run) {
  FakeJob job;
  {
    std::lock_guard lock(mutex);
    const auto model = job_models.find(platform::ascii_lower(owner + "/" + repo));
    // Nothing happens without a model for the repository. Because insert fails for an id already
    // in the set, each run gets at most one job.
    if (model == job_models.end() || !runs_given_a_job.insert(run.id).second) return;
    job = model->second;
  }
  // The job's id is derived from the run id, so run 5 gets job 1005.
  job.id = 1000 + run.id;
  job.run_id = run.id;
  job.log = with_inputs(job.log, dispatch_inputs(*rest, owner, repo, run));
  rest->add_job(owner, repo, std::move(job));
}

FakeGiteaRestExtra::FakeGiteaRestExtra(FakeGitea& server, FakeGiteaRest& rest) : state_(std::make_shared<State>()) {
  state_->server = &server;
  state_->rest = &rest;
  // Handlers hold their own copy of the pointer, which keeps State alive for as long as the server
  // keeps the routes.
  auto st = state_;

  server.on("GET", "/repos/([^/]+)/([^/]+)/tags", [st](const ApiRequest& req, httplib::Response& res) {
    std::filesystem::path path;
    try {
      // A name that repo_path rejects leaves path empty, and the check below answers 404.
      path = st->server->repo_path(req.params.at(0), req.params.at(1));
    } catch (const std::invalid_argument&) {
    }
    if (path.empty() || !std::filesystem::is_directory(path)) {
      return reply_error(req, res, 404, "The target couldn't be found.");
    }
    // When absent the limit is 30, and a value of zero or less or above 50 becomes 50. For example
    // limit=0 and limit=80 both list 50.
    long limit = req.http.has_param("limit") ? std::stol(req.http.get_param_value("limit")) : 30;
    if (limit <= 0 || limit > 50) limit = 50;
    ProcessOptions options;
    options.base_env = server_environment();
    // Ignoring the system and global git config keeps the host's settings from changing git's
    // output.
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    // Each line is name, object id and peeled id, separated by tabs. The peeled id is empty for a
    // lightweight tag.
    const auto listed = run_process({"git", "-C", path.string(), "for-each-ref", "--sort=-creatordate",
                                     "--format=%(refname:strip=2)%09%(objectname)%09%(*objectname)", "refs/tags"},
                                    options);
    if (listed.code != 0) return reply_error(req, res, 500, "git for-each-ref failed");
    json out = json::array();
    std::size_t start = 0;
    while (start < listed.out.size() && static_cast<long>(out.size()) < limit) {
      const std::size_t end = listed.out.find('\n', start);
      const std::string line = listed.out.substr(start, end - start);
      start = end == std::string::npos ? listed.out.size() : end + 1;
      const std::size_t tab = line.find('\t');
      const std::size_t tab2 = line.find('\t', tab + 1);
      // Lines without two tabs, such as the empty piece after the last newline, are skipped.
      if (tab == std::string::npos || tab2 == std::string::npos) continue;
      const std::string name = line.substr(0, tab);
      const std::string id = line.substr(tab + 1, tab2 - tab - 1);
      const std::string peeled = line.substr(tab2 + 1);
      // An annotated tag points at its peeled commit; a lightweight tag points at its own id.
      const std::string commit = peeled.empty() ? id : peeled;
      const std::string full = req.params.at(0) + "/" + req.params.at(1);
      out.push_back({{"name", name},
                     {"message", ""},
                     {"id", id},
                     {"commit", {{"url", fmt::format("{}/api/v1/repos/{}/git/commits/{}", req.base_url, full, commit)},
                                 {"sha", commit},
                                 {"created", "2024-05-06T10:00:00Z"}}},
                     {"zipball_url", fmt::format("{}/{}/archive/{}.zip", req.base_url, full, name)},
                     {"tarball_url", fmt::format("{}/{}/archive/{}.tar.gz", req.base_url, full, name)}});
    }
    reply_json(res, 200, out);
  });

  server.on("GET", "/repos/issues/search", [st](const ApiRequest& req, httplib::Response& res) {
    const bool requested = req.http.get_param_value("review_requested") == "true";
    const bool created = req.http.get_param_value("created") == "true";
    // The fake answers only open pull requests; any other type or state gets 422.
    if (req.http.get_param_value("type") != "pulls" || req.http.get_param_value("state") != "open") {
      return reply_error(req, res, 422, "the fake answers only open pull requests");
    }
    std::vector<std::pair<std::string, std::string>> tracked;
    {
      std::lock_guard lock(st->mutex);
      // The list is copied under the lock so that the pull-request lookups below run without
      // holding it.
      tracked = st->tracked;
    }
    const std::string caller = platform::ascii_lower(req.user.login);
    json out = json::array();
    for (const auto& [owner, repo] : tracked) {
      // Numbers are tried from 1 upwards, and the loop stops at the first number with no pull
      // request.
      for (std::int64_t number = 1;; ++number) {
        const auto pull = st->rest->pull(owner, repo, number);
        if (!pull) break;
        if (pull->state != "open") continue;
        const bool asked = std::any_of(pull->requested.begin(), pull->requested.end(),
                                       [&](const std::string& login) { return platform::ascii_lower(login) == caller; });
        const bool own = platform::ascii_lower(pull->author) == caller;
        // With both flags set, a pull request must have the caller among its requested reviewers
        // and also be the caller's own. With neither flag, every open one is listed.
        if ((requested && !asked) || (created && !own)) continue;
        out.push_back({{"id", 5000 + number},
                       {"number", number},
                       {"title", pull->title},
                       {"body", pull->body},
                       {"user", user_object(*st->server, pull->author, req.base_url)},
                       {"state", "open"},
                       {"html_url", fmt::format("{}/{}/{}/pulls/{}", req.base_url, owner, repo, number)},
                       {"updated_at", "2024-05-06T10:00:00Z"},
                       {"pull_request", {{"merged", false}, {"draft", false}}},
                       {"repository", {{"id", 1}, {"name", repo}, {"owner", owner}, {"full_name", owner + "/" + repo}}}});
      }
    }
    reply_json(res, 200, out);
  });

  // The repositories on disk whose full name contains `q` (any case), by
  // name (sort=alpha, order=asc or desc), at most `limit` (default 30, at most 50).
  server.on("GET", "/repos/search", [st](const ApiRequest& req, httplib::Response& res) {
    const std::string query = platform::ascii_lower(req.http.get_param_value("q"));
    long limit = req.http.has_param("limit") ? std::stol(req.http.get_param_value("limit")) : 30;
    if (limit <= 0 || limit > 50) limit = 50;
    std::vector<std::pair<std::string, std::string>> found;  // (owner, repo)
    std::error_code ec;
    // Passing error codes means a missing or unreadable folder lists nothing instead of throwing.
    for (const auto& owner : std::filesystem::directory_iterator(st->server->root() / "repos", ec)) {
      std::error_code inner;
      for (const auto& entry : std::filesystem::directory_iterator(owner.path(), inner)) {
        const std::string file = entry.path().filename().string();
        // Only folders named "*.git" that contain a HEAD file count as repositories.
        if (!file.ends_with(".git") || !std::filesystem::is_regular_file(entry.path() / "HEAD")) continue;
        const std::string name = file.substr(0, file.size() - 4);
        const std::string owner_name = owner.path().filename().string();
        if (platform::ascii_lower(owner_name + "/" + name).find(query) == std::string::npos) continue;
        found.emplace_back(owner_name, name);
      }
    }
    // Sorts by the repository name followed by the owner, joined as one string.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second + a.first < b.second + b.first; });
    if (req.http.get_param_value("order") == "desc") std::reverse(found.begin(), found.end());
    json data = json::array();
    const std::string root = st->rest->root_url(req.base_url);
    for (const auto& [owner, repo] : found) {
      if (static_cast<long>(data.size()) >= limit) break;
      const std::string full = owner + "/" + repo;
      // The id is a hash of the full name reduced below 100000, so it is the same on every call
      // within one process.
      data.push_back({{"id", static_cast<std::int64_t>(std::hash<std::string>{}(full) % 100000)},
                      {"owner", user_object(*st->server, owner, req.base_url)},
                      {"name", repo},
                      {"full_name", full},
                      {"description", ""},
                      {"empty", false},
                      {"private", false},
                      {"html_url", root + "/" + full},
                      {"clone_url", root + "/" + full + ".git"}});
    }
    reply_json(res, 200, json{{"ok", true}, {"data", data}});
  });

  server.on("GET", "/repos/([^/]+)/([^/]+)/assignees", [st](const ApiRequest& req, httplib::Response& res) {
    std::vector<std::string> logins;
    {
      std::lock_guard lock(st->mutex);
      const auto it = st->assignees.find(platform::ascii_lower(req.params.at(0) + "/" + req.params.at(1)));
      // A repository never given to set_assignees answers 404 rather than an empty list.
      if (it == st->assignees.end()) return reply_error(req, res, 404, "The target couldn't be found.");
      logins = it->second;
    }
    json out = json::array();
    for (const auto& login : logins) out.push_back(user_object(*st->server, login, req.base_url));
    reply_json(res, 200, out);
  });

  // GET /repos/{o}/{r}/pulls/{n}.diff (and .patch): the text set with
  // set_pull_diff, else git's diff of the pull request in the bare repository.
  server.on("GET", R"(/repos/([^/]+)/([^/]+)/pulls/(\d+)\.(diff|patch))", [st](const ApiRequest& req, httplib::Response& res) {
    const std::string& owner = req.params.at(0);
    const std::string& repo = req.params.at(1);
    const std::int64_t number = std::stoll(req.params.at(2));
    const auto pull = st->rest->pull(owner, repo, number);
    if (!pull) return reply_error(req, res, 404, "The target couldn't be found.");
    std::optional<std::string> text;
    {
      std::lock_guard lock(st->mutex);
      // The key is built exactly as set_pull_diff builds it, so a diff set under any case is
      // found.
      if (auto it = st->diffs.find(platform::ascii_lower(fmt::format("{}/{}#{}", owner, repo, number))); it != st->diffs.end()) {
        text = it->second;
      }
    }
    if (!text) {
      std::filesystem::path path;
      try {
        path = st->server->repo_path(owner, repo);
      } catch (const std::invalid_argument&) {
      }
      ProcessOptions options;
      options.base_env = server_environment();
      options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
      // A merged pull request with a recorded head commit is diffed from that commit. Otherwise
      // the head branch is used.
      const std::string head = pull->merged && !pull->head_sha.empty() ? pull->head_sha : "refs/heads/" + pull->head;
      // The three-dot form shows the head's changes since its merge base with the base branch.
      const auto diff = run_process({"git", "-C", path.string(), "diff", "refs/heads/" + pull->base + "..." + head}, options);
      if (path.empty() || diff.code != 0) return reply_error(req, res, 500, "git diff failed");
      text = diff.out;
    }
    res.status = 200;
    res.set_content(*text, "text/plain; charset=utf-8");
  });
}

void FakeGiteaRestExtra::set_pull_diff(const std::string& owner, const std::string& repo, std::int64_t number,
                                       std::string text) {
  std::lock_guard lock(state_->mutex);
  // Setting the same pull request again replaces the earlier text.
  state_->diffs[platform::ascii_lower(fmt::format("{}/{}#{}", owner, repo, number))] = std::move(text);
}

void FakeGiteaRestExtra::track_repo(const std::string& owner, const std::string& repo) {
  std::lock_guard lock(state_->mutex);
  state_->tracked.emplace_back(owner, repo);
}

void FakeGiteaRestExtra::set_assignees(const std::string& owner, const std::string& repo,
                                       std::vector<std::string> logins) {
  std::lock_guard lock(state_->mutex);
  state_->assignees[platform::ascii_lower(owner + "/" + repo)] = std::move(logins);
}

void FakeGiteaRestExtra::advance_runs_when_listed(const std::string& owner, const std::string& repo,
                                                  std::vector<RunStep> steps) {
  auto st = state_;
  // A case-insensitive literal path for this one repository, so any case of owner and repository
  // in the request reaches this route.
  const std::string pattern = "/repos/" + literal_nocase(owner) + "/" + literal_nocase(repo) + "/actions/runs";
  state_->server->on("GET", pattern, [st, owner, repo, steps](const ApiRequest& req, httplib::Response& res) {
    auto runs = st->rest->runs(owner, repo);
    // Newest first, by descending id.
    std::sort(runs.begin(), runs.end(), [](const FakeRun& a, const FakeRun& b) { return a.id > b.id; });
    long limit = req.http.has_param("limit") ? std::stol(req.http.get_param_value("limit")) : 30;
    if (limit <= 0 || limit > 50) limit = 50;
    json list = json::array();
    for (const auto& run : runs) {
      if (static_cast<long>(list.size()) >= limit) break;
      json item = {{"id", run.id},
                   {"html_url", fmt::format("{}/{}/{}/actions/runs/{}", req.base_url, owner, repo, run.id)},
                   {"display_title", run.title},
                   {"path", ".gitea/workflows/" + run.workflow + "@" + run.ref},
                   {"event", "workflow_dispatch"},
                   {"status", run.status},
                   {"run_number", run.id},
                   {"head_sha", run.head_sha},
                   {"started_at", run.started_at}};
      // Strips the 11 characters of "refs/heads/"; other refs get no head_branch.
      if (run.ref.starts_with("refs/heads/")) item["head_branch"] = run.ref.substr(11);
      if (!run.conclusion.empty()) item["conclusion"] = run.conclusion;
      list.push_back(item);
    }
    // The reply is built before any run moves, so each listing shows the runs as they were.
    // total_count counts every run, not only those within the limit.
    reply_json(res, 200, json{{"workflow_runs", list}, {"total_count", runs.size()}});

    for (const auto& run : runs) {
      // Example with steps queued, in_progress, completed/success: a run in_progress matches the
      // second step and moves to completed. Because that is the last step, it also gets its job.
      const auto at = std::find(steps.begin(), steps.end(), RunStep{run.status, run.conclusion});
      if (at == steps.end() || at + 1 == steps.end()) continue;
      st->rest->update_run(owner, repo, run.id, (at + 1)->first, (at + 1)->second);
      if (at + 2 == steps.end()) st->give_job(owner, repo, run);
    }
  });
}

void FakeGiteaRestExtra::give_finished_runs_a_job(const std::string& owner, const std::string& repo, FakeJob model) {
  std::lock_guard lock(state_->mutex);
  // The key is the lower-case repository, the same key give_job looks up.
  state_->job_models[platform::ascii_lower(owner + "/" + repo)] = std::move(model);
}

}  // namespace quenvar::testing
