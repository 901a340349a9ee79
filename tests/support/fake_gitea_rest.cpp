/*
 * Adds to a FakeGitea the REST answers for repositories, branches, pull requests, reviews and
 * Actions runs, all kept in one State guarded by its own mutex. The constructor registers each
 * route with the server. Every handler holds a share of the State, looks up the repository under
 * the lock through with_repo, and builds Gitea-shaped JSON from the stored records and, where a
 * bare repository exists on disk, from git itself. Test-side methods seed or inspect the same
 * State under the same lock, so tests and server threads see one picture. Merges move the base
 * branch in the bare repository when both branches exist there.
 */
#include "support/fake_gitea_rest.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>

#include "platform/ascii.hpp"

namespace quenvar::testing {

namespace {

using nlohmann::json;

// Both parts are lower-cased so lookups ignore case: "Alice/Repo" and "alice/repo" share one
// entry.
std::string repo_key(const std::string& owner, const std::string& repo) { return platform::ascii_lower(owner) + "/" + platform::ascii_lower(repo); }

// Times of the fake history: a fixed day, one second per change.
std::string instant(std::int64_t tick) {
  // Example: tick 3725 gives 62 minutes and 5 seconds, which becomes 11:02:05 on the fixed day.
  const std::int64_t minutes = tick / 60, seconds = tick % 60;
  // Hours start at 10 and wrap after 14 of them, so the text stays a valid time of day however
  // large the tick grows.
  return fmt::format("2024-05-06T{:02}:{:02}:{:02}Z", 10 + (minutes / 60) % 14, minutes % 60, seconds);
}

// A member looked up without regard to case, as Go's JSON decoding does.
const json* member_nocase(const json& object, std::string_view key) {
  // Anything that is not an object, such as null or an array, has no members.
  if (!object.is_object()) return nullptr;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // The first member, in the object's own iteration order, whose key matches is returned; both
    // sides are lower-cased on every comparison.
    if (platform::ascii_lower(it.key()) == platform::ascii_lower(key)) return &it.value();
  }
  return nullptr;
}

// The values accepted in a merge request's "Do" field; anything else, including a missing or empty
// value, is refused with 422.
constexpr std::string_view kMergeStyles[] = {"merge", "rebase", "rebase-merge", "squash", "fast-forward-only",
                                             "manually-merged"};

// Maps a merge style to the repository flag that enables it. Any style not listed here, which
// after the kMergeStyles check can only be "manually-merged", maps to allow_manual_merge;
// repo_json never sets that flag, so manual merges pass unless a test sets it through
// set_repo_fields.
std::string_view style_flag(std::string_view style) {
  if (style == "merge") return "allow_merge_commits";
  if (style == "squash") return "allow_squash_merge";
  if (style == "rebase") return "allow_rebase";
  if (style == "rebase-merge") return "allow_rebase_explicit";
  if (style == "fast-forward-only") return "allow_fast_forward_only_merge";
  return "allow_manual_merge";
}

}  // namespace

// Everything the REST routes and the test-side methods share. It is held by shared_ptr, so each
// route handler keeps it alive for as long as the server keeps the route.
struct FakeGiteaRest::State {
  // The server whose accounts and repository paths are consulted; not owned.
  FakeGitea* server = nullptr;
  // Guards every field below. Handlers hold it for their whole run, git calls included, so
  // requests to these routes are served one at a time.
  mutable std::mutex mutex;
  // Logical clock, increased once per change and turned into timestamps by instant, so a later
  // change always looks more recent.
  std::int64_t tick = 0;

  struct Pull {
    // head_sha inside is the head tip recorded at creation or at merge.
    FakePull data;
    std::int64_t created = 0;
    // Tick of the latest change; it orders the pull list and gives the timestamps of reviews and
    // of closing.
    std::int64_t updated = 0;
    std::optional<std::int64_t> merged_at;
    // In submission order, including the REQUEST_REVIEW entries added when reviewers are
    // requested.
    std::vector<FakeReview> reviews;
  };
  struct Repo {
    std::string owner, name;  // as first given
    // JSON members set by tests; they override repo_json's defaults key by key.
    json fields = json::object();
    // A branch with an entry here exists for the API and counts as protected; user_can_merge false
    // blocks every merge into it.
    std::map<std::string, std::pair<int, bool>> protection;  // branch -> (approvals, user_can_merge)
    // Branches declared by tests; they exist for the API even when git has no such ref.
    std::set<std::string> branches;
    // Keyed by number, so iteration goes from the oldest pull to the newest.
    std::map<std::int64_t, Pull> pulls;
    // Numbers start at 1 in each repository and are never reused.
    std::int64_t next_pull = 1;
    std::vector<FakeRun> runs;
    std::vector<FakeJob> jobs;
    // Workflow files declared by tests, valid for any ref.
    std::set<std::string> workflows;
    // Set by ensure_repo; find_repo also accepts an entry whose bare repository exists on disk.
    bool declared = false;
  };
  // Keyed by repo_key, so owner and name are compared without case.
  std::map<std::string, Repo> repos;
  // Every accepted dispatch, in arrival order, across all repositories.
  std::vector<FakeDispatch> dispatched;
  // Review and run ids come from counters shared by all repositories.
  std::int64_t next_review = 1;
  std::int64_t next_run = 1;
  // When false, dispatches answer 204 even when the client asks for run details.
  bool run_details = true;
  // Only repo_json's html_url and clone_url use it; pull, review and run URLs always use the
  // request's address.
  std::string root_url;  // the server's own idea of its address; "" when it is the request's

  // --- the bare repository on disk -----------------------------------------

  std::optional<std::filesystem::path> disk_repo(const std::string& owner, const std::string& repo) const {
    // Any exception from repo_path counts as no repository, as does a path that is not a folder.
    try {
      auto path = server->repo_path(owner, repo);
      if (std::filesystem::is_directory(path)) return path;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }

  // Runs git in the bare repository without a shell. System and global configuration are shut out
  // so the user's settings cannot change results, and the environment starts from
  // server_environment's snapshot because server threads must not read the process environment
  // while a test changes it. extra_env entries come after the two defaults.
  static ProcessResult git(const std::filesystem::path& repo, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::optional<std::string>>> extra_env = {}) {
    std::vector<std::string> argv = {"git", "-C", repo.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.base_env = server_environment();
    options.env = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    options.env.insert(options.env.end(), extra_env.begin(), extra_env.end());
    return run_process(argv, options);
  }

  static std::optional<std::string> rev(const std::filesystem::path& repo, const std::string& ref) {
    // The ^{commit} suffix peels an annotated tag to its commit and makes the lookup fail for
    // anything that is not a commit; --quiet keeps a missing ref silent.
    auto r = git(repo, {"rev-parse", "--verify", "--quiet", ref + "^{commit}"});
    if (r.code != 0) return std::nullopt;
    std::string sha = r.out;
    while (!sha.empty() && (sha.back() == '\n' || sha.back() == '\r')) sha.pop_back();
    return sha;
  }

  // --- lookups (mutex held) ------------------------------------------------

  Repo* find_repo(const std::string& owner, const std::string& repo) {
    // A known entry counts when declared or backed by disk; an unknown name whose bare repository
    // exists is adopted as a new entry, so repositories made with FakeGitea::create_repo need no
    // declaration.
    auto it = repos.find(repo_key(owner, repo));
    if (it != repos.end() && (it->second.declared || disk_repo(owner, repo))) return &it->second;
    if (it == repos.end() && disk_repo(owner, repo)) return &ensure_repo(owner, repo);
    return nullptr;
  }

  // Creates the entry on first use and keeps the first caller's spelling; later calls in other
  // case reach the same entry.
  Repo& ensure_repo(const std::string& owner, const std::string& repo) {
    auto& r = repos[repo_key(owner, repo)];
    if (r.owner.empty()) {
      r.owner = owner;
      r.name = repo;
    }
    r.declared = true;
    return r;
  }

  // Precedence: a default_branch string in fields (key matched without case), then the branch HEAD
  // points at in the bare repository, then "main".
  std::string default_branch(const Repo& repo) const {
    if (const json* value = member_nocase(repo.fields, "default_branch"); value && value->is_string()) {
      return value->get<std::string>();
    }
    if (auto path = disk_repo(repo.owner, repo.name)) {
      auto r = git(*path, {"symbolic-ref", "--short", "HEAD"});
      // Only the first line of git's output is kept, without its line end.
      if (r.code == 0 && !r.out.empty()) return r.out.substr(0, r.out.find('\n'));
    }
    return "main";
  }

  std::optional<std::string> branch_sha(const Repo& repo, const std::string& branch) const {
    // Without a bare repository or without the ref there is no sha, so declared-only branches
    // report an empty commit id.
    if (auto path = disk_repo(repo.owner, repo.name)) return rev(*path, "refs/heads/" + branch);
    return std::nullopt;
  }

  bool branch_exists(const Repo& repo, const std::string& branch) const {
    // Cheap in-memory checks come first, so git runs only for branches neither protected nor
    // declared.
    return repo.protection.contains(branch) || repo.branches.contains(branch) || branch_sha(repo, branch).has_value();
  }

  std::string head_sha(const Repo& repo, const Pull& pull) const {
    // An unmerged pull follows the live head branch, so pushes show at once; a merged pull, or one
    // whose head ref is gone, shows the sha recorded in its data.
    if (!pull.data.merged) {
      if (auto sha = branch_sha(repo, pull.data.head)) return *sha;
    }
    return pull.data.head_sha;
  }

  json user_json(const std::string& login, const std::string& base_url) const {
    // Logins unknown to the server still get a User object, built from an otherwise empty FakeUser
    // with id 0.
    if (auto user = server->user(login)) return gitea_user_json(*user, base_url);
    FakeUser unknown;
    unknown.login = login;
    return gitea_user_json(unknown, base_url);
  }

  json repo_json(const Repo& repo, const std::string& base_url) const {
    const std::string full = repo.owner + "/" + repo.name;
    const std::string root = root_url.empty() ? base_url : root_url;
    // The id is the hash of the lower-case key modulo 100000: the same within a run for every
    // spelling of one repository, but not guaranteed distinct between repositories.
    json out = {
        {"id", static_cast<std::int64_t>(std::hash<std::string>{}(repo_key(repo.owner, repo.name)) % 100000)},
        {"owner", user_json(repo.owner, base_url)},
        {"name", repo.name},
        {"full_name", full},
        {"description", ""},
        {"private", false},
        {"fork", false},
        {"empty", false},
        {"html_url", root + "/" + full},
        {"clone_url", root + "/" + full + ".git"},
        {"default_branch", default_branch(repo)},
        {"has_pull_requests", true},
        {"has_actions", true},
        {"allow_merge_commits", true},
        {"allow_rebase", true},
        {"allow_rebase_explicit", true},
        {"allow_squash_merge", true},
        {"allow_fast_forward_only_merge", true},
        {"allow_rebase_update", true},
        {"default_delete_branch_after_merge", false},
        {"default_merge_style", "merge"},
        {"permissions", {{"admin", true}, {"push", true}, {"pull", true}}},
    };
    // Test fields are copied last, so they replace any default above, including default_branch and
    // the allow_* flags the merge route checks.
    for (auto it = repo.fields.begin(); it != repo.fields.end(); ++it) out[it.key()] = it.value();
    return out;
  }

  static json branch_info(const std::string& branch, const std::string& sha, const json& repo_object) {
    // label and ref are both the bare branch name; repo_id repeats the repository object's derived
    // id.
    return {{"label", branch}, {"ref", branch}, {"sha", sha}, {"repo_id", repo_object["id"]}, {"repo", repo_object}};
  }

  json pull_json(const Repo& repo, const Pull& pull, const std::string& base_url) const {
    // The repository object is built once and reused for both base and head.
    const json repo_object = repo_json(repo, base_url);
    const std::string full = repo.owner + "/" + repo.name;
    const std::string html = fmt::format("{}/{}/pulls/{}", base_url, full, pull.data.number);
    json requested = json::array();
    for (const auto& login : pull.data.requested) requested.push_back(user_json(login, base_url));
    // The id is the number plus 1000, so pull 3 has id 1003. merged_by reports the pull's author,
    // not the account that merged, and closed_at is the time of the last update.
    json out = {
        {"id", pull.data.number + 1000},
        {"url", html},
        {"number", pull.data.number},
        {"user", user_json(pull.data.author, base_url)},
        {"title", pull.data.title},
        {"body", pull.data.body},
        {"labels", json::array()},
        {"milestone", nullptr},
        {"assignee", nullptr},
        {"assignees", nullptr},
        {"requested_reviewers", requested},
        {"requested_reviewers_teams", nullptr},
        {"state", pull.data.state},
        {"draft", false},
        {"is_locked", false},
        {"comments", 0},
        {"html_url", html},
        {"diff_url", html + ".diff"},
        {"patch_url", html + ".patch"},
        {"mergeable", pull.data.mergeable},
        {"merged", pull.data.merged},
        {"merged_at", pull.merged_at ? json(instant(*pull.merged_at)) : json(nullptr)},
        {"merge_commit_sha", nullptr},
        {"merged_by", pull.data.merged ? user_json(pull.data.author, base_url) : json(nullptr)},
        {"allow_maintainer_edit", false},
        {"base", branch_info(pull.data.base, branch_sha(repo, pull.data.base).value_or(""), repo_object)},
        {"head", branch_info(pull.data.head, head_sha(repo, pull), repo_object)},
        {"merge_base", ""},
        {"due_date", nullptr},
        {"created_at", instant(pull.created)},
        {"updated_at", instant(pull.updated)},
        {"closed_at", pull.data.state == "closed" ? json(instant(pull.updated)) : json(nullptr)},
        {"pin_order", 0},
    };
    return out;
  }

  json review_json(const Repo& repo, const Pull& pull, const FakeReview& review, const std::string& base_url) const {
    // The review link is the pull's page with an anchor on the review id.
    const std::string html = fmt::format("{}/{}/{}/pulls/{}", base_url, repo.owner, repo.name, pull.data.number);
    // official is true only for approvals and change requests; commit_id is the pull's current
    // head, and both times are the pull's last update, not the review's own.
    return {{"id", review.id},
            {"user", user_json(review.login, base_url)},
            {"team", nullptr},
            {"state", review.state},
            {"body", review.body},
            {"commit_id", head_sha(repo, pull)},
            {"stale", review.stale},
            {"official", review.state == "APPROVED" || review.state == "REQUEST_CHANGES"},
            {"dismissed", review.dismissed},
            {"comments_count", 0},
            {"submitted_at", instant(pull.updated)},
            {"updated_at", instant(pull.updated)},
            {"html_url", html + "#issuecomment-" + std::to_string(review.id)},
            {"pull_request_url", html}};
  }

  json run_json(const Repo& repo, const FakeRun& run, const std::string& base_url) const {
    const std::string full = repo.owner + "/" + repo.name;
    // event is always workflow_dispatch and run_attempt always 1, whatever added the run; path
    // joins file and ref, e.g. ".gitea/workflows/ci.yml@refs/heads/main".
    json out = {
        {"id", run.id},
        {"url", fmt::format("{}/api/v1/repos/{}/actions/runs/{}", base_url, full, run.id)},
        {"html_url", fmt::format("{}/{}/actions/runs/{}", base_url, full, run.id)},
        {"display_title", run.title},
        {"path", ".gitea/workflows/" + run.workflow + "@" + run.ref},
        {"event", "workflow_dispatch"},
        {"run_attempt", 1},
        {"run_number", run.id},
        {"head_sha", run.head_sha},
        {"status", run.status},
        {"started_at", run.started_at},
        {"repository_id", repo_json(repo, base_url)["id"]},
    };
    // The server leaves these out when empty: no branch for a tag, no result while running.
    if (run.ref.starts_with("refs/heads/")) out["head_branch"] = run.ref.substr(11);
    // A run with a conclusion reports its start time as its completion time too.
    if (!run.conclusion.empty()) {
      out["conclusion"] = run.conclusion;
      out["completed_at"] = run.started_at;
    }
    return out;
  }

  // A workflow counts when a test declared it, or when the file exists at `ref` under either
  // workflow folder of the bare repository; cat-file -e only tests existence.
  bool workflow_exists(const Repo& repo, const std::string& file, const std::string& ref) const {
    if (repo.workflows.contains(file)) return true;
    if (auto path = disk_repo(repo.owner, repo.name)) {
      for (const char* folder : {".gitea/workflows/", ".github/workflows/"}) {
        if (git(*path, {"cat-file", "-e", ref + ":" + folder + file}).code == 0) return true;
      }
    }
    return false;
  }

  // --- merge ---------------------------------------------------------------

  // Merges head into base in the bare repository; nullopt on success, else the
  // status and message of the refusal.
  std::optional<std::pair<int, std::string>> merge_in_git(const Repo& repo, const Pull& pull, const std::string& style,
                                                          const FakeUser& user) const {
    // Without a bare repository, or when either branch is missing there, git is left alone and
    // success is reported, so pulls seeded only in memory can still be merged.
    auto path = disk_repo(repo.owner, repo.name);
    if (!path) return std::nullopt;
    const auto base = rev(*path, "refs/heads/" + pull.data.base);
    const auto head = rev(*path, "refs/heads/" + pull.data.head);
    if (!base || !head) return std::nullopt;
    const std::string name = user.full_name.empty() ? user.login : user.full_name;
    const std::string email = user.email.empty() ? user.login + "@fake.invalid" : user.email;
    const std::vector<std::pair<std::string, std::optional<std::string>>> identity = {
        {"GIT_AUTHOR_NAME", name}, {"GIT_AUTHOR_EMAIL", email}, {"GIT_COMMITTER_NAME", name}, {"GIT_COMMITTER_EMAIL", email}};

    std::string target;
    // Fast-forward needs the base tip to be an ancestor of the head tip; the base then simply
    // moves to the head commit.
    if (style == "fast-forward-only") {
      if (git(*path, {"merge-base", "--is-ancestor", *base, *head}).code != 0) {
        return std::pair{409, std::string("Merge DivergingFastForwardOnly")};
      }
      target = *head;
    } else {
      // The other styles build the merged tree without a work tree; merge-tree exits 1 on
      // conflicts, which becomes a 409, and any other failure is thrown.
      auto tree = git(*path, {"merge-tree", "--write-tree", *base, *head});
      if (tree.code == 1) return std::pair{409, std::string("merge conflicts")};
      if (tree.code != 0) throw std::runtime_error("git merge-tree failed: " + tree.err);
      const std::string tree_id = tree.out.substr(0, tree.out.find('\n'));
      // The base tip is always the first parent. merge and rebase-merge add the head as second
      // parent and use the merge message; squash and rebase get one parent and, for pull 4 titled
      // "Fix", the message "Fix (#4)".
      std::vector<std::string> args = {"commit-tree", tree_id, "-p", *base};
      std::string message = fmt::format("{} (#{})", pull.data.title, pull.data.number);
      if (style == "merge" || style == "rebase-merge") {
        args.insert(args.end(), {"-p", *head});
        message = fmt::format("Merge pull request '{}' (#{}) from {} into {}", pull.data.title, pull.data.number,
                              pull.data.head, pull.data.base);
      }
      args.insert(args.end(), {"-m", message});
      auto commit = git(*path, args, identity);
      if (commit.code != 0) throw std::runtime_error("git commit-tree failed: " + commit.err);
      target = commit.out.substr(0, commit.out.find('\n'));
    }
    // Giving the old value makes update-ref move the branch only if it still points at the base
    // read above, so a push in between yields a 409 instead of lost commits.
    if (git(*path, {"update-ref", "refs/heads/" + pull.data.base, target, *base}).code != 0) {
      return std::pair{409, std::string("merge push out of date")};
    }
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------

FakeGiteaRest::FakeGiteaRest(FakeGitea& server) : state_(std::make_shared<State>()) {
  // State keeps a plain pointer to the server that owns these routes.
  state_->server = &server;
  // Each handler captures this copy, so the State lives as long as the routes do, even after this
  // object is gone.
  auto st = state_;
  // Patterns must match the whole path after /api/v1, so this one never matches a longer path; its
  // two groups are owner and repo.
  const std::string repo_re = "/repos/([^/]+)/([^/]+)";

  // Answers 404 when the repository is unknown; otherwise runs `body` with the lock held.
  auto with_repo = [st](const ApiRequest& req, httplib::Response& res, auto&& body) {
    // The lock covers lookup and body together, so a handler reads and changes the repository as
    // one step.
    std::lock_guard lock(st->mutex);
    State::Repo* repo = st->find_repo(req.params.at(0), req.params.at(1));
    if (repo == nullptr) return reply_error(req, res, 404, "The target couldn't be found.");
    body(*repo);
  };
  auto find_pull = [](State::Repo& repo, const std::string& number) -> State::Pull* {
    auto it = repo.pulls.find(std::stoll(number));
    return it == repo.pulls.end() ? nullptr : &it->second;
  };

  server.on("GET", repo_re, [st, with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) { reply_json(res, 200, st->repo_json(repo, req.base_url)); });
  });

  // (.+) lets branch names contain slashes, such as feature/x.
  server.on("GET", repo_re + "/branches/(.+)", [st, with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      const std::string& branch = req.params.at(2);
      if (!st->branch_exists(repo, branch)) return reply_error(req, res, 404, "branch does not exist [name: " + branch + "]");
      const auto rule = repo.protection.find(branch);
      const bool is_protected = rule != repo.protection.end();
      const std::string sha = st->branch_sha(repo, branch).value_or("");
      // Unprotected branches report 0 approvals and allow pushing and merging; protected ones
      // report the rule's values and forbid pushing.
      reply_json(res, 200,
                 json{{"name", branch},
                      {"commit", {{"id", sha}, {"message", ""}, {"url", req.base_url}}},
                      {"protected", is_protected},
                      {"required_approvals", is_protected ? rule->second.first : 0},
                      {"enable_status_check", false},
                      {"status_check_contexts", json::array()},
                      {"user_can_push", !is_protected},
                      {"user_can_merge", is_protected ? rule->second.second : true},
                      {"effective_branch_protection_name", is_protected ? branch : ""}});
    });
  });

  server.on("GET", repo_re + "/pulls", [st, with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      // Defaults are state open and limit 30; a limit of 0, a negative one or one above 50 becomes
      // 50.
      const std::string state = req.http.has_param("state") ? req.http.get_param_value("state") : "open";
      long limit = req.http.has_param("limit") ? std::stol(req.http.get_param_value("limit")) : 30;
      if (limit <= 0 || limit > 50) limit = 50;
      std::vector<const State::Pull*> list;
      for (const auto& [number, pull] : repo.pulls) {
        // state=all keeps every pull; any other value must equal a pull's state exactly.
        if (state == "all" || pull.data.state == state) list.push_back(&pull);
      }
      // "recentupdate" (the only order the program asks for): most recently updated first.
      std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->updated > b->updated; });
      // The stable sort keeps pull-number order among equal ticks, and at most `limit` pulls are
      // rendered.
      json out = json::array();
      for (const auto* pull : list) {
        if (static_cast<long>(out.size()) >= limit) break;
        out.push_back(st->pull_json(repo, *pull, req.base_url));
      }
      reply_json(res, 200, out);
    });
  });

  server.on("POST", repo_re + "/pulls", [st, with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      const auto body = req.json();
      // Missing fields read as empty strings; the title is checked first, then the branches.
      if (!body || !body->is_object()) return reply_error(req, res, 422, "invalid JSON body");
      FakePull pull;
      pull.title = body->value("title", "");
      pull.body = body->value("body", "");
      pull.head = body->value("head", "");
      pull.base = body->value("base", "");
      pull.author = req.user.login;
      if (pull.title.empty()) return reply_error(req, res, 422, "[Title]: Required");
      // Existence follows branch_exists, so declared or protected branches without git refs are
      // accepted.
      if (!st->branch_exists(repo, pull.head) || !st->branch_exists(repo, pull.base)) {
        return reply_error(req, res, 404, "The target couldn't be found.");
      }
      // Only an open pull with the same head and base blocks a new one; closed or merged pairs may
      // be opened again.
      for (const auto& [number, existing] : repo.pulls) {
        if (existing.data.state == "open" && existing.data.head == pull.head && existing.data.base == pull.base) {
          return reply_error(req, res, 409, fmt::format("pull request already exists for these targets [id: {}, issue_id: {}, head_repo_id: 0, base_repo_id: 0, head_branch: {}, base_branch: {}]",
                                                        existing.data.number, existing.data.number, pull.head, pull.base));
        }
      }
      // The number is taken only after every check passes, so refused requests leave no gaps.
      pull.number = repo.next_pull++;
      // Braced initialisation runs left to right, so created and updated both get the new tick.
      State::Pull stored{pull, ++st->tick, st->tick, std::nullopt, {}};
      // The head tip is recorded when the branch has a ref on disk; otherwise head_sha is left
      // untouched.
      if (auto sha = st->branch_sha(repo, pull.head)) stored.data.head_sha = *sha;
      // The reply is built from the copy the map now owns.
      auto& inserted = repo.pulls[pull.number] = stored;
      reply_json(res, 201, st->pull_json(repo, inserted, req.base_url));
    });
  });

  server.on("GET", repo_re + R"(/pulls/(\d+))", [st, with_repo, find_pull](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      const State::Pull* pull = find_pull(repo, req.params.at(2));
      if (pull == nullptr) return reply_error(req, res, 404, "The target couldn't be found.");
      reply_json(res, 200, st->pull_json(repo, *pull, req.base_url));
    });
  });

  server.on("POST", repo_re + R"(/pulls/(\d+)/requested_reviewers)",
            [st, with_repo, find_pull](const ApiRequest& req, httplib::Response& res) {
              with_repo(req, res, [&](State::Repo& repo) {
                State::Pull* pull = find_pull(repo, req.params.at(2));
                if (pull == nullptr) return reply_error(req, res, 404, "The target couldn't be found.");
                const auto body = req.json();
                const json* reviewers = body ? member_nocase(*body, "reviewers") : nullptr;
                if (reviewers == nullptr || !reviewers->is_array()) return reply_error(req, res, 422, "[Reviewers]: Required");
                json out = json::array();
                // Every reviewer is checked before anything changes, so one bad login leaves the
                // pull as it was.
                for (const json& login : *reviewers) {
                  // Each entry must be a string naming a known account, and the author, compared
                  // without case, cannot be asked.
                  if (!login.is_string() || !st->server->user(login.get<std::string>())) {
                    return reply_error(req, res, 404, "user does not exist");
                  }
                  if (platform::ascii_lower(login.get<std::string>()) == platform::ascii_lower(pull->data.author)) {
                    return reply_error(req, res, 422, "Doer can't be reviewer");
                  }
                }
                for (const json& login : *reviewers) {
                  // The account's own spelling is stored, so "BOB" and "bob" are one reviewer; a
                  // login already requested is not added twice, but each call still adds and
                  // returns a REQUEST_REVIEW entry.
                  const std::string name = st->server->user(login.get<std::string>())->login;
                  if (std::find(pull->data.requested.begin(), pull->data.requested.end(), name) == pull->data.requested.end()) {
                    pull->data.requested.push_back(name);
                  }
                  FakeReview request{st->next_review++, name, "REQUEST_REVIEW", "", false, false};
                  pull->reviews.push_back(request);
                  out.push_back(st->review_json(repo, *pull, request, req.base_url));
                }
                // One tick for the whole call, however many reviewers it names.
                pull->updated = ++st->tick;
                reply_json(res, 201, out);
              });
            });

  server.on("GET", repo_re + R"(/pulls/(\d+)/reviews)", [st, with_repo, find_pull](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      const State::Pull* pull = find_pull(repo, req.params.at(2));
      if (pull == nullptr) return reply_error(req, res, 404, "The target couldn't be found.");
      // Same limit rule as the pull list; reviews come out oldest first.
      long limit = req.http.has_param("limit") ? std::stol(req.http.get_param_value("limit")) : 30;
      if (limit <= 0 || limit > 50) limit = 50;
      json out = json::array();
      for (const auto& review : pull->reviews) {
        if (static_cast<long>(out.size()) >= limit) break;
        out.push_back(st->review_json(repo, *pull, review, req.base_url));
      }
      reply_json(res, 200, out);
    });
  });

  server.on("POST", repo_re + R"(/pulls/(\d+)/reviews)", [st, with_repo, find_pull](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      State::Pull* pull = find_pull(repo, req.params.at(2));
      if (pull == nullptr) return reply_error(req, res, 404, "The target couldn't be found.");
      const auto body = req.json();
      if (!body || !body->is_object()) return reply_error(req, res, 422, "invalid JSON body");
      const std::string event = body->value("event", "");
      const std::string text = body->value("body", "");
      // Ownership is compared without case; the checks run in this order, so an author's APPROVED
      // is refused as self-approval, and an empty event is "not valid".
      const bool own = platform::ascii_lower(req.user.login) == platform::ascii_lower(pull->data.author);
      if (event == "APPROVED" && own) return reply_error(req, res, 422, "approve your own pull is not allowed");
      if (event == "REQUEST_CHANGES" && own) return reply_error(req, res, 422, "reject your own pull is not allowed");
      if (event == "REQUEST_CHANGES" && text.empty()) return reply_error(req, res, 422, "review event REQUEST_CHANGES requires a body");
      if (event != "APPROVED" && event != "REQUEST_CHANGES" && event != "COMMENT") {
        return reply_error(req, res, 422, "review event is not valid");
      }
      // A submitted review fulfils the reviewer's pending request: the login leaves requested,
      // while the earlier REQUEST_REVIEW entry stays in the review list.
      FakeReview review{st->next_review++, req.user.login, event, text, false, false};
      pull->reviews.push_back(review);
      std::erase_if(pull->data.requested, [&](const std::string& login) { return platform::ascii_lower(login) == platform::ascii_lower(req.user.login); });
      pull->updated = ++st->tick;
      reply_json(res, 200, st->review_json(repo, *pull, review, req.base_url));
    });
  });

  server.on("POST", repo_re + R"(/pulls/(\d+)/merge)", [st, with_repo, find_pull](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      State::Pull* pull = find_pull(repo, req.params.at(2));
      if (pull == nullptr) return reply_error(req, res, 404, "The target couldn't be found.");
      const auto body = req.json();
      // Body keys are matched without case, so "Do" and "do" both work; a missing or non-string
      // value becomes empty and is refused.
      const json* style_value = body ? member_nocase(*body, "do") : nullptr;
      const std::string style = style_value && style_value->is_string() ? style_value->get<std::string>() : "";
      if (std::find(std::begin(kMergeStyles), std::end(kMergeStyles), style) == std::end(kMergeStyles)) {
        return reply_error(req, res, 422, "[Do]: In");
      }
      // Checks run in order: already merged (405), not open (404), protection forbids merging
      // (405), not mergeable (405), too few approvals (405), style disabled (405), stale head
      // (409), then git's own refusals.
      if (pull->data.merged) return reply_error(req, res, 405, "");
      if (pull->data.state != "open") return reply_error(req, res, 404, "The target couldn't be found.");
      const auto rule = repo.protection.find(pull->data.base);
      if (rule != repo.protection.end() && !rule->second.second) {
        return reply_error(req, res, 405, "User not allowed to merge PR");
      }
      if (!pull->data.mergeable) return reply_error(req, res, 405, "Please try again later");
      if (rule != repo.protection.end()) {
        // Only each reviewer's latest official verdict counts; a stale one counts as neither and
        // dismissed reviews are skipped. With 2 required, alice APPROVED then REQUEST_CHANGES plus
        // bob APPROVED leave 1 approval, so the merge is refused.
        std::map<std::string, std::string> latest;  // login -> latest official verdict
        for (const auto& review : pull->reviews) {
          if (review.dismissed) continue;
          if (review.state == "APPROVED" || review.state == "REQUEST_CHANGES") latest[platform::ascii_lower(review.login)] = review.stale ? "" : review.state;
        }
        const auto approvals = std::count_if(latest.begin(), latest.end(), [](auto& v) { return v.second == "APPROVED"; });
        if (approvals < rule->second.first) {
          return reply_error(req, res, 405, "not allowed to merge [reason: Does not have enough approvals]");
        }
      }
      const json repo_object = st->repo_json(repo, req.base_url);
      // Only a flag the test set to false blocks the style; a missing flag, or any other value,
      // does not.
      if (const auto flag = repo_object.find(style_flag(style)); flag != repo_object.end() && *flag == false) {
        return reply_error(req, res, 405, style + " is not allowed an allowed merge style for this repository");
      }
      // head_commit_id, when present and not empty, must equal the current head tip, so a client
      // cannot merge commits it has not seen.
      const json* expected_head = body ? member_nocase(*body, "head_commit_id") : nullptr;
      if (expected_head && expected_head->is_string() && !expected_head->get<std::string>().empty() &&
          expected_head->get<std::string>() != st->head_sha(repo, *pull)) {
        return reply_error(req, res, 409, "head out of date");
      }
      // manually-merged only records the merge; other styles must succeed in git first, and a
      // refusal leaves the pull untouched.
      if (style != "manually-merged") {
        if (auto refusal = st->merge_in_git(repo, *pull, style, req.user)) {
          return reply_error(req, res, refusal->first, refusal->second);
        }
      }
      // The head tip is frozen before the pull is marked merged, because head_sha stops following
      // the branch afterwards.
      pull->data.head_sha = st->head_sha(repo, *pull);
      pull->data.merged = true;
      pull->data.state = "closed";
      pull->data.merge_style = style;
      // merged_at and updated share one new tick.
      pull->merged_at = ++st->tick;
      pull->updated = st->tick;
      // Deleting the head branch removes both the declared entry and the ref on disk; the git
      // result is ignored.
      const json* delete_branch = body ? member_nocase(*body, "delete_branch_after_merge") : nullptr;
      if (delete_branch && delete_branch->is_boolean() && delete_branch->get<bool>()) {
        repo.branches.erase(pull->data.head);
        if (auto path = st->disk_repo(repo.owner, repo.name)) State::git(*path, {"update-ref", "-d", "refs/heads/" + pull->data.head});
      }
      res.status = 200;  // the real server answers an empty body
    });
  });

  server.on("GET", repo_re + "/actions/runs", [st, with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      // Runs come newest first by id; total_count counts every run of the repository, so 60 runs
      // with limit=10 give 10 entries and total_count 60.
      long limit = req.http.has_param("limit") ? std::stol(req.http.get_param_value("limit")) : 30;
      if (limit <= 0 || limit > 50) limit = 50;
      std::vector<const FakeRun*> runs;
      for (const auto& run : repo.runs) runs.push_back(&run);
      std::sort(runs.begin(), runs.end(), [](auto* a, auto* b) { return a->id > b->id; });  // newest first
      json list = json::array();
      for (const auto* run : runs) {
        if (static_cast<long>(list.size()) >= limit) break;
        list.push_back(st->run_json(repo, *run, req.base_url));
      }
      reply_json(res, 200, json{{"workflow_runs", list}, {"total_count", runs.size()}});
    });
  });

  // The path may carry a negative id, matching any id a test stored; an unknown run is a 404 even
  // when some job names it.
  server.on("GET", repo_re + R"(/actions/runs/(-?\d+)/jobs)", [st, with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      const std::int64_t run_id = std::stoll(req.params.at(2));
      if (std::none_of(repo.runs.begin(), repo.runs.end(), [&](const FakeRun& r) { return r.id == run_id; })) {
        return reply_error(req, res, 404, "run not found");
      }
      json jobs = json::array();
      for (const auto& job : repo.jobs) {
        if (job.run_id != run_id) continue;
        json steps = json::array();
        // Steps are numbered from 1 in stored order; every job reports the single label
        // ubuntu-latest.
        int number = 1;
        for (const auto& step : job.steps) {
          steps.push_back({{"name", step.name}, {"number", number++}, {"status", step.status}, {"conclusion", step.conclusion},
                           {"started_at", step.started_at}, {"completed_at", step.completed_at}});
        }
        jobs.push_back({{"id", job.id}, {"run_id", job.run_id}, {"name", job.name}, {"status", job.status},
                        {"conclusion", job.conclusion}, {"started_at", job.started_at},
                        {"completed_at", job.completed_at}, {"steps", steps}, {"labels", json::array({"ubuntu-latest"})}});
      }
      reply_json(res, 200, json{{"jobs", jobs}, {"total_count", jobs.size()}});
    });
  });

  server.on("GET", repo_re + R"(/actions/jobs/(-?\d+)/logs)", [with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      const std::int64_t job_id = std::stoll(req.params.at(2));
      // The first job of this repository with the id answers, with its log as plain text.
      for (const auto& job : repo.jobs) {
        if (job.id == job_id) {
          res.status = 200;
          res.set_content(job.log, "text/plain; charset=utf-8");
          return;
        }
      }
      reply_error(req, res, 404, "job not found");
    });
  });

  server.on("POST", repo_re + "/actions/workflows/([^/]+)/dispatches", [st, with_repo](const ApiRequest& req, httplib::Response& res) {
    with_repo(req, res, [&](State::Repo& repo) {
      const std::string& file = req.params.at(2);
      const auto body = req.json();
      if (!body || !body->is_object()) return reply_error(req, res, 422, "invalid JSON body");
      const std::string ref = body->value("ref", "");
      if (ref.empty()) return reply_error(req, res, 422, "ref is required");
      // A full ref names a tag or a branch; a bare name is looked up as a branch.
      std::string full_ref = ref.starts_with("refs/") ? ref : "refs/heads/" + ref;
      // Only refs/heads/ refs can match a declared or protected branch; tags and other refs must
      // resolve on disk. "main" becomes refs/heads/main, while "refs/tags/v1" needs the tag in the
      // bare repository.
      bool ref_known = full_ref.starts_with("refs/heads/") && st->branch_exists(repo, full_ref.substr(11));
      if (!ref_known) {
        if (auto path = st->disk_repo(repo.owner, repo.name)) ref_known = State::rev(*path, full_ref).has_value();
      }
      if (!ref_known) return reply_error(req, res, 404, "ref not found: " + ref);
      // The workflow is looked up at the full ref, so a file present only on another branch is not
      // found.
      if (!st->workflow_exists(repo, file, full_ref)) return reply_error(req, res, 404, "workflow not found: " + file);
      const json inputs = body->contains("inputs") ? (*body)["inputs"] : json::object();
      // The dispatch records the ref as the client sent it, while the run stores the full ref.
      st->dispatched.push_back(FakeDispatch{repo.owner, repo.name, file, ref, inputs, req.user.login});
      FakeRun run;
      // Run ids come from the shared counter that add_run keeps above every stored id.
      run.id = st->next_run++;
      run.title = file;
      run.workflow = file;
      run.ref = full_ref;
      run.status = "queued";
      run.conclusion = "";
      // head_sha stays empty when there is no bare repository.
      if (auto path = st->disk_repo(repo.owner, repo.name)) run.head_sha = State::rev(*path, full_ref).value_or("");
      repo.runs.push_back(run);
      // Details are sent only when enabled and the query asks with "true" or "1"; otherwise the
      // run is still created and 204 goes back without a body.
      const std::string details = req.http.get_param_value("return_run_details");
      if (!st->run_details || (details != "true" && details != "1")) {
        res.status = 204;
        return;
      }
      const std::string full = repo.owner + "/" + repo.name;
      reply_json(res, 200, json{{"workflow_run_id", run.id},
                                {"run_url", fmt::format("{}/api/v1/repos/{}/actions/runs/{}", req.base_url, full, run.id)},
                                {"html_url", fmt::format("{}/{}/actions/runs/{}", req.base_url, full, run.id)}});
    });
  });
}

// Members of `fields` are merged in one by one, replacing same-named earlier values and overriding
// repo_json's defaults.
void FakeGiteaRest::set_repo_fields(const std::string& owner, const std::string& repo, const json& fields) {
  std::lock_guard lock(state_->mutex);
  auto& r = state_->ensure_repo(owner, repo);
  r.declared = true;
  for (auto it = fields.begin(); it != fields.end(); ++it) r.fields[it.key()] = it.value();
}

// An empty url goes back to using each request's own address.
void FakeGiteaRest::set_root_url(std::string url) {
  std::lock_guard lock(state_->mutex);
  state_->root_url = std::move(url);
}

// The same rule repo_json applies: the set address, else the request's.
std::string FakeGiteaRest::root_url(const std::string& request_base) const {
  std::lock_guard lock(state_->mutex);
  return state_->root_url.empty() ? request_base : state_->root_url;
}

// Replaces any earlier rule for the branch, which then exists for the API even without a git ref.
void FakeGiteaRest::protect_branch(const std::string& owner, const std::string& repo, const std::string& branch,
                                   int required_approvals, bool user_can_merge) {
  std::lock_guard lock(state_->mutex);
  state_->ensure_repo(owner, repo).protection[branch] = {required_approvals, user_can_merge};
}

// Declares a branch that exists for the API without any git ref.
void FakeGiteaRest::add_branch(const std::string& owner, const std::string& repo, const std::string& branch) {
  std::lock_guard lock(state_->mutex);
  state_->ensure_repo(owner, repo).branches.insert(branch);
}

// The number is assigned here, whatever the given pull carries; a merged pull is forced closed and
// gets merged_at equal to its creation tick.
std::int64_t FakeGiteaRest::add_pull(const std::string& owner, const std::string& repo, FakePull pull) {
  std::lock_guard lock(state_->mutex);
  auto& r = state_->ensure_repo(owner, repo);
  pull.number = r.next_pull++;
  if (pull.merged) pull.state = "closed";
  const std::int64_t now = ++state_->tick;
  r.pulls[pull.number] = State::Pull{pull, now, now, pull.merged ? std::optional<std::int64_t>(now) : std::nullopt, {}};
  return pull.number;
}

// Only entries already known are searched; a repository present only on disk has no pulls until
// something adopts it.
std::optional<FakePull> FakeGiteaRest::pull(const std::string& owner, const std::string& repo, std::int64_t number) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->repos.find(repo_key(owner, repo));
  if (it == state_->repos.end()) return std::nullopt;
  auto p = it->second.pulls.find(number);
  if (p == it->second.pulls.end()) return std::nullopt;
  return p->second.data;
}

// The pull must exist, since pulls.at throws std::out_of_range otherwise. The given id is replaced
// by the next shared review id, and the pull's update tick moves on.
void FakeGiteaRest::add_review(const std::string& owner, const std::string& repo, std::int64_t number, FakeReview review) {
  std::lock_guard lock(state_->mutex);
  auto& pull = state_->ensure_repo(owner, repo).pulls.at(number);
  review.id = state_->next_review++;
  pull.reviews.push_back(std::move(review));
  pull.updated = ++state_->tick;
}

std::vector<FakeReview> FakeGiteaRest::reviews(const std::string& owner, const std::string& repo, std::int64_t number) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->repos.find(repo_key(owner, repo));
  if (it == state_->repos.end()) return {};
  auto p = it->second.pulls.find(number);
  return p == it->second.pulls.end() ? std::vector<FakeReview>{} : p->second.reviews;
}

// An id of 0 takes the next counter value; any id raises the counter past it, so adding id 7 while
// the counter is 3 makes the next dispatched run 8.
std::int64_t FakeGiteaRest::add_run(const std::string& owner, const std::string& repo, FakeRun run) {
  std::lock_guard lock(state_->mutex);
  if (run.id == 0) run.id = state_->next_run;
  state_->next_run = std::max(state_->next_run, run.id + 1);
  state_->ensure_repo(owner, repo).runs.push_back(run);
  return run.id;
}

// Changes every run with that id; when none matches nothing happens. An empty conclusion makes
// run_json omit conclusion and completed_at.
void FakeGiteaRest::update_run(const std::string& owner, const std::string& repo, std::int64_t id,
                               const std::string& status, const std::string& conclusion) {
  std::lock_guard lock(state_->mutex);
  for (auto& run : state_->ensure_repo(owner, repo).runs) {
    if (run.id == id) {
      run.status = status;
      run.conclusion = conclusion;
    }
  }
}

// Returns a copy, so callers may keep it while requests go on.
std::vector<FakeRun> FakeGiteaRest::runs(const std::string& owner, const std::string& repo) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->repos.find(repo_key(owner, repo));
  return it == state_->repos.end() ? std::vector<FakeRun>{} : it->second.runs;
}

// Jobs reach runs only through their run_id; nothing checks that the run exists.
void FakeGiteaRest::add_job(const std::string& owner, const std::string& repo, FakeJob job) {
  std::lock_guard lock(state_->mutex);
  state_->ensure_repo(owner, repo).jobs.push_back(std::move(job));
}

// The file then counts for any ref in workflow_exists.
void FakeGiteaRest::add_workflow(const std::string& owner, const std::string& repo, const std::string& file) {
  std::lock_guard lock(state_->mutex);
  state_->ensure_repo(owner, repo).workflows.insert(file);
}

// A copy of every accepted dispatch, in arrival order.
std::vector<FakeDispatch> FakeGiteaRest::dispatches() const {
  std::lock_guard lock(state_->mutex);
  return state_->dispatched;
}

// Off makes every later dispatch answer 204, whatever the client asks.
void FakeGiteaRest::answer_run_details(bool on) {
  std::lock_guard lock(state_->mutex);
  state_->run_details = on;
}

}  // namespace quenvar::testing
