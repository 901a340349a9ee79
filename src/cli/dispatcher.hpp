#pragma once
// The command words of the console program and the handler each one runs.

#include <optional>
#include <span>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/console.hpp"

namespace quenvar::cli {

using CommandHandler = CommandResult (*)(const ConsoleContext&, const CommandLine&);

struct CommandWord {
  std::string_view main_word;                 // the word the manual and the messages use
  std::span<const std::string_view> aliases;  // other words for the same command
  CommandHandler handler;                     // what the word runs
};

// Every command, in the manual's order of the word table.
std::span<const CommandWord> command_table();

// The command that `word` (already lower case) names: exact match with a main
// word or an alias; no prefixes, no accent folding.
const CommandWord* find_command(std::string_view word);

// Runs the handler of `word`. A word that names no command gives "No conozco la
// orden «{}». Escribe «quenvar ayuda» para ver todas."; every other error is the
// handler's, unchanged.
CommandResult dispatch_console_command(std::string_view word, const ConsoleContext& context,
                                       const CommandLine& command_line);

}  // namespace quenvar::cli
