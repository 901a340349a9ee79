/*
 * Maps a lower-case command word to its handler through a fixed table. find_command walks the
 * table in order, checking each main word and then its aliases, and returns the first match.
 * dispatch_console_command turns no match into the unknown-word error and otherwise returns the
 * handler's result untouched. command_table exposes the same table in the same order.
 */
#include "cli/dispatcher.hpp"

#include <array>

#include <fmt/format.h>

#include "cli/cmd_actions.hpp"
#include "cli/cmd_branches.hpp"
#include "cli/cmd_conflicts.hpp"
#include "cli/cmd_reviews.hpp"
#include "cli/cmd_sync.hpp"
#include "cli/cmd_versions.hpp"
#include "cli/project_list.hpp"

namespace quenvar::cli {

namespace {

// print_project_list needs only the context, so this adapter gives it the handler signature and
// ignores the command line.
CommandResult list_projects(const ConsoleContext& context, const CommandLine&) { return print_project_list(context); }

constexpr std::array<std::string_view, 1> kListAliases = {"lista"};
constexpr std::array<std::string_view, 1> kStatusAliases = {"comprobar"};
constexpr std::array<std::string_view, 2> kUploadAliases = {"carga", "cargar"};
constexpr std::array<std::string_view, 2> kDownloadAliases = {"descarga", "bajar"};
constexpr std::array<std::string_view, 1> kBringAliases = {"novedades"};
constexpr std::array<std::string_view, 1> kBranchesAliases = {"trabajo"};
constexpr std::array<std::string_view, 1> kRequestAliases = {"revision"};
// An empty span for words without aliases, so that every CommandWord has the same field types.
constexpr std::span<const std::string_view> kNone;

// Order matters for find_command, which returns the first match, and for command_table's listing;
// a word appearing in two entries would resolve to the earlier one.
constexpr std::array kCommands = {
    CommandWord{"proyectos", kListAliases, &list_projects},
    CommandWord{"estado", kStatusAliases, &command_estado},
    CommandWord{"subir", kUploadAliases, &command_subir},
    CommandWord{"descargar", kDownloadAliases, &command_descargar},
    CommandWord{"traer-novedades", kBringAliases, &command_traer_novedades},
    CommandWord{"crear", kNone, &command_crear},
    CommandWord{"cambiar", kNone, &command_cambiar},
    CommandWord{"eliminar", kNone, &command_eliminar},
    CommandWord{"versiones-trabajo", kBranchesAliases, &command_versiones_trabajo},
    CommandWord{"conflictos", kNone, &command_conflictos},
    CommandWord{"resolver", kNone, &command_resolver},
    CommandWord{"solicitar-revision", kRequestAliases, &command_solicitar_revision},
    CommandWord{"revisiones", kNone, &command_revisiones},
    CommandWord{"aprobar", kNone, &command_aprobar},
    CommandWord{"pedir-cambios", kNone, &command_pedir_cambios},
    CommandWord{"integrar", kNone, &command_integrar},
    CommandWord{"versiones", kNone, &command_versiones},
    CommandWord{"publicar", kNone, &command_publicar},
    CommandWord{"acciones", kNone, &command_acciones},
    CommandWord{"lanzar", kNone, &command_lanzar},
    CommandWord{"ejecuciones", kNone, &command_ejecuciones},
};

// The template holds a {} filled at run time, hence fmt::runtime below; cli_run passes the word
// already lower-cased.
constexpr std::string_view kUnknownWord = "No conozco la orden «{}». Escribe «quenvar ayuda» para ver todas.";

}  // namespace

std::span<const CommandWord> command_table() { return kCommands; }

const CommandWord* find_command(std::string_view word) {
  for (const auto& command : kCommands) {
    if (command.main_word == word) return &command;
    for (const auto alias : command.aliases) {
      if (alias == word) return &command;
    }
  }
  return nullptr;
}

CommandResult dispatch_console_command(std::string_view word, const ConsoleContext& context,
                                       const CommandLine& command_line) {
  const CommandWord* command = find_command(word);
  // An empty word, from a command line with no positionals, matches no entry and gets this message
  // too.
  if (command == nullptr) return std::unexpected(fmt::format(fmt::runtime(kUnknownWord), word));
  return command->handler(context, command_line);
}

}  // namespace quenvar::cli
