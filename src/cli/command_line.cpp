/*
 * Turns raw argument strings into a CommandLine in one left-to-right pass. Every argument is first
 * made valid UTF-8, and an optional leading help or version word is kept as a positional. Each
 * argument is then classed as a positional, an option with an inline value, a value option that
 * takes the next argument, or a flag. At the end the first positional becomes the lower-case word.
 * option_value reads the stored map, preferring earlier names and later values.
 */
#include "cli/command_line.hpp"

#include <algorithm>

#include "cli/text.hpp"
#include "git/runner.hpp"

namespace quenvar::cli {

namespace {

bool is_value_option(std::string_view name) {
  return std::find(kValueOptions.begin(), kValueOptions.end(), name) != kValueOptions.end();
}

// The option name of `arg`, or nothing when it is a positional argument.
std::optional<std::string_view> option_text(std::string_view arg) {
  if (arg.size() >= 2 && arg.starts_with("--")) return arg.substr(2);
  // The single-dash form needs exactly one ASCII byte after the dash, so "-m" is an option while
  // "-", "-ñ" (two bytes after the dash) and "-abc" are positionals.
  if (arg.size() == 2 && arg[0] == '-' && static_cast<unsigned char>(arg[1]) < 0x80) return arg.substr(1);
  return std::nullopt;
}

bool is_dash_word(std::string_view lowered) {
  return lowered == "-h" || lowered == "--help" || lowered == "-v" || lowered == "--version";
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string> raw_args) {
  std::vector<std::string> args;
  args.reserve(raw_args.size());
  for (const auto& arg : raw_args) args.push_back(git::lossy_utf8(arg));

  CommandLine result;
  std::size_t i = 0;
  // Without this check "-h" would become a flag; kept as a positional, it later becomes the word.
  if (!args.empty() && is_dash_word(lower_text(args[0]))) {
    result.positionals.push_back(args[0]);
    i = 1;
  }
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto option = option_text(arg);
    if (!option) {
      result.positionals.push_back(arg);
      continue;
    }
    if (const auto eq = option->find('='); eq != std::string_view::npos) {
      result.options[lower_text(option->substr(0, eq))].emplace_back(option->substr(eq + 1));
      continue;
    }
    std::string name = lower_text(*option);
    if (is_value_option(name)) {
      // A value option takes and skips the next argument even when that argument starts with a
      // dash: `-m --si` stores "--si" as the message. At the end of input the value is empty.
      std::string value = i + 1 < args.size() ? args[++i] : std::string();
      result.options[std::move(name)].push_back(std::move(value));
    } else {
      result.flags.insert(std::move(name));
    }
  }
  if (!result.positionals.empty()) {
    result.word = lower_text(result.positionals.front());
    result.positionals.erase(result.positionals.begin());
  }
  return result;
}

std::optional<std::string> option_value(const CommandLine& command_line, std::initializer_list<std::string_view> names) {
  for (const auto name : names) {
    const auto found = command_line.options.find(std::string(name));
    // Repeated options keep all their values and the last one wins; a name with an empty value
    // list is passed over.
    if (found != command_line.options.end() && !found->second.empty()) return found->second.back();
  }
  return std::nullopt;
}

}  // namespace quenvar::cli
