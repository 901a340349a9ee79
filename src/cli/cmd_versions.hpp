#pragma once
// `quenvar versiones` and `quenvar publicar`: the published versions of a
// project (its version tags on the server, newest first) and publishing the
// next one from the main version.

#include <expected>
#include <string>
#include <string_view>

#include "cli/console.hpp"

namespace quenvar::cli {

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
