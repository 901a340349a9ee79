/*
 * Turns a typed line into yes or no: confirm prompts and reads one line, confirm_unless_si skips
 * the prompt for --si, and is_yes_answer does the judging.
 */
#include "cli/confirm.hpp"

#include <string>

#include "cli/text.hpp"
#include "git/runner.hpp"

namespace quenvar::cli {

bool is_yes_answer(std::string_view answer) {
  // If the lossy copy differs from the answer, the answer held invalid bytes, and such input
  // counts as no.
  if (git::lossy_utf8(answer) != answer) return false;
  const std::string word = lower_text(git::trim(answer));
  return word == "s" || word == "si" || word == "sí" || word == "y" || word == "yes";
}

bool confirm(const ConsoleIo& io, std::string_view question) {
  io.out << question << " (s/n): ";
  io.out.flush();
  std::string line;
  if (!std::getline(io.in, line)) return false;
  return is_yes_answer(line);
}

bool confirm_unless_si(const ConsoleIo& io, const CommandLine& command_line, std::string_view question) {
  if (command_line.has_flag("si")) return true;
  return confirm(io, question);
}

}  // namespace quenvar::cli
