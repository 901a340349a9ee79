#pragma once
// The yes/no question asked before a command destroys something or starts a
// delicate action.

#include <string_view>

#include "cli/command_line.hpp"
#include "cli/console_io.hpp"

namespace quenvar::cli {

// Prints the question and " (s/n): " without a line end, flushes, and reads
// one line. Yes only for "s", "si", "sí", "y" or "yes" after trimming and
// lower-casing; an empty line, an end of input, a read failure and input that
// is not valid UTF-8 are no.
bool confirm(const ConsoleIo& io, std::string_view question);

// Yes at once, without printing or reading anything, when the command line
// carries the flag --si; otherwise `confirm`.
bool confirm_unless_si(const ConsoleIo& io, const CommandLine& command_line, std::string_view question);

// Whether `answer` (one line as typed) means yes.
bool is_yes_answer(std::string_view answer);

}  // namespace quenvar::cli
