#pragma once
// Asking the server to merge a pull request into the main version, with a merge
// style the repository allows, deleting the work branch on the server after it.
// This is the server half of merging; the command that merges adds the local
// clean-up, the review-state refresh and the project list for the page when
// `merged` is true.

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "git/outcome.hpp"
#include "gitea/client.hpp"
#include "gitea/pulls.hpp"

namespace quenvar::gitea {

// Styles in the order they are tried when the default cannot be used, each
// with the repository member that allows it.
struct MergeStyle {
  std::string_view name;
  std::string_view allowed_by;
};
inline constexpr std::array<MergeStyle, 5> kMergeStyles{{
    {"merge", "allow_merge_commits"},
    {"squash", "allow_squash_merge"},
    {"rebase", "allow_rebase"},
    {"rebase-merge", "allow_rebase_explicit"},
    {"fast-forward-only", "allow_fast_forward_only_merge"},
}};

inline constexpr std::string_view kMergedMessage = "Cambios integrados en la versión principal.";
inline constexpr std::string_view kNotYetMergeable = "Todavía no se puede integrar: faltan aprobaciones o comprobaciones{}.";
inline constexpr std::string_view kMergeConflict =
    "Los cambios chocan con la versión principal. Usa «Traer novedades» y vuelve a intentarlo.";

// False for any text that is not one of the five styles; otherwise true unless
// the style's member holds the boolean false.
bool merge_style_allowed(const Json& repository, std::string_view style);

// The repository's "default_merge_style" when allowed, else the first allowed
// style of kMergeStyles, else "merge".
std::string choose_merge_style(const Json& repository);

// What the server said about a merge it could answer. An unsuccessful answer
// is a refusal the user can act on (approvals or checks missing, or a
// conflict), never with conflicting files.
struct MergeAnswer {
  bool merged = false;
  std::string message;  // kMergedMessage, or the refusal
  std::string style;    // the style that was asked for
  int status = 0;       // the HTTP status of the merge answer (2xx, 405 or 409)
  // The "message" member of a refusal's JSON body, whole and as the server
  // wrote it; empty when merged or when there is none. Callers that show it
  // cut it to kServerTextLimit characters.
  std::string server_message;
  bool operator==(const MergeAnswer&) const = default;
};

// The answer as the outcome the page shows (never with conflicting files).
git::Outcome merge_outcome(const MergeAnswer& answer);

// Reads the repository, chooses the style and sends the merge of `pull`. The
// request carries the pull request's head commit (when known), so that a
// commit pushed after the pull request was read, and so never reviewed, is not
// merged with it: the server then refuses with 409, which reads as the
// conflict sentence. Failures are the client's messages.
std::expected<MergeAnswer, std::string> gitea_merge_pull(const GiteaClient& client, std::string_view owner,
                                                         std::string_view repo, const PullRequest& pull);

}  // namespace quenvar::gitea
