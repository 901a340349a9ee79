#pragma once
// The page's commands on reviews and actions, and the review state the full
// refresh keeps current.
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/app.hpp"
#include "commands/result.hpp"
#include "git/outcome.hpp"
#include "gitea/client.hpp"
#include "gitea/pulls.hpp"
#include "store/config.hpp"

namespace quenvar::commands {

// Notifications about the review of a project's work branch.
inline constexpr std::string_view kReviewMergedNotice = "«{}» se ha integrado en la versión principal.";
inline constexpr std::string_view kChangesRequestedNotice = "Te han pedido cambios en «{}».";
inline constexpr std::string_view kReadyToMergeNotice = "«{}» está aprobada y lista para integrar.";

// Review state of a project's work branch (kept in the review cache).
void refresh_project_review_state(const App& app, const gitea::GiteaClient& client, const store::Project& project,
                                  bool notify);
bool review_is_ready(const ReviewSummary& review);
// The local clean-up after a merged review; true when it went through.
bool finish_review_merge(const App& app, const store::Project& project, const std::string& work_branch,
                         const std::string& default_branch, const std::string& head_commit_id);
// Merges the pull request on the server and follows up locally.
git::OutcomeResult merge_pull(const App& app, const gitea::GiteaClient& client, const store::Project& project,
                              const gitea::PullRequest& pull);

// Review requests awaiting the user.
inline constexpr std::string_view kReviewsChanged = "reviews-changed";
inline constexpr std::string_view kNewRequestsTitle = "Tienes una solicitud de revisión pendiente de aprobar";
inline constexpr std::string_view kOneNewRequest = "«{}» en {}";
inline constexpr std::string_view kSeveralNewRequests = "Tienes {} solicitudes esperando tu aprobación.";
void watch_review_requests(const App& app, const gitea::GiteaClient& client, bool notify);
CommandResult list_review_requests(const App& app);
// `reviews-changed` with the number of requests awaiting the user.
void emit_reviews_changed(const App& app, std::size_t count);
// "{owner}/{repo}#{number}": how a request is told apart from the others.
std::string review_request_key(const ReviewRequest& request);
std::set<std::string> review_request_keys(std::span<const ReviewRequest> requests);
// The requests whose key is not in `seen`, in list order.
std::vector<ReviewRequest> new_review_requests(std::span<const ReviewRequest> requests,
                                               const std::set<std::string>& seen);

// Review detail and verdicts.
inline constexpr std::size_t kDiffLimit = 3'145'728;
inline constexpr std::string_view kExplainChanges = "Explica qué cambios hacen falta.";
inline constexpr std::string_view kChangesAsked = "Se han pedido cambios al autor.";
inline constexpr std::string_view kApprovedAndMerged = "Aprobada e integrada en la versión principal.";
inline constexpr std::string_view kApprovedWaiting = "Aprobada. Falta la aprobación de otros revisores para integrarla.";
struct CutText {
  std::string text;
  bool truncated = false;
};
// The text when it has at most `limit` bytes; otherwise what comes before the
// last character that starts at or below `limit`.
CutText cut_diff(std::string text, std::size_t limit = kDiffLimit);
CommandResult review_detail(const App& app, std::string owner, std::string repo, std::int64_t number);
CommandResult submit_review(const App& app, std::string owner, std::string repo, std::int64_t number, bool approve,
                            std::string comment);

// Requesting and merging reviews.
inline constexpr std::string_view kRequestFromWorkVersion =
    "Las solicitudes de revisión se hacen desde una versión de trabajo.";
inline constexpr std::string_view kSaveBeforeRequest = "Guarda y sube tus cambios antes de solicitar la revisión.";
inline constexpr std::string_view kNoChangesToReview = "Esta versión de trabajo no tiene cambios respecto a la principal.";
inline constexpr std::string_view kChooseOneReviewer = "Elige al menos un revisor.";
inline constexpr std::string_view kChooseReviewers = "Elige al menos {} revisores.";
inline constexpr std::string_view kReviewRequestSent = "Solicitud de revisión enviada. Te avisaremos cuando la aprueben.";
inline constexpr std::string_view kNoOpenRequest = "No hay ninguna solicitud abierta para esta versión de trabajo.";
// The stored project of a server repository (ids compared lower-cased), or a
// record made from the two names when there is none.
store::Project find_project_by_repo(const App& app, std::string_view owner, std::string_view repo);
CommandResult review_options(const App& app, std::string id);
CommandResult request_review(const App& app, std::string id, std::string title, std::string description,
                             std::vector<std::string> reviewers);
CommandResult merge_review(const App& app, std::string id);
CommandResult merge_request(const App& app, std::string owner, std::string repo, std::int64_t number);

// Actions.
CommandResult list_actions(const App& app, std::string id);
CommandResult list_runs(const App& app, std::string id);
CommandResult run_jobs(const App& app, std::string id, std::int64_t run);
CommandResult job_log(const App& app, std::string id, std::int64_t job);
CommandResult run_action(const App& app, std::string id, std::string file, std::string name, std::string version,
                         std::map<std::string, std::string> inputs);

}  // namespace quenvar::commands
