// The review screen: one pull request with its verdicts, the counts that
// decide whether it can be merged and its diff, and the user's own verdict on
// it. An approval that completes what the base branch requires merges at once.
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "central/activity.hpp"
#include "commands/json_text.hpp"
#include "commands/operation_reply.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"
#include "gitea/reviews.hpp"

namespace quenvar::commands {

namespace {

using nlohmann::ordered_json;

ordered_json users_json(const std::vector<gitea::User>& users) {
  ordered_json list = ordered_json::array();
  for (const auto& user : users) list.push_back(write_reviewer_json(user));
  return list;
}

ordered_json pull_request_json(const gitea::PullRequest& pull) {
  ordered_json out = ordered_json::object();
  out["number"] = pull.number;
  out["title"] = pull.title;
  out["body"] = pull.body;
  out["author"] = write_reviewer_json(pull.author);
  out["head"] = pull.head;
  out["headSha"] = pull.headSha;
  out["base"] = pull.base;
  out["state"] = pull.state;
  out["merged"] = pull.merged;
  out["mergeable"] = pull.mergeable;
  out["url"] = pull.url;
  out["created"] = pull.created;
  out["updated"] = pull.updated;
  out["requested"] = users_json(pull.requested);
  return out;
}

ordered_json review_entry_json(const gitea::ReviewEntry& review) {
  ordered_json out = ordered_json::object();
  out["user"] = write_reviewer_json(review.user);
  out["state"] = review.state;
  out["body"] = review.body;
  out["submitted"] = review.submitted;
  out["stale"] = review.stale;
  out["dismissed"] = review.dismissed;
  return out;
}

// Reviews still being written, and requests for a review, are no verdicts.
bool shown_review(const gitea::ReviewEntry& review) {
  return review.state != "REQUEST_REVIEW" && review.state != "PENDING";
}

// The verdict and what follows it; the caller records the event.
git::OutcomeResult give_verdict(const App& app, const std::string& owner, const std::string& repo,
                                std::int64_t number, bool approve, const std::string& comment) {
  const auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  const std::string body = central::trim_unicode_space(comment);
  if (!approve && body.empty()) return std::unexpected(std::string(kExplainChanges));
  if (auto posted = gitea::gitea_post_review(*client, owner, repo, number,
                                             approve ? gitea::kApproved : gitea::kRequestChanges, body);
      !posted) {
    return std::unexpected(posted.error());
  }
  if (!approve) {
    watch_review_requests(app, *client, false);
    return git::ok_outcome(std::string(kChangesAsked));
  }

  const auto pull = gitea::gitea_get_pull(*client, owner, repo, number);
  if (!pull) return std::unexpected(pull.error());
  const auto protection = gitea::gitea_branch_protection(*client, owner, repo, pull->base);
  if (!protection) return std::unexpected(protection.error());
  // The list includes the approval just posted.
  const auto reviews =
      gitea::gitea_list_reviews(*client, owner, repo, number).value_or(std::vector<gitea::ReviewEntry>{});
  const gitea::ReviewVerdicts verdicts = gitea::count_review_verdicts(reviews, pull->author.login);
  watch_review_requests(app, *client, false);

  if (verdicts.approvals >= protection->required_approvals && !verdicts.changes_requested &&
      protection->user_can_merge) {
    auto merged = merge_pull(app, *client, find_project_by_repo(app, owner, repo), *pull);
    if (!merged || !merged->ok) return merged;
    return git::ok_outcome(std::string(kApprovedAndMerged));
  }
  return git::ok_outcome(std::string(kApprovedWaiting));
}

}  // namespace

CutText cut_diff(std::string text, std::size_t limit) {
  if (text.size() <= limit) return CutText{std::move(text), false};
  // Step back over continuation bytes to the start of the character that
  // straddles the limit, and drop that character whole.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return CutText{std::move(text), true};
}

CommandResult review_detail(const App& app, std::string owner, std::string repo, std::int64_t number) {
  const auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  const auto pull = gitea::gitea_get_pull(*client, owner, repo, number);
  if (!pull) return std::unexpected(pull.error());
  const auto reviews =
      gitea::gitea_list_reviews(*client, owner, repo, number).value_or(std::vector<gitea::ReviewEntry>{});
  const auto protection = gitea::gitea_branch_protection(*client, owner, repo, pull->base);
  if (!protection) return std::unexpected(protection.error());
  // A few bytes past the limit are read, so that a character straddling it
  // arrives whole and the cut can tell a longer diff from one of exactly the limit.
  auto diff = gitea::gitea_pull_diff(*client, owner, repo, number, kDiffLimit + 4);
  if (!diff) return std::unexpected(std::move(diff.error()));
  CutText cut = cut_diff(std::move(*diff));
  const gitea::ReviewVerdicts verdicts = gitea::count_review_verdicts(reviews, pull->author.login);
  const bool is_author = current_user_name(app) == pull->author.login;

  ordered_json shown = ordered_json::array();
  for (const auto& review : reviews) {
    if (shown_review(review)) shown.push_back(review_entry_json(review));
  }
  ordered_json reply = ordered_json::object();
  reply["pull"] = pull_request_json(*pull);
  reply["reviews"] = std::move(shown);
  reply["approvals"] = verdicts.approvals;
  reply["required"] = protection->required_approvals;
  reply["changesRequested"] = verdicts.changes_requested;
  reply["canMerge"] = protection->user_can_merge;
  reply["isAuthor"] = is_author;
  reply["diff"] = std::move(cut.text);
  reply["diffTruncated"] = cut.truncated;
  return json_text(reply);
}

CommandResult submit_review(const App& app, std::string owner, std::string repo, std::int64_t number, bool approve,
                            std::string comment) {
  auto event = central::new_activity_event(approve ? "revision_aprobada" : "cambios_pedidos");
  event = central::event_with_project(std::move(event), owner + "/" + repo);
  event = central::event_with_message(std::move(event), comment);
  event = central::event_with_detail(std::move(event), nlohmann::json{{"numero", number}});
  const git::OutcomeResult result = give_verdict(app, owner, repo, number, approve, comment);
  record_operation_result(app, std::move(event), result, "");
  return outcome_reply(result);
}

}  // namespace quenvar::commands
