#include "cli/cmd_versions.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

#include <fmt/format.h>

#include "cli/activity.hpp"
#include "cli/project_selection.hpp"
#include "cli/text.hpp"
#include "git/outcome.hpp"
#include "git/runner.hpp"
#include "git/status.hpp"
#include "git/tags.hpp"

namespace quenvar::cli {

namespace {

constexpr std::size_t kVersionsShown = 20;

// The decimal text of `number` + 1, also past the 64-bit range.
std::string next_number(std::uint64_t number) {
  std::string digits = std::to_string(number);
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return digits;
    }
    *it = '0';
  }
  return "1" + digits;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<std::uint64_t> parse_version_numbers(std::string_view tag) {
  std::size_t pos = 0;
  while (pos < tag.size() && (tag[pos] == 'v' || tag[pos] == 'V')) ++pos;
  std::vector<std::uint64_t> numbers;
  while (pos < tag.size()) {
    if (!is_ascii_digit(tag[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < tag.size() && is_ascii_digit(tag[pos])) ++pos;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(tag.data() + start, tag.data() + pos, value);
    numbers.push_back(ec == std::errc() && end == tag.data() + pos ? value : 0);
  }
  return numbers;
}

void sort_version_tags(std::vector<std::string>& tags) {
  std::vector<std::pair<std::vector<std::uint64_t>, std::string>> keyed;
  keyed.reserve(tags.size());
  for (auto& tag : tags) keyed.emplace_back(parse_version_numbers(tag), std::move(tag));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool a_numbered = !a.first.empty();
    const bool b_numbered = !b.first.empty();
    if (a_numbered != b_numbered) return a_numbered;  // tags without numbers last
    if (a.first != b.first) return a.first > b.first;  // lexicographic: a prefix is smaller
    return a.second > b.second;                        // std::string compares bytes as unsigned
  });
  tags.clear();
  for (auto& [numbers, tag] : keyed) tags.push_back(std::move(tag));
}

std::expected<std::vector<std::string>, std::string> gitea_list_tags(const gitea::GiteaClient& client,
                                                                     std::string_view owner, std::string_view repo) {
  auto answer = gitea::gitea_get_json(client, fmt::format("/repos/{}/{}/tags?limit=50", gitea::encode_segment(owner),
                                                          gitea::encode_segment(repo)));
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<std::string> tags;
  if (answer->is_array()) {
    for (const auto& element : *answer) {
      const gitea::Json* name = gitea::json_member(element, "name");
      if (name != nullptr && name->is_string()) tags.push_back(name->get<std::string>());
    }
  }
  sort_version_tags(tags);
  return tags;
}

VersionProposal version_proposal(std::span<const std::string> tags) {
  VersionProposal proposal;
  std::vector<std::uint64_t> numbers;
  for (const auto& tag : tags) {
    numbers = parse_version_numbers(tag);
    if (!numbers.empty()) {
      proposal.latest = tag;
      break;
    }
  }
  const bool v_prefix =
      !proposal.latest || proposal.latest->starts_with('v') || proposal.latest->starts_with('V');
  const std::string prefix = v_prefix ? "v" : "";
  numbers.resize(3, 0);
  const auto [major, minor, patch] = std::tuple(numbers[0], numbers[1], numbers[2]);
  proposal.correccion = fmt::format("{}{}.{}.{}", prefix, major, minor, next_number(patch));
  proposal.mejora = fmt::format("{}{}.{}.0", prefix, major, next_number(minor));
  proposal.importante = fmt::format("{}{}.0.0", prefix, next_number(major));
  return proposal;
}

CommandResult print_published_versions(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  auto tags = gitea_list_tags(context.gitea, project->owner, project->repo);
  if (!tags) return std::unexpected(std::move(tags.error()));

  std::ostream& out = context.io.out;
  const std::string name = terminal_line(project->name);
  if (tags->empty()) {
    out << fmt::format("{} aún no tiene versiones publicadas (quenvar publicar).\n", name);
    return {};
  }
  out << fmt::format("Versiones publicadas de {} (la más reciente primero):\n", name);
  const std::size_t shown = std::min(tags->size(), kVersionsShown);
  for (std::size_t i = 0; i < shown; ++i) out << "  " << terminal_line((*tags)[i]) << '\n';
  return {};
}

std::expected<PublishResult, std::string> publish_next_version(const ConsoleContext& context,
                                                               const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());

  const git::ProjectStatus status = git::project_status(context.identity, project->path, true);
  if (!status.on_default) {
    return std::unexpected(std::string("Las versiones se publican desde la principal (quenvar cambiar principal)."));
  }
  if (status.light != git::Light::Verde) {
    return std::unexpected(
        std::string("El proyecto tiene que estar al día para publicar (mira «quenvar estado»)."));
  }

  auto tags = gitea_list_tags(context.gitea, project->owner, project->repo);
  if (!tags) return std::unexpected(std::move(tags.error()));
  const VersionProposal proposal = version_proposal(*tags);

  std::optional<std::string> version = option_value(command_line, {"version"});
  if (!version && !command_line.positionals.empty()) version = command_line.positionals.front();
  if (!version && (command_line.has_flag("correccion") || command_line.has_flag("corrección"))) {
    version = proposal.correccion;
  }
  if (!version && command_line.has_flag("mejora")) version = proposal.mejora;
  if (!version && command_line.has_flag("importante")) version = proposal.importante;

  std::ostream& out = context.io.out;
  if (!version) {
    out << "Última versión: " << (proposal.latest ? terminal_line(*proposal.latest) : std::string("ninguna")) << '\n'
        << "Elige qué tipo de versión publicar:\n"
        << fmt::format("  quenvar publicar --correccion   → {}  (arreglos)\n", terminal_line(proposal.correccion))
        << fmt::format("  quenvar publicar --mejora       → {}  (novedades)\n", terminal_line(proposal.mejora))
        << fmt::format("  quenvar publicar --importante   → {}  (cambios grandes)\n", terminal_line(proposal.importante))
        << "  quenvar publicar --version vX.Y.Z\n";
    return PublishResult::proposals_only;
  }

  // git would read such a name as an option of `tag`; say so before
  // announcing a publication that cannot happen.
  if (git::looks_like_option(git::trim(*version))) return std::unexpected(std::string(kVersionLooksLikeOption));

  const std::string notes = option_value(command_line, {"notas", "mensaje", "m"}).value_or("");
  out << fmt::format("Publicando la versión {} de {}…\n", terminal_line(*version), terminal_line(project->name));
  out.flush();  // the fetch and the push take a moment

  auto outcome = git::create_version_tag(context.identity, project->path, *version, notes);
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
  if (*result == PublishResult::proposals_only) skip_command_activity(context);
  return {};
}

}  // namespace quenvar::cli
