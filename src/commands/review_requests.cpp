// Pull requests that other people asked the user to review, in any
// repository of the server: the list behind the page's counter, the keys of
// the requests already announced, and one notification when new ones arrive.
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/json_text.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"
#include "gitea/reviews.hpp"

namespace quenvar::commands {

std::string review_request_key(const ReviewRequest& request) {
  return fmt::format("{}/{}#{}", request.owner, request.repo, request.number);
}

std::set<std::string> review_request_keys(std::span<const ReviewRequest> requests) {
  std::set<std::string> keys;
  for (const auto& request : requests) keys.insert(review_request_key(request));
  return keys;
}

std::vector<ReviewRequest> new_review_requests(std::span<const ReviewRequest> requests,
                                               const std::set<std::string>& seen) {
  std::vector<ReviewRequest> fresh;
  for (const auto& request : requests) {
    if (!seen.contains(review_request_key(request))) fresh.push_back(request);
  }
  return fresh;
}

void emit_reviews_changed(const App& app, std::size_t count) {
  app.host().emit(kReviewsChanged, std::to_string(count));
}

void watch_review_requests(const App& app, const gitea::GiteaClient& client, bool announce) {
  auto found = gitea::gitea_search_pulls(client, gitea::kReviewRequested);
  if (!found) return;
  // The set becomes the keys just read: a request that leaves the list and
  // comes back later is news again.
  const auto fresh = app.state().seen_requests.with([&](std::set<std::string>& seen) {
    auto unseen = new_review_requests(*found, seen);
    seen = review_request_keys(*found);
    return unseen;
  });
  const std::size_t count = found->size();
  app.state().pending_requests.set(std::move(*found));
  emit_reviews_changed(app, count);
  if (!announce || fresh.empty()) return;
  const std::string body = fresh.size() == 1
                               ? fmt::format(fmt::runtime(kOneNewRequest), fresh.front().title, fresh.front().repo)
                               : fmt::format(fmt::runtime(kSeveralNewRequests), fresh.size());
  notify(app, std::string(kNewRequestsTitle), body);
}

CommandResult list_review_requests(const App& app) {
  const auto client = gitea_for_session(app);
  if (!client) return std::unexpected(client.error());
  auto pending = gitea::gitea_search_pulls(*client, gitea::kReviewRequested);
  if (!pending) return std::unexpected(std::move(pending.error()));
  const auto mine = gitea::gitea_search_pulls(*client, gitea::kCreated).value_or(std::vector<ReviewRequest>{});

  app.state().pending_requests.set(*pending);
  // What the user sees in this view is not announced later.
  app.state().seen_requests.set(review_request_keys(*pending));
  emit_reviews_changed(app, pending->size());

  nlohmann::ordered_json reply = nlohmann::ordered_json::object();
  reply["pending"] = gitea::write_review_request_json(*pending);
  reply["mine"] = gitea::write_review_request_json(mine);
  return json_text(reply);
}

}  // namespace quenvar::commands
