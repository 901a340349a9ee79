/*
 * Reads the cross-repository pull request search into ReviewRequest values, writes them out as the
 * JSON the page reads, and totals the review verdicts of one pull request. gitea_search_pulls
 * feeds each element of the answer to parse_review_request. review_request_json and
 * write_review_request_json only reshape finished values. count_review_verdicts works on
 * ReviewEntry lists from pulls.hpp and does not depend on the search.
 */
#include "gitea/reviews.hpp"

#include <map>

#include <fmt/format.h>

#include "platform/ascii.hpp"

namespace quenvar::gitea {

ReviewRequest parse_review_request(const Json& value) {
  ReviewRequest request;
  if (const Json* repository = json_member(value, "repository")) {
    const std::string full_name = json_str_field(*repository, "full_name");
    // The slash position is found once and reused by both fallbacks. With no "/" neither fallback
    // applies. Example: owner and name both absent with full_name "org/shop" give owner "org" and
    // repo "shop".
    const std::size_t slash = full_name.find('/');
    const Json* owner = json_member(*repository, "owner");
    if (owner != nullptr && owner->is_string()) {
      request.owner = owner->get<std::string>();
    } else if (owner != nullptr && owner->is_object()) {
      request.owner = json_str_field(*owner, "login");
    }
    // An owner object without "login", or an empty owner text, also falls back to full_name.
    if (request.owner.empty() && slash != std::string::npos) request.owner = full_name.substr(0, slash);
    request.repo = json_str_field(*repository, "name");
    if (request.repo.empty() && slash != std::string::npos) request.repo = full_name.substr(slash + 1);
  }
  request.number = json_int_field(value, "number");
  request.title = json_str_field(value, "title");
  request.author = json_user(json_member(value, "user"));
  request.updated = json_str_field(value, "updated_at");
  return request;
}

std::expected<std::vector<ReviewRequest>, std::string> gitea_search_pulls(const GiteaClient& client,
                                                                          std::string_view filter) {
  // The filter becomes a parameter name with the value true, after encode_query_value. The path
  // skips repo_api_path because the search is not tied to one repository.
  auto answer = gitea_get_json(
      client, fmt::format("/repos/issues/search?type=pulls&state=open&{}=true&limit=50", encode_query_value(filter)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<ReviewRequest> requests;
  if (answer->is_array()) {
    for (const Json& element : *answer) requests.push_back(parse_review_request(element));
  }
  return requests;
}

nlohmann::ordered_json review_request_json(const ReviewRequest& request) {
  nlohmann::ordered_json author = nlohmann::ordered_json::object();
  author["login"] = request.author.login;
  author["fullName"] = request.author.fullName;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["owner"] = request.owner;
  out["repo"] = request.repo;
  out["number"] = request.number;
  out["title"] = request.title;
  out["author"] = std::move(author);
  out["updated"] = request.updated;
  return out;
}

nlohmann::ordered_json write_review_request_json(std::span<const ReviewRequest> requests) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const ReviewRequest& request : requests) out.push_back(review_request_json(request));
  return out;
}

ReviewVerdicts count_review_verdicts(std::span<const ReviewEntry> reviews, std::string_view author_login) {
  const std::string author = platform::ascii_lower(author_login);
  // Assigning overwrites, so a later review by the same login, in any letter case, replaces an
  // earlier one.
  std::map<std::string, const ReviewEntry*> latest;  // by lower-case login
  for (const auto& review : reviews) {
    if (review.dismissed) continue;
    // Comments and other states are skipped before they can overwrite, so a reviewer who approves
    // and then only comments still counts as approving.
    if (review.state != kApproved && review.state != kRequestChanges) continue;
    const std::string login = platform::ascii_lower(review.user.login);
    // The author is compared in lower case too, so "Dev" reviewing a request opened by "dev" is
    // left out.
    if (login == author) continue;
    latest[login] = &review;
  }
  ReviewVerdicts verdicts;
  // A stale approval still wins as the latest entry but adds nothing. Example: bob APPROVED, then
  // Bob REQUEST_CHANGES, eve APPROVED stale, and the author's own APPROVED give approvals 0 and
  // changes_requested true.
  for (const auto& [login, review] : latest) {
    if (review->state == kApproved && !review->stale) ++verdicts.approvals;
    if (review->state == kRequestChanges) verdicts.changes_requested = true;
  }
  return verdicts;
}

}  // namespace quenvar::gitea
