/*
 * Turns the server's pull request, branch and review answers into the structs of pulls.hpp, and
 * sends the requests that read or change them. Each request function builds its path from
 * repo_api_path and hands it to gitea_get_json or gitea_send_json. A client error is passed
 * through unchanged, and only a successful answer is parsed. The three parse functions are where
 * JSON fields become struct members for this file. gitea_pull_diff alone goes around the JSON
 * helpers, because its answer is diff text read with a byte cap.
 */
#include "gitea/pulls.hpp"

#include <fmt/format.h>

#include <limits>

namespace quenvar::gitea {

// Absent or mistyped fields leave the struct defaults. A missing "head" or "base" object leaves
// head, headSha or base empty, and gitea_list_pulls then matches it only against an empty branch
// name.
PullRequest parse_pull_request(const Json& value) {
  PullRequest pull;
  pull.number = json_int_field(value, "number");
  pull.title = json_str_field(value, "title");
  pull.body = json_str_field(value, "body");
  pull.author = json_user(json_member(value, "user"));
  if (const Json* head = json_member(value, "head")) {
    pull.head = json_str_field(*head, "ref");
    pull.headSha = json_str_field(*head, "sha");
  }
  if (const Json* base = json_member(value, "base")) pull.base = json_str_field(*base, "ref");
  pull.state = json_str_field(value, "state");
  // A missing "merged" or "mergeable" reads as false, so a pull request whose mergeability the
  // server has not reported is treated as not mergeable.
  pull.merged = json_bool_field(value, "merged").value_or(false);
  pull.mergeable = json_bool_field(value, "mergeable").value_or(false);
  pull.url = json_str_field(value, "html_url");
  pull.created = json_str_field(value, "created_at");
  pull.updated = json_str_field(value, "updated_at");
  // Only a list is walked, and any other "requested_reviewers" value leaves requested empty. Each
  // element goes through json_user and keeps the server's order.
  if (const Json* reviewers = json_member(value, "requested_reviewers"); reviewers && reviewers->is_array()) {
    for (const Json& reviewer : *reviewers) pull.requested.push_back(json_user(reviewer));
  }
  return pull;
}

BranchProtection parse_branch_protection(const Json& value) {
  BranchProtection protection;
  // Required approvals are read only for a protected branch. An unprotected one keeps 0 whatever
  // the server puts in "required_approvals".
  if (json_bool_field(value, "protected").value_or(false)) {
    const std::int64_t approvals = json_int_field(value, "required_approvals");
    // The 64-bit count is clamped into uint32_t instead of wrapping: -3 gives 0, 2 gives 2, and
    // 5000000000 gives 4294967295.
    constexpr auto kMax = static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max());
    protection.required_approvals = approvals <= 0 ? 0 : static_cast<std::uint32_t>(std::min(approvals, kMax));
  }
  protection.user_can_merge = json_bool_field(value, "user_can_merge").value_or(true);
  return protection;
}

ReviewEntry parse_review_entry(const Json& value) {
  ReviewEntry entry;
  entry.user = json_user(json_member(value, "user"));
  entry.state = json_str_field(value, "state");
  entry.body = json_str_field(value, "body");
  entry.submitted = json_str_field(value, "submitted_at");
  entry.stale = json_bool_field(value, "stale").value_or(false);
  entry.dismissed = json_bool_field(value, "dismissed").value_or(false);
  return entry;
}

std::expected<std::optional<PullRequest>, std::string> gitea_list_pulls(const GiteaClient& client,
                                                                        std::string_view owner, std::string_view repo,
                                                                        std::string_view head_branch,
                                                                        std::string_view base_branch) {
  // Only the first page of 50, newest update first, is searched, so a matching pull request
  // further back is not found. A successful answer that is not a list gives no match rather than
  // an error.
  auto answer = gitea_get_json(client, repo_api_path(owner, repo) + "/pulls?state=all&sort=recentupdate&limit=50");
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->is_array()) return std::optional<PullRequest>{};
  // The first match in the server's order is returned. With sort=recentupdate and state=all, that
  // is the most recently updated one in any state.
  for (const Json& element : *answer) {
    PullRequest pull = parse_pull_request(element);
    if (pull.head == head_branch && pull.base == base_branch) return std::optional<PullRequest>(std::move(pull));
  }
  return std::optional<PullRequest>{};
}

std::expected<PullRequest, std::string> gitea_get_pull(const GiteaClient& client, std::string_view owner,
                                                       std::string_view repo, std::int64_t number) {
  // A successful answer of any shape is parsed, so a value that is not an object gives a
  // PullRequest of defaults rather than an error.
  auto answer = gitea_get_json(client, fmt::format("{}/pulls/{}", repo_api_path(owner, repo), number));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_pull_request(*answer);
}

std::expected<BranchProtection, std::string> gitea_branch_protection(const GiteaClient& client, std::string_view owner,
                                                                     std::string_view repo, std::string_view branch) {
  auto answer = gitea_get_json(client, fmt::format("{}/branches/{}", repo_api_path(owner, repo), encode_branch(branch)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_branch_protection(*answer);
}

std::expected<std::vector<ReviewEntry>, std::string> gitea_list_reviews(const GiteaClient& client,
                                                                        std::string_view owner, std::string_view repo,
                                                                        std::int64_t number) {
  // limit=50 asks for one page only. Elements that are not objects still add an entry of defaults.
  auto answer = gitea_get_json(client, fmt::format("{}/pulls/{}/reviews?limit=50", repo_api_path(owner, repo), number));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<ReviewEntry> entries;
  if (answer->is_array()) {
    for (const Json& element : *answer) entries.push_back(parse_review_entry(element));
  }
  return entries;
}

std::expected<void, std::string> gitea_post_review(const GiteaClient& client, std::string_view owner,
                                                   std::string_view repo, std::int64_t number, std::string_view event,
                                                   std::string_view body) {
  // `event` is sent unchecked; the values pulls.hpp names for it are kApproved and
  // kRequestChanges.
  const Json request = {{"event", event}, {"body", body}};
  auto answer = gitea_send_json(client, "POST", fmt::format("{}/pulls/{}/reviews", repo_api_path(owner, repo), number), request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::expected<std::vector<User>, std::string> gitea_list_assignees(const GiteaClient& client, std::string_view owner,
                                                                  std::string_view repo) {
  auto answer = gitea_get_json(client, repo_api_path(owner, repo) + "/assignees");
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<User> users;
  if (answer->is_array()) {
    for (const Json& element : *answer) users.push_back(json_user(element));
  }
  return users;
}

std::expected<PullRequest, std::string> gitea_create_pull(const GiteaClient& client, std::string_view owner,
                                                          std::string_view repo, std::string_view head_branch,
                                                          std::string_view base_branch, std::string_view title,
                                                          std::string_view body) {
  // Json keeps its members sorted: "base", "body", "head", "title".
  const Json request = {{"head", head_branch}, {"base", base_branch}, {"title", title}, {"body", body}};
  // The created pull request is read back from the answer, so its number, url and headSha come
  // from the server rather than from the arguments.
  auto answer = gitea_send_json(client, "POST", repo_api_path(owner, repo) + "/pulls", request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_pull_request(*answer);
}

std::expected<void, std::string> gitea_request_reviewers(const GiteaClient& client, std::string_view owner,
                                                         std::string_view repo, std::int64_t number,
                                                         const std::vector<std::string>& logins) {
  // The vector becomes a JSON array of strings in the caller's order, and an empty vector sends an
  // empty array.
  const Json request = {{"reviewers", logins}};
  auto answer = gitea_send_json(
      client, "POST", fmt::format("{}/pulls/{}/requested_reviewers", repo_api_path(owner, repo), number), request);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return {};
}

std::expected<std::string, std::string> gitea_pull_diff(const GiteaClient& client, std::string_view owner,
                                                        std::string_view repo, std::int64_t number,
                                                        std::size_t max_bytes) {
  // The diff is text, not JSON, so this uses the raw HTTP client with a read cap instead of
  // gitea_get_json. A failed send becomes a message through send_error_message.
  auto sent = client.http->send_reading_at_most(
      gitea_request(client, "GET", fmt::format("{}/pulls/{}.diff", repo_api_path(owner, repo), number)), max_bytes);
  if (!sent) return std::unexpected(send_error_message(sent.error()));
  // The status is checked only after the capped read. An error answer goes through
  // check_response_status like the JSON requests' answers.
  auto checked = check_response_status(std::move(*sent));
  if (!checked) return std::unexpected(std::move(checked.error()));
  return checked->text();
}

}  // namespace quenvar::gitea
