#include "support/fake_gitea_rest_extra.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <stdexcept>

#include "platform/ascii.hpp"

namespace quenvar::testing {

namespace {

using nlohmann::json;

// A name as a regular expression that matches it exactly, in any case.
std::string literal_nocase(std::string_view text) {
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
  std::vector<std::pair<std::string, std::string>> tracked;
  std::map<std::string, std::vector<std::string>> assignees;  // "owner/repo" in lower case -> logins
};

FakeGiteaRestExtra::FakeGiteaRestExtra(FakeGitea& server, FakeGiteaRest& rest) : state_(std::make_shared<State>()) {
  state_->server = &server;
  state_->rest = &rest;
  auto st = state_;

  server.on("GET", "/repos/([^/]+)/([^/]+)/tags", [st](const ApiRequest& req, httplib::Response& res) {
    std::filesystem::path path;
    try {
      path = st->server->repo_path(req.params.at(0), req.params.at(1));
    } catch (const std::invalid_argument&) {
    }
    if (path.empty() || !std::filesystem::is_directory(path)) {
      return reply_error(req, res, 404, "The target couldn't be found.");
    }
    long limit = req.http.has_param("limit") ? std::stol(req.http.get_param_value("limit")) : 30;
    if (limit <= 0 || limit > 50) limit = 50;
    ProcessOptions options;
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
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
      if (tab == std::string::npos || tab2 == std::string::npos) continue;
      const std::string name = line.substr(0, tab);
      const std::string id = line.substr(tab + 1, tab2 - tab - 1);
      const std::string peeled = line.substr(tab2 + 1);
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
    if (req.http.get_param_value("type") != "pulls" || req.http.get_param_value("state") != "open") {
      return reply_error(req, res, 422, "the fake answers only open pull requests");
    }
    std::vector<std::pair<std::string, std::string>> tracked;
    {
      std::lock_guard lock(st->mutex);
      tracked = st->tracked;
    }
    const std::string caller = platform::ascii_lower(req.user.login);
    json out = json::array();
    for (const auto& [owner, repo] : tracked) {
      for (std::int64_t number = 1;; ++number) {
        const auto pull = st->rest->pull(owner, repo, number);
        if (!pull) break;
        if (pull->state != "open") continue;
        const bool asked = std::any_of(pull->requested.begin(), pull->requested.end(),
                                       [&](const std::string& login) { return platform::ascii_lower(login) == caller; });
        const bool own = platform::ascii_lower(pull->author) == caller;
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

  server.on("GET", "/repos/([^/]+)/([^/]+)/assignees", [st](const ApiRequest& req, httplib::Response& res) {
    std::vector<std::string> logins;
    {
      std::lock_guard lock(st->mutex);
      const auto it = st->assignees.find(platform::ascii_lower(req.params.at(0) + "/" + req.params.at(1)));
      if (it == st->assignees.end()) return reply_error(req, res, 404, "The target couldn't be found.");
      logins = it->second;
    }
    json out = json::array();
    for (const auto& login : logins) out.push_back(user_object(*st->server, login, req.base_url));
    reply_json(res, 200, out);
  });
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
  const std::string pattern = "/repos/" + literal_nocase(owner) + "/" + literal_nocase(repo) + "/actions/runs";
  state_->server->on("GET", pattern, [st, owner, repo, steps](const ApiRequest& req, httplib::Response& res) {
    auto runs = st->rest->runs(owner, repo);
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
                   {"started_at", run.started_at}};
      if (run.ref.starts_with("refs/heads/")) item["head_branch"] = run.ref.substr(11);
      if (!run.conclusion.empty()) item["conclusion"] = run.conclusion;
      list.push_back(item);
    }
    reply_json(res, 200, json{{"workflow_runs", list}, {"total_count", runs.size()}});

    for (const auto& run : runs) {
      const auto at = std::find(steps.begin(), steps.end(), RunStep{run.status, run.conclusion});
      if (at == steps.end() || at + 1 == steps.end()) continue;
      st->rest->update_run(owner, repo, run.id, (at + 1)->first, (at + 1)->second);
    }
  });
}

}  // namespace quenvar::testing
