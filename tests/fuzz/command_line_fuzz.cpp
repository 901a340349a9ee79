// The console program's command line (cli::parse_command_line). The system
// hands over arguments that cannot hold NUL, so the input is split at NUL
// bytes into arguments. Every text comes out valid UTF-8, names and the word
// in lower case, and nothing is counted twice.

#include <span>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/text.hpp"
#include "fuzz_check.hpp"

using namespace quenvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest = fuzz::bytes(data, size);
  while (!rest.empty() && args.size() < 256) {
    const auto nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
  }

  const cli::CommandLine line = cli::parse_command_line(std::span<const std::string>(args));
  FUZZ_CHECK(fuzz::valid_utf8(line.word));
  FUZZ_CHECK(cli::lower_text(line.word) == line.word);
  std::size_t used = line.positionals.size() + line.flags.size();
  for (const auto& positional : line.positionals) FUZZ_CHECK(fuzz::valid_utf8(positional));
  for (const auto& flag : line.flags) {
    FUZZ_CHECK(fuzz::valid_utf8(flag));
    FUZZ_CHECK(cli::lower_text(flag) == flag);
  }
  for (const auto& [name, values] : line.options) {
    FUZZ_CHECK(fuzz::valid_utf8(name));
    FUZZ_CHECK(cli::lower_text(name) == name);
    FUZZ_CHECK(!values.empty());
    for (const auto& value : values) FUZZ_CHECK(fuzz::valid_utf8(value));
    used += values.size();
    FUZZ_CHECK(cli::option_value(line, {name}) == values.back());
  }
  // Each argument is one positional, one option (with its value) or one flag.
  FUZZ_CHECK(used + (line.word.empty() ? 0 : 1) <= args.size());
  return 0;
}
