#pragma once
// What the windowed program keeps of reviews: the review state of a project's
// work branch, shown on its card, and the review requests that await the user.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gitea/client.hpp"
#include "gitea/reviews.hpp"

namespace quenvar::commands {

using gitea::ReviewRequest;

// The review of the work branch a project is on.
struct ReviewSummary {
  std::int64_t number = 0;
  std::string title;
  std::string state;  // "merged", "open" or "closed"
  std::string headSha;
  std::uint32_t approvals = 0;
  std::uint32_t required = 0;
  bool changesRequested = false;
  bool mergeable = false;
  bool canMerge = false;
  std::vector<gitea::User> reviewers;
  bool operator==(const ReviewSummary&) const = default;
};

// {"login": …, "fullName": …}
nlohmann::ordered_json write_reviewer_json(const gitea::User& user);
// {"number","title","state","headSha","approvals","required",
//  "changesRequested","mergeable","canMerge","reviewers"}, in this order.
nlohmann::ordered_json review_summary_json(const ReviewSummary& review);

}  // namespace quenvar::commands
