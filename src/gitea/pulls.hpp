#pragma once
// What Gitea keeps about pull requests (the "revisiones" of the program): find
// the pull request of a work branch, read one, read the protection of a branch,
// read the submitted reviews and post a verdict. Unexpected shapes inside a
// successful answer never fail: they give defaults, empty lists or nothing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gitea/client.hpp"

namespace quenvar::gitea {

struct PullRequest {
  std::int64_t number = 0;
  std::string title;
  std::string body;
  User author;          // "user"
  std::string head;     // "head"."ref": the work branch
  std::string headSha;  // "head"."sha": its commit
  std::string base;     // "base"."ref": the branch it goes into
  std::string state;    // "open" or "closed"
  bool merged = false;
  bool mergeable = false;
  std::string url;      // "html_url"
  std::string created;  // "created_at", as the server writes it
  std::string updated;  // "updated_at"
  std::vector<User> requested;  // "requested_reviewers"
  bool operator==(const PullRequest&) const = default;
};

struct BranchProtection {
  // Approvals needed to merge into the branch; 0 when it is not protected.
  std::uint32_t required_approvals = 0;
  // False only when the server says the signed-in user may not merge.
  bool user_can_merge = true;
  bool operator==(const BranchProtection&) const = default;
};

struct ReviewEntry {
  User user;
  std::string state;      // "APPROVED", "REQUEST_CHANGES", ... kept as they come
  std::string body;
  std::string submitted;  // "submitted_at"
  bool stale = false;
  bool dismissed = false;
  bool operator==(const ReviewEntry&) const = default;
};

// Readers of one server object; any value is accepted.
PullRequest parse_pull_request(const Json& value);
BranchProtection parse_branch_protection(const Json& value);
ReviewEntry parse_review_entry(const Json& value);

// The most recently updated pull request (any state) among the latest 50 whose
// head is `head_branch` and whose base is `base_branch` (exact comparisons).
std::expected<std::optional<PullRequest>, std::string> gitea_list_pulls(const GiteaClient& client,
                                                                        std::string_view owner, std::string_view repo,
                                                                        std::string_view head_branch,
                                                                        std::string_view base_branch);

std::expected<PullRequest, std::string> gitea_get_pull(const GiteaClient& client, std::string_view owner,
                                                       std::string_view repo, std::int64_t number);

// The protection of `branch`; a branch the server does not have fails with its 404 message.
std::expected<BranchProtection, std::string> gitea_branch_protection(const GiteaClient& client, std::string_view owner,
                                                                     std::string_view repo, std::string_view branch);

// The first 50 submitted reviews, in the server's order.
std::expected<std::vector<ReviewEntry>, std::string> gitea_list_reviews(const GiteaClient& client,
                                                                        std::string_view owner, std::string_view repo,
                                                                        std::int64_t number);

// Event values of a verdict.
inline constexpr std::string_view kApproved = "APPROVED";
inline constexpr std::string_view kRequestChanges = "REQUEST_CHANGES";

// Posts a verdict ({"event": event, "body": body}); the answer is not read.
std::expected<void, std::string> gitea_post_review(const GiteaClient& client, std::string_view owner,
                                                   std::string_view repo, std::int64_t number, std::string_view event,
                                                   std::string_view body);

// The users a repository can assign (who may be asked to review), in the
// server's order; an answer that is not a list gives none.
std::expected<std::vector<User>, std::string> gitea_list_assignees(const GiteaClient& client, std::string_view owner,
                                                                  std::string_view repo);

// Opens a pull request from `head_branch` into `base_branch`; the answer read
// as a PullRequest.
std::expected<PullRequest, std::string> gitea_create_pull(const GiteaClient& client, std::string_view owner,
                                                          std::string_view repo, std::string_view head_branch,
                                                          std::string_view base_branch, std::string_view title,
                                                          std::string_view body);

// Asks these logins, in this order, to review the pull request; the answer is not read.
std::expected<void, std::string> gitea_request_reviewers(const GiteaClient& client, std::string_view owner,
                                                         std::string_view repo, std::int64_t number,
                                                         const std::vector<std::string>& logins);

// The start of a pull request's unified diff as text: at most `max_bytes`
// bytes of it are read, so that a huge diff never sits whole in memory.
std::expected<std::string, std::string> gitea_pull_diff(const GiteaClient& client, std::string_view owner,
                                                        std::string_view repo, std::int64_t number,
                                                        std::size_t max_bytes);

}  // namespace quenvar::gitea
