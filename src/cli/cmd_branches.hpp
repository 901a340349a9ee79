#pragma once
// Work versions ("versiones de trabajo") from the console: list them, create
// one from free text, move the project folder to another one, delete one here
// and on the server. None of these records activity.

#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/console.hpp"

namespace quenvar::cli {

// A branch name from free text: trimmed, lower-cased (full Unicode), the
// Spanish accented vowels and ñ folded to ASCII (à á ä → a, è é ë → e,
// ì í ï → i, ñ → n, ò ó ö → o, ù ú ü → u), ASCII letters and digits kept,
// every run of anything else one "-", and no "-" at either end. Empty when
// the text holds no letter or digit that survives.
// "Nueva Versión de Pruebas" → "nueva-version-de-pruebas".
std::string branch_name_from_text(std::string_view text);

// `crear <nombre>`: a work branch named from the first positional argument
// with branch_name_from_text, created from where the folder stands.
CommandResult command_crear(const ConsoleContext& context, const CommandLine& command_line);

// `cambiar <nombre>`: the folder moves to that branch, typed exactly as
// `versiones-trabajo` shows it; "principal" means the main version.
CommandResult command_cambiar(const ConsoleContext& context, const CommandLine& command_line);

// `eliminar <nombre> [--si]`: after checking that the branch exists and has
// no open review request, warning of commits the main version lacks and
// asking (unless --si), deletes it on the server and here.
CommandResult command_eliminar(const ConsoleContext& context, const CommandLine& command_line);

// `versiones-trabajo` (alias `trabajo`): every branch the project knows, the
// main version and the current one marked, then how to create, switch and
// delete.
CommandResult command_versiones_trabajo(const ConsoleContext& context, const CommandLine& command_line);

}  // namespace quenvar::cli
