/*
 * Implements the review-request commands, combining Gitea server calls with the local folder's git
 * state. parse_pull_request_ref turns a typed reference into an owner, a repository, a number and
 * an optional registered project. merge_pull_and_clean_up is the common end point for `integrar`,
 * for an approval that completes the required count, and for a branch whose main version requires
 * no approvals. It merges on the server and then moves the local folder only when nothing there
 * can be lost. Every Gitea error becomes the command's error text, except two: a failed assignee,
 * review or own-request listing is treated as an empty list.
 */
#include "cli/cmd_reviews.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "cli/project_selection.hpp"
#include "cli/text.hpp"
#include "git/cleanup.hpp"
#include "git/runner.hpp"
#include "git/sparse.hpp"
#include "git/status.hpp"
#include "gitea/merge.hpp"
#include "platform/ascii.hpp"

namespace quenvar::cli {

namespace {

// The author as the lists show it: the full name when it is not blank, else the login.
std::string author_text(const gitea::User& user) {
  const std::string_view full_name = git::trim(user.fullName);
  // A full name made only of spaces counts as blank, so the login is shown instead.
  return std::string(full_name.empty() ? std::string_view(user.login) : full_name);
}

std::optional<std::int64_t> parse_request_number(std::string_view text) {
  std::uint64_t number = 0;
  // Parsing into an unsigned type rejects any sign. So "-3" and "+3" fail, as do "7a" (text left
  // over) and "" (empty). A value too big for 64 unsigned bits fails with an out-of-range error.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // Values that fit in 64 unsigned bits but exceed the signed maximum are also refused, so the
  // cast below cannot go negative.
  if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

// Owner and repository from a request's web address ".../{owner}/{repo}/pulls/{n}".
std::optional<std::pair<std::string, std::string>> repository_of_url(std::string_view url) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = url.find('/', start);
    pieces.push_back(url.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (pieces.size() < 4) return std::nullopt;
  return std::pair{std::string(pieces[pieces.size() - 4]), std::string(pieces[pieces.size() - 3])};
}

}  // namespace

std::expected<PullRequestRef, std::string> parse_pull_request_ref(std::span<const store::Project> projects,
                                                                  const CommandLine& command_line,
                                                                  const std::filesystem::path& current_folder) {
  if (command_line.positionals.empty()) {
    return std::unexpected(std::string("Indica la solicitud: <proyecto>#<número> (mira «quenvar revisiones»)."));
  }
  const std::string& typed = command_line.positionals.front();
  // Splitting at the last '#' means "a#b#7" reads as project "a#b" and number "7". With no '#',
  // the whole text must be the number, as in "7".
  const std::size_t hash = typed.rfind('#');
  const std::string_view number_part =
      hash == std::string::npos ? std::string_view(typed) : std::string_view(typed).substr(hash + 1);
  // The number is checked before the project, so a bad number is reported even when the project
  // part is unknown.
  const auto number = parse_request_number(number_part);
  if (!number) return std::unexpected(fmt::format("«{}» no es una solicitud válida (ejemplo: web#7).", typed));

  if (hash == std::string::npos) {
    auto project = resolve_project(projects, command_line, current_folder);
    if (!project) return std::unexpected(project.error());
    PullRequestRef ref{.project = *project, .owner = project->owner, .repo = project->repo, .number = *number};
    return ref;
  }

  const std::string project_part = typed.substr(0, hash);
  const std::string wanted = lower_text(project_part);
  // Projects are tried in list order, and within each project the id is compared before the name.
  // The first match wins.
  for (const auto& project : projects) {
    if (lower_text(project.id) == wanted || lower_text(project.name) == wanted) {
      return PullRequestRef{.project = project, .owner = project.owner, .repo = project.repo, .number = *number};
    }
  }
  const std::size_t slash = project_part.find('/');
  // The bounds require a non-empty owner and repository, so "/web" and "ana/" are refused. The
  // split is at the first '/', so "ana/web/x" gives owner "ana" and repository "web/x".
  if (slash != std::string::npos && slash > 0 && slash + 1 < project_part.size()) {
    return PullRequestRef{.project = std::nullopt,
                          .owner = project_part.substr(0, slash),
                          .repo = project_part.substr(slash + 1),
                          .number = *number};
  }
  return std::unexpected(fmt::format("No tienes «{}»: usa propietario/proyecto#número.", project_part));
}

std::expected<PullRequestRef, std::string> parse_pull_request_ref(std::span<const store::Project> projects,
                                                                  const CommandLine& command_line) {
  std::error_code ec;
  // The error-code overload does not throw. If the current folder cannot be read, an empty path is
  // passed on instead.
  const std::filesystem::path current = std::filesystem::current_path(ec);
  return parse_pull_request_ref(projects, command_line, ec ? std::filesystem::path() : current);
}

CommandResult merge_pull_and_clean_up(const ConsoleContext& context, const gitea::PullRequest& pull,
                                      const std::optional<store::Project>& project) {
  std::string owner;
  std::string repo;
  // A registered project takes precedence over the request's web address.
  if (project) {
    owner = project->owner;
    repo = project->repo;
  } else if (auto from_url = repository_of_url(pull.url)) {
    std::tie(owner, repo) = std::move(*from_url);
  } else {
    return std::unexpected(std::string("No se sabe de qué proyecto es la solicitud."));
  }

  auto answer = gitea::gitea_merge_pull(context.gitea, owner, repo, pull);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!answer->merged) {
    // The console's own wording of the two refusals (the commands it names).
    if (answer->status == 409) {
      return std::unexpected(
          std::string("Los cambios chocan con la principal. Usa «quenvar traer-novedades» y vuelve a intentarlo."));
    }
    // The trim removes the trailing space that the format leaves when the server message is empty.
    return std::unexpected(std::string(git::trim(
        fmt::format("Todavía no se puede integrar: faltan aprobaciones o comprobaciones {}",
                    platform::utf8_prefix(answer->server_message, gitea::kServerTextLimit)))));
  }
  context.io.out << gitea::kMergedMessage << '\n';
  // The flush shows the merge success before the slower local git calls run.
  context.io.out.flush();

  // Without a registered project there is no local folder to touch, so the server merge alone
  // counts as success.
  if (!project) return {};
  // Only a folder that cannot lose anything is moved: on the merged branch,
  // at the merged commit, with nothing unsaved.
  const git::ProjectStatus local = git::project_status(context.identity, project->path, false);
  // If any check fails (no head commit from the server, another branch, unsaved changes, or
  // another local commit), the command still succeeds after the server merge and leaves the folder
  // as it was.
  if (pull.headSha.empty() || local.branch != pull.head || local.changes != 0 ||
      git::head_commit(context.identity, project->path) != pull.headSha) {
    return {};
  }
  auto cleaned = git::cleanup_after_review_merge(context.identity, project->path, pull.head, pull.base);
  // A cleanup failure is returned as the command's error, even though the request is already
  // merged on the server.
  if (!cleaned) return std::unexpected(std::move(cleaned.error()));
  context.io.out << fmt::format("Has vuelto a la versión principal y «{}» se ha borrado.\n", terminal_line(pull.head));
  return {};
}

CommandResult integrate_pull_request(const ConsoleContext& context, const CommandLine& command_line) {
  if (!command_line.positionals.empty()) {
    const auto ref = parse_pull_request_ref(context.config.projects, command_line);
    if (!ref) return std::unexpected(ref.error());
    auto pull = gitea::gitea_get_pull(context.gitea, ref->owner, ref->repo, ref->number);
    if (!pull) return std::unexpected(std::move(pull.error()));
    return merge_pull_and_clean_up(context, *pull, ref->project);
  }

  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  const git::ProjectStatus status = git::project_status(context.identity, project->path, false);
  // On the main version there is no work branch from which to find the request, so a reference is
  // required.
  if (status.on_default) {
    return std::unexpected(std::string("Estás en la principal: indica qué solicitud integrar (<proyecto>#<n>)."));
  }
  auto pull = gitea::gitea_list_pulls(context.gitea, project->owner, project->repo, status.branch,
                                      status.default_branch);
  if (!pull) return std::unexpected(std::move(pull.error()));
  // The outer result carries server errors, and the inner optional is empty when no request
  // exists. A request that exists but is not "open" is refused in the same way.
  if (!*pull || (*pull)->state != "open") {
    return std::unexpected(std::string("No hay ninguna solicitud abierta para esta versión de trabajo."));
  }
  return merge_pull_and_clean_up(context, **pull, *project);
}

CommandResult give_review_verdict(const ConsoleContext& context, const CommandLine& command_line, bool approve) {
  const auto ref = parse_pull_request_ref(context.config.projects, command_line);
  if (!ref) return std::unexpected(ref.error());
  // `--mensaje` or `-m`, trimmed. A blank comment is allowed for an approval but not for a request
  // for changes.
  const std::string comment(git::trim(option_value(command_line, {"mensaje", "m"}).value_or("")));
  std::ostream& out = context.io.out;

  if (!approve) {
    // The missing comment is checked before any server call, so nothing is posted in that case.
    if (comment.empty()) return std::unexpected(std::string("Explica qué cambios hacen falta con -m \"…\"."));
    auto posted =
        gitea::gitea_post_review(context.gitea, ref->owner, ref->repo, ref->number, gitea::kRequestChanges, comment);
    if (!posted) return std::unexpected(std::move(posted.error()));
    out << "Se han pedido cambios al autor.\n";
    return {};
  }

  // The approval is posted before the request and the protection rules are read. If those later
  // calls fail, the approval stays on the server.
  auto posted = gitea::gitea_post_review(context.gitea, ref->owner, ref->repo, ref->number, gitea::kApproved, comment);
  if (!posted) return std::unexpected(std::move(posted.error()));
  auto pull = gitea::gitea_get_pull(context.gitea, ref->owner, ref->repo, ref->number);
  if (!pull) return std::unexpected(std::move(pull.error()));
  auto protection = gitea::gitea_branch_protection(context.gitea, ref->owner, ref->repo, pull->base);
  if (!protection) return std::unexpected(std::move(protection.error()));
  const auto reviews = gitea::gitea_list_reviews(context.gitea, ref->owner, ref->repo, ref->number)
                           .value_or(std::vector<gitea::ReviewEntry>{});
  const gitea::ReviewVerdicts verdicts = gitea::count_review_verdicts(reviews, pull->author.login);

  // All three conditions must hold to merge. For example, with 2 required, 2 approvals, no
  // requested changes and merge rights, the request merges; with only 1 approval, the "Falta"
  // message is printed and the command succeeds.
  if (verdicts.approvals >= protection->required_approvals && !verdicts.changes_requested &&
      protection->user_can_merge) {
    out << "Aprobada. Ya tiene todas las aprobaciones: se integra.\n";
    out.flush();
    std::optional<store::Project> project;
    // The registered project is passed on only when its owner and repository match the reference,
    // ignoring ASCII case. Otherwise the merge runs without local cleanup, and owner and
    // repository come from the web address.
    if (ref->project && platform::ascii_iequals(ref->project->owner, ref->owner) &&
        platform::ascii_iequals(ref->project->repo, ref->repo)) {
      project = ref->project;
    }
    return merge_pull_and_clean_up(context, *pull, project);
  }
  out << "Aprobada. Falta la aprobación de otros revisores para integrarla.\n";
  return {};
}

CommandResult print_review_lists(const ConsoleContext& context) {
  // Only the list of requests awaiting the user is required. A failure there aborts the command,
  // while a failure fetching the user's own requests just shows an empty list.
  auto pending = gitea::gitea_search_pulls(context.gitea, gitea::kReviewRequested);
  if (!pending) return std::unexpected(std::move(pending.error()));
  const std::vector<gitea::ReviewRequest> own =
      gitea::gitea_search_pulls(context.gitea, gitea::kCreated).value_or(std::vector<gitea::ReviewRequest>{});

  std::ostream& out = context.io.out;
  out << fmt::format("Pendientes de tu aprobación ({}):\n", pending->size());
  for (const auto& request : *pending) {
    // The number is left-aligned to width 5, so titles line up for numbers of up to five digits.
    out << fmt::format("  {}/{}#{:<5} {}  — de {}\n", terminal_line(request.owner), terminal_line(request.repo),
                       request.number, terminal_line(request.title), terminal_line(author_text(request.author)));
  }
  out << fmt::format("\nTus solicitudes abiertas ({}):\n", own.size());
  for (const auto& request : own) {
    out << fmt::format("  {}/{}#{:<5} {}\n", terminal_line(request.owner), terminal_line(request.repo),
                       request.number, terminal_line(request.title));
  }
  out << "\n  quenvar aprobar <proyecto>#<n>            Aprobar (e integrar si ya está todo)\n"
         "  quenvar pedir-cambios <proyecto>#<n> -m \"…\"  Pedir cambios con un comentario\n"
         "  quenvar integrar [<proyecto>#<n>]         Integrar una solicitud aprobada\n";
  return {};
}

CommandResult request_review(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  const git::ProjectStatus status = git::project_status(context.identity, project->path, true);
  if (status.on_default) {
    return std::unexpected(
        std::string("La revisión se pide desde una versión de trabajo (quenvar crear <nombre>)."));
  }
  // Only the Verde light lets a request be opened. Any other light asks the user to upload or
  // download first.
  if (status.light != git::Light::Verde) {
    return std::unexpected(
        std::string("Primero sube tus cambios (quenvar subir) o descarga las novedades (quenvar descargar)."));
  }
  // A work branch with no commits ahead of the main version has nothing to review.
  if (status.base_ahead == 0) {
    return std::unexpected(fmt::format(
        "«{}» aún no tiene cambios respecto a la principal: no hay nada que revisar.", status.branch));
  }
  return open_review_request(context, *project, status.branch, status.default_branch, command_line);
}

CommandResult open_review_request(const ConsoleContext& context, const store::Project& project,
                                  const std::string& work_branch, const std::string& main_branch,
                                  const CommandLine& command_line) {
  auto protection = gitea::gitea_branch_protection(context.gitea, project.owner, project.repo, main_branch);
  if (!protection) return std::unexpected(std::move(protection.error()));
  // The main branch's required approval count decides both the reviewer check and whether to merge
  // at once.
  const std::uint32_t required = protection->required_approvals;

  std::vector<std::string> reviewers;
  // `--revisor` may be given several times. Blank entries are dropped, and the remaining names are
  // not checked against the assignee list.
  if (const auto named = command_line.options.find("revisor"); named != command_line.options.end()) {
    for (const auto& reviewer : named->second) {
      if (!git::trim(reviewer).empty()) reviewers.push_back(reviewer);
    }
  }
  // For example, 2 required approvals with one reviewer named fails here. The error lists possible
  // reviewers, leaving out the user's own login; if the assignee listing fails, that list is
  // empty. When 0 approvals are required, this check never fails.
  if (reviewers.size() < required) {
    std::vector<std::string> candidates;
    const auto assignees = gitea::gitea_list_assignees(context.gitea, project.owner, project.repo);
    if (assignees) {
      for (const gitea::User& user : *assignees) {
        if (!user.login.empty() && user.login != context.login) candidates.push_back(terminal_line(user.login));
      }
    }
    return std::unexpected(fmt::format(
        "Este proyecto exige {} aprobación(es): indica revisores con --revisor <usuario>.\nPueden revisar: {}", required,
        join_texts(candidates, ", ")));
  }

  std::string title = option_value(command_line, {"titulo"}).value_or("");
  if (git::trim(title).empty()) {
    title = work_branch;
    // The branch "mi-rama_nueva" becomes the title "mi rama nueva".
    std::replace(title.begin(), title.end(), '-', ' ');
    std::replace(title.begin(), title.end(), '_', ' ');
  }
  const std::string description = option_value(command_line, {"descripcion"}).value_or("");

  auto found = gitea::gitea_list_pulls(context.gitea, project.owner, project.repo, work_branch, main_branch);
  if (!found) return std::unexpected(std::move(found.error()));
  gitea::PullRequest pull;
  // An open request for the same branch pair is reused. A request that was found but is not open
  // leads to a new one being created.
  if (*found && (*found)->state == "open") {
    pull = std::move(**found);
  } else {
    auto created = gitea::gitea_create_pull(context.gitea, project.owner, project.repo, work_branch, main_branch,
                                            title, description);
    if (!created) return std::unexpected(std::move(created.error()));
    pull = std::move(*created);
  }

  std::ostream& out = context.io.out;
  // When no approval is required, the request merges at once and any named reviewers are never
  // asked.
  if (required == 0) {
    out << "Este proyecto no exige revisión: se integra directamente.\n";
    out.flush();
    return merge_pull_and_clean_up(context, pull, project);
  }

  // The reviewer names are sent exactly as typed. Only the printed copy passes through
  // terminal_line.
  auto asked = gitea::gitea_request_reviewers(context.gitea, project.owner, project.repo, pull.number, reviewers);
  if (!asked) return std::unexpected(std::move(asked.error()));
  std::vector<std::string> shown;
  for (const auto& reviewer : reviewers) shown.push_back(terminal_line(reviewer));
  out << fmt::format("Solicitud de revisión enviada a {}. Número: {}#{}\n", join_texts(shown, ", "),
                     terminal_line(project.id), pull.number);
  return {};
}

// These handlers only forward to the functions above. `revisiones` ignores the command line.
CommandResult command_revisiones(const ConsoleContext& context, const CommandLine&) {
  return print_review_lists(context);
}

CommandResult command_solicitar_revision(const ConsoleContext& context, const CommandLine& command_line) {
  return request_review(context, command_line);
}

CommandResult command_aprobar(const ConsoleContext& context, const CommandLine& command_line) {
  return give_review_verdict(context, command_line, true);
}

CommandResult command_pedir_cambios(const ConsoleContext& context, const CommandLine& command_line) {
  return give_review_verdict(context, command_line, false);
}

CommandResult command_integrar(const ConsoleContext& context, const CommandLine& command_line) {
  return integrate_pull_request(context, command_line);
}

}  // namespace quenvar::cli
