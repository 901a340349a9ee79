// Text from the server or other people on its way to the terminal
// (cli::terminal_text, cli::terminal_line) and the console's error line
// (cli::console_error_text): no control character is left, no line but the
// ones errors add on purpose, and cleaning twice changes nothing.

#include "cli/cmd_sync.hpp"
#include "cli/error_line.hpp"
#include "cli/text.hpp"
#include "fuzz_check.hpp"

using namespace quenvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::bytes(data, size);

  const std::string text = cli::terminal_text(input);
  FUZZ_CHECK(fuzz::terminal_safe(text, true));
  FUZZ_CHECK(cli::terminal_text(text) == text);

  const std::string line = cli::terminal_line(input);
  FUZZ_CHECK(fuzz::terminal_safe(line, false));
  FUZZ_CHECK(cli::terminal_line(line) == line);

  // The error line: one line, unless it ends with one of the lines errors
  // add on purpose: the list of clashing files (heading, "  - " items, hint),
  // the hint of a conflict choice, or one line that starts with a label.
  const std::string error = cli::console_error_text(input);
  FUZZ_CHECK(cli::console_error_text(error) == error);
  std::string_view rest = error;
  const auto first_end = rest.find('\n');
  const std::string_view first = rest.substr(0, first_end);
  FUZZ_CHECK(fuzz::terminal_safe(first, false));
  FUZZ_CHECK(!first.ends_with(' '));
  if (first_end != std::string_view::npos) {
    rest.remove_prefix(first_end + 1);
    const std::string clash_hint = "\n" + std::string(cli::kConflictHint);
    if (rest.starts_with(std::string(cli::kAffectedFiles) + "\n  - ")) {
      FUZZ_CHECK(rest.ends_with(clash_hint));
      rest.remove_prefix(cli::kAffectedFiles.size());
      rest.remove_suffix(clash_hint.size());
      while (!rest.empty()) {
        FUZZ_CHECK(rest.starts_with("\n  - "));
        rest.remove_prefix(5);
        const auto end = rest.find('\n');
        FUZZ_CHECK(fuzz::terminal_safe(rest.substr(0, end), false));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      }
    } else {
      FUZZ_CHECK(rest == "Usa --mio, --servidor o <archivo>=mio|servidor (mira «quenvar conflictos»)." ||
                 rest.starts_with("Pueden revisar: ") || rest.starts_with("Tus proyectos: "));
      FUZZ_CHECK(fuzz::terminal_safe(rest, false));
    }
  }
  return 0;
}
