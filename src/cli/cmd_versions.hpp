#pragma once
// `quenvar versiones` and `quenvar publicar`: the published versions of a
// project (its version tags on the server, newest first) and publishing the
// next one from the main version.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"
#include "gitea/client.hpp"

namespace quenvar::cli {

// The numbers of a version tag: leading "v"/"V" skipped, the rest cut at every
// character that is not an ASCII digit, empty pieces dropped, each piece read
// as a decimal (0 when it does not fit in 64 bits). "v1.10.2" gives 1, 10, 2;
// "release-2024" gives 2024; "beta" gives none.
std::vector<std::uint64_t> parse_version_numbers(std::string_view tag);

// Newest version first: number lists compared element by element (a list that
// begins a longer one is older), equal lists by the text in descending byte
// order, tags without numbers last.
void sort_version_tags(std::vector<std::string>& tags);

// The tag names of the repository (GET /repos/{owner}/{repo}/tags?limit=50),
// sorted newest first. An answer that is not a list gives no tags; a tag
// without a text name is left out.
std::expected<std::vector<std::string>, std::string> gitea_list_tags(const gitea::GiteaClient& client,
                                                                     std::string_view owner, std::string_view repo);

// The three possible next versions after the newest numbered tag.
struct VersionProposal {
  std::optional<std::string> latest;  // the newest tag with at least one number
  std::string correccion;             // patch + 1
  std::string mejora;                 // minor + 1, patch 0
  std::string importante;             // major + 1, the rest 0
  bool operator==(const VersionProposal&) const = default;
};

// From tags sorted newest first. The prefix is "v" when the latest tag begins
// with "v" or "V" and when there is none; otherwise there is no prefix.
VersionProposal version_proposal(std::span<const std::string> tags);

// `quenvar versiones`: at most the 20 newest versions of the project.
CommandResult print_published_versions(const ConsoleContext& context, const CommandLine& command_line);

// What `publicar` did: published a version, or only printed the proposals
// (no choice was given). Only a publication is worth telling the central
// console about.
enum class PublishResult { published, proposals_only };

// `quenvar publicar`: on an up-to-date main version, the version named by
// --version, the first positional argument, or the proposal of --correccion,
// --mejora or --importante (in this order), tagged with the notes of --notas,
// --mensaje or -m and pushed; without any of them the proposals are printed.
// A name that begins with "-" (after trimming) is refused before anything is
// printed about publishing it.
std::expected<PublishResult, std::string> publish_next_version(const ConsoleContext& context,
                                                               const CommandLine& command_line);

// The dispatcher's handlers of the words `versiones` and `publicar`; a
// `publicar` that only printed the proposals records no activity.
CommandResult command_versiones(const ConsoleContext& context, const CommandLine& command_line);
CommandResult command_publicar(const ConsoleContext& context, const CommandLine& command_line);

// The error of a version name that git would read as an option.
inline constexpr std::string_view kVersionLooksLikeOption =
    "Ese nombre de versión no es válido: no puede empezar por «-».";

}  // namespace quenvar::cli
