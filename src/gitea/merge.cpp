/*
 * Merges a pull request through the API. It first reads the repository's settings to choose a
 * merge style, then posts the merge request and turns the status into a MergeAnswer. A success,
 * 405 (not yet mergeable) or 409 (conflict) is an answer, and every other failure is an error
 * message. merge_outcome then maps an answer to a git outcome by its merged flag.
 */
#include "gitea/merge.hpp"

#include <fmt/format.h>

namespace quenvar::gitea {

bool merge_style_allowed(const Json& repository, std::string_view style) {
  for (const MergeStyle& known : kMergeStyles) {
    // The style's allowed_by member in the repository JSON decides; a missing or non-boolean flag
    // counts as allowed. A name that matches no known style, the empty text included, is never
    // allowed.
    if (known.name == style) return json_bool_field(repository, known.allowed_by).value_or(true);
  }
  return false;
}

// The order is the repository's allowed default, then the first allowed style in kMergeStyles
// order. If none is allowed, the first known style is still returned, so the request always names
// one.
std::string choose_merge_style(const Json& repository) {
  const std::string preferred = json_str_field(repository, "default_merge_style");
  if (merge_style_allowed(repository, preferred)) return preferred;
  for (const MergeStyle& style : kMergeStyles) {
    if (merge_style_allowed(repository, style.name)) return std::string(style.name);
  }
  return std::string(kMergeStyles.front().name);
}

git::Outcome merge_outcome(const MergeAnswer& answer) {
  return answer.merged ? git::ok_outcome(answer.message) : git::failed_outcome(answer.message);
}

std::expected<MergeAnswer, std::string> gitea_merge_pull(const GiteaClient& client, std::string_view owner,
                                                         std::string_view repo, const PullRequest& pull) {
  const std::string repo_path = repo_api_path(owner, repo);
  auto repository = gitea_get_json(client, repo_path);
  if (!repository) return std::unexpected(std::move(repository.error()));

  MergeAnswer answer;
  answer.style = choose_merge_style(*repository);
  Json body = {{"Do", answer.style}, {"delete_branch_after_merge", true}};
  // head_commit_id is sent only when the pull's head SHA is known.
  if (!pull.headSha.empty()) body["head_commit_id"] = pull.headSha;

  const std::string merge_path = fmt::format("{}/pulls/{}/merge", repo_path, pull.number);
  auto sent = client.http->send(gitea_json_request(client, "POST", merge_path, body));
  if (!sent) return std::unexpected(send_error_message(sent.error()));

  const int status = sent->status;
  answer.status = status;
  if (status >= 200 && status <= 299) {
    answer.merged = true;
    answer.message = std::string(kMergedMessage);
    return answer;
  }
  if (status == 405 || status == 409) {
    // The body is read only for these two statuses. An unparseable body is discarded, not an
    // object, so server_message stays "".
    answer.server_message = json_str_field(Json::parse(sent->text(), nullptr, false), "message");
  }
  if (status == 405) {
    // The placeholder gets " (text)" with the server's message cut to kServerTextLimit, or nothing
    // when the server gave no message.
    answer.message = fmt::format(
        fmt::runtime(kNotYetMergeable),
        answer.server_message.empty()
            ? std::string()
            : fmt::format(" ({})", platform::utf8_prefix(answer.server_message, kServerTextLimit)));
    return answer;
  }
  if (status == 409) {
    answer.message = std::string(kMergeConflict);
    return answer;
  }
  // Not 2xx, so this is always the status's message.
  return std::unexpected(check_response_status(std::move(*sent)).error());
}

}  // namespace quenvar::gitea
