#pragma once
// The words the console program answers by itself, before it opens the
// database or looks for a signed-in account: help, the version and `abrir`.

#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"

namespace quenvar::cli {

// The windowed program's file name, looked for beside the console program
// and then on the PATH.
inline constexpr std::string_view kWindowedProgramName = "quenvar-app";

bool is_help_word(std::string_view word);
bool is_version_word(std::string_view word);
bool is_special_word(std::string_view word);

// Nothing when the word is not special (the start-up goes on); otherwise the
// answer: success (exit code 0) or an error text (exit code 1).
std::optional<std::expected<void, std::string>> answer_special_word(const CommandLine& command_line, std::ostream& out);

// The manual, or the topic of the first positional argument.
void print_help(const CommandLine& command_line, std::ostream& out);

// The windowed program to start: `kWindowedProgramName` in the folder of
// `console_program` when that file exists and may be run, else the first on
// the PATH; nothing when neither exists.
std::optional<std::filesystem::path> find_windowed_program(const std::filesystem::path& console_program);

// Starts the windowed program with no arguments, in a session of its own so
// that closing the terminal does not end it, and does not wait for it.
// Standard input is /dev/null; standard output and error are the console's
// when they are a terminal, else /dev/null (a pipe kept open by the window
// would hold up whoever reads the console's output). Prints "Abriendo
// Quenvar…" once it has started.
std::expected<void, std::string> open_windowed_program(std::ostream& out);

}  // namespace quenvar::cli
