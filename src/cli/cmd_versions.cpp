/*
 * Lists a project's version tags from the server and publishes a new one. Both paths first resolve
 * the project from the command line. Listing then asks the server for the tags and prints at most
 * kVersionsShown of them. Publishing checks the local status (main version, green light), asks the
 * server for tags to build proposals, picks a version from options, positionals or flags, and has
 * git create and push the tag. command_publicar wraps the publish path and, when only proposals
 * were printed, marks the run's activity as skipped.
 */
#include "cli/cmd_versions.hpp"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "cli/activity.hpp"
#include "cli/project_selection.hpp"
#include "cli/text.hpp"
#include "git/outcome.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "git/tags.hpp"
#include "gitea/tags.hpp"

namespace quenvar::cli {

namespace {

// Cap on the lines print_published_versions writes, in the order the server list arrives.
constexpr std::size_t kVersionsShown = 20;

}  // namespace

CommandResult print_published_versions(const ConsoleContext& context, const CommandLine& command_line) {
  // A failure to choose a project becomes the command's error text unchanged, as does a failed tag
  // request just below.
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  auto tags = gitea::gitea_list_tags(context.gitea, project->owner, project->repo);
  if (!tags) return std::unexpected(std::move(tags.error()));

  std::ostream& out = context.io.out;
  // The project name comes from the stored config and each tag comes from the server, so every one
  // goes through terminal_line before printing.
  const std::string name = terminal_line(project->name);
  if (tags->empty()) {
    out << fmt::format("{} aún no tiene versiones publicadas (quenvar publicar).\n", name);
    return {};
  }
  out << fmt::format("Versiones publicadas de {} (la más reciente primero):\n", name);
  // std::min keeps the loop inside the list: 7 tags print 7 lines, 35 print only the first 20.
  const std::size_t shown = std::min(tags->size(), kVersionsShown);
  for (std::size_t i = 0; i < shown; ++i) out << "  " << terminal_line((*tags)[i]) << '\n';
  return {};
}

std::expected<PublishResult, std::string> publish_next_version(const ConsoleContext& context,
                                                               const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());

  // Both checks run before any tag request, so a refused publication costs no server listing.
  const git::ProjectStatus status = git::project_status(context.identity, project->path, true);
  if (!status.on_default) {
    return std::unexpected(std::string("Las versiones se publican desde la principal (quenvar cambiar principal)."));
  }
  // Any light other than Verde refuses, so a tag is only created when the main version is up to
  // date.
  if (status.light != git::Light::Verde) {
    return std::unexpected(
        std::string("El proyecto tiene que estar al día para publicar (mira «quenvar estado»)."));
  }

  auto tags = gitea::gitea_list_tags(context.gitea, project->owner, project->repo);
  if (!tags) return std::unexpected(std::move(tags.error()));
  // The proposal supplies the latest tag and the patch, minor and major candidates used below.
  const gitea::VersionProposal proposal = gitea::version_proposal(*tags);

  // Each later source is read only while version is still empty, giving the order --version, first
  // positional, --correccion in either spelling, --mejora, --importante; `publicar v2.0.0
  // --mejora` publishes v2.0.0.
  std::optional<std::string> version = option_value(command_line, {"version"});
  if (!version && !command_line.positionals.empty()) version = command_line.positionals.front();
  if (!version && (command_line.has_flag("correccion") || command_line.has_flag("corrección"))) {
    version = proposal.patch;
  }
  if (!version && command_line.has_flag("mejora")) version = proposal.minor;
  if (!version && command_line.has_flag("importante")) version = proposal.major;

  std::ostream& out = context.io.out;
  // Printing the menu is a success and not an error; proposals_only tells command_publicar that
  // nothing was published.
  if (!version) {
    out << "Última versión: " << (proposal.latest ? terminal_line(*proposal.latest) : std::string("ninguna")) << '\n'
        << "Elige qué tipo de versión publicar:\n"
        << fmt::format("  quenvar publicar --correccion   → {}  (arreglos)\n", terminal_line(proposal.patch))
        << fmt::format("  quenvar publicar --mejora       → {}  (novedades)\n", terminal_line(proposal.minor))
        << fmt::format("  quenvar publicar --importante   → {}  (cambios grandes)\n", terminal_line(proposal.major))
        << "  quenvar publicar --version vX.Y.Z\n";
    return PublishResult::proposals_only;
  }

  // git would read such a name as an option of `tag`; say so before
  // announcing a publication that cannot happen.
  if (git::looks_like_option(git::trim(*version))) return std::unexpected(std::string(kVersionLooksLikeOption));

  // The first of --notas, --mensaje or -m that has a value wins; without any, empty notes are
  // passed on.
  const std::string notes = option_value(command_line, {"notas", "mensaje", "m"}).value_or("");
  out << fmt::format("Publicando la versión {} de {}…\n", terminal_line(*version), terminal_line(project->name));
  out.flush();  // the fetch and the push take a moment

  auto outcome = git::create_version_tag(context.identity, project->path, *version, notes);
  // Two layers of failure: the outer error is the git call itself failing, while ok set to false
  // is git refusing the operation. Both become the command's error with their own text.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (!outcome->ok) return std::unexpected(std::move(outcome->message));
  out << terminal_text(outcome->message) << '\n';
  return PublishResult::published;
}

CommandResult command_versiones(const ConsoleContext& context, const CommandLine& command_line) {
  return print_published_versions(context, command_line);
}

CommandResult command_publicar(const ConsoleContext& context, const CommandLine& command_line) {
  auto result = publish_next_version(context, command_line);
  if (!result) return std::unexpected(std::move(result.error()));
  // Marking the activity skipped keeps a run that only showed proposals out of the record; a
  // publication leaves the flag alone.
  if (*result == PublishResult::proposals_only) skip_command_activity(context);
  return {};
}

}  // namespace quenvar::cli
