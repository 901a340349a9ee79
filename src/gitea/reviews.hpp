#pragma once
// Review requests across every repository the signed-in user can see: the
// open pull requests waiting for the user's verdict and the ones the user
// opened, as both programs list them, and how the verdicts given on one
// request add up.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gitea/client.hpp"
#include "gitea/pulls.hpp"

namespace quenvar::gitea {

// One open pull request of a search across every repository.
struct ReviewRequest {
  std::string owner;
  std::string repo;
  std::int64_t number = 0;
  std::string title;
  User author;
  std::string updated;  // "updated_at", as the server writes it
  bool operator==(const ReviewRequest&) const = default;
};

// Search filters: requests that wait for the signed-in user's review, and
// requests the signed-in user opened.
inline constexpr std::string_view kReviewRequested = "review_requested";
inline constexpr std::string_view kCreated = "created";

// Reads one element of the search answer; any value is accepted. The
// repository's owner is its "owner" text, or the "login" of an "owner" object,
// or what "full_name" has before its first "/"; its name is "name", or what
// "full_name" has after that "/".
ReviewRequest parse_review_request(const Json& value);

// The open pull requests of every repository matching `filter`
// (GET /repos/issues/search?type=pulls&state=open&{filter}=true&limit=50), in
// the server's order. An answer that is not a list gives none.
std::expected<std::vector<ReviewRequest>, std::string> gitea_search_pulls(const GiteaClient& client,
                                                                          std::string_view filter);

// One request as the page reads it: {"owner", "repo", "number", "title",
// "author": {"login", "fullName"}, "updated"}, in this order.
nlohmann::ordered_json review_request_json(const ReviewRequest& request);
// A list of them as a JSON array, in the list's order.
nlohmann::ordered_json write_review_request_json(std::span<const ReviewRequest> requests);

// The verdicts that count on a request.
struct ReviewVerdicts {
  std::uint32_t approvals = 0;     // latest verdicts that approve and are not stale
  bool changes_requested = false;  // a latest verdict asks for changes
  bool operator==(const ReviewVerdicts&) const = default;
};

// Per reviewer (logins compared without regard to ASCII case), the last
// APPROVED or REQUEST_CHANGES review in the list's order counts; the author's
// own reviews and dismissed ones are left out.
ReviewVerdicts count_review_verdicts(std::span<const ReviewEntry> reviews, std::string_view author_login);

}  // namespace quenvar::gitea
