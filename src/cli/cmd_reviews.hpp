#pragma once
// Review requests (Gitea pull requests from a work branch into the main
// version) from the console: `revisiones` lists what awaits the user and the
// user's own open requests, `solicitar-revision` asks for a review of the
// current work branch, `integrar` merges a request, `aprobar` and
// `pedir-cambios` give a verdict.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"
#include "gitea/client.hpp"
#include "gitea/pulls.hpp"
#include "gitea/reviews.hpp"
#include "store/config.hpp"

namespace quenvar::cli {

// A request named on the command line: <proyecto>#<n>, <propietario>/<repositorio>#<n>, or <n>.
struct PullRequestRef {
  std::optional<store::Project> project;  // none for a repository that is not registered
  std::string owner;
  std::string repo;
  std::int64_t number = 0;
  bool operator==(const PullRequestRef&) const = default;
};

// The first positional argument as a request. Split at the last "#": the
// number must be a whole number (up to the largest the server keeps); without
// a project part the project is chosen by resolve_project (with
// `current_folder`); a project part is compared in lower case with each
// project's id, then its name; otherwise "owner/repo" (both parts non-empty)
// names a repository that is not registered.
std::expected<PullRequestRef, std::string> parse_pull_request_ref(std::span<const store::Project> projects,
                                                                  const CommandLine& command_line,
                                                                  const std::filesystem::path& current_folder);
// The same with the process's current folder.
std::expected<PullRequestRef, std::string> parse_pull_request_ref(std::span<const store::Project> projects,
                                                                  const CommandLine& command_line);

// Merges `pull` on the server with a style the repository allows (the work
// branch is deleted there) and, for a registered project whose folder stands
// on the merged work branch, exactly at the merged commit and without unsaved
// changes, brings the folder back to the main version and deletes the local
// branch. Without a project, owner and repository come from the request's
// web address.
CommandResult merge_pull_and_clean_up(const ConsoleContext& context, const gitea::PullRequest& pull,
                                      const std::optional<store::Project>& project);

// `quenvar integrar [<ref>]`: the named request, or the open request of the
// current work branch.
CommandResult integrate_pull_request(const ConsoleContext& context, const CommandLine& command_line);

// `quenvar aprobar <ref> [-m …]` (approve) and `quenvar pedir-cambios <ref> -m …`.
// An approval that completes the required ones merges the request.
CommandResult give_review_verdict(const ConsoleContext& context, const CommandLine& command_line, bool approve);

// `quenvar revisiones`: needs no project.
CommandResult print_review_lists(const ConsoleContext& context);

// `quenvar solicitar-revision`: the current work branch must be uploaded and
// ahead of the main version; then open_review_request.
CommandResult request_review(const ConsoleContext& context, const CommandLine& command_line);

// Checks that the reviewers named with --revisor can give the approvals the
// main branch requires (blank names do not count), reuses the branch's open
// request or creates one (--titulo, else the branch name with "-" and "_" as
// spaces; a blank title counts as none), and asks the reviewers; when the
// main branch requires no approval, merges at once instead.
CommandResult open_review_request(const ConsoleContext& context, const store::Project& project,
                                  const std::string& work_branch, const std::string& main_branch,
                                  const CommandLine& command_line);

// The dispatcher's handlers of the words `revisiones`, `solicitar-revision`,
// `aprobar`, `pedir-cambios` and `integrar`.
CommandResult command_revisiones(const ConsoleContext& context, const CommandLine& command_line);
CommandResult command_solicitar_revision(const ConsoleContext& context, const CommandLine& command_line);
CommandResult command_aprobar(const ConsoleContext& context, const CommandLine& command_line);
CommandResult command_pedir_cambios(const ConsoleContext& context, const CommandLine& command_line);
CommandResult command_integrar(const ConsoleContext& context, const CommandLine& command_line);

}  // namespace quenvar::cli
