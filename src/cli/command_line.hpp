#pragma once
// The console program's command line: one command word, its positional
// arguments, options with values and flags. The grammar is loose: options may
// stand before or after the word, nothing is refused, and options no command
// reads are simply carried along.

#include <array>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::cli {

// The only option names that take the following argument as their value.
inline constexpr std::array<std::string_view, 9> kValueOptions = {
    "proyecto", "p", "mensaje", "m", "titulo", "descripcion", "revisor", "version", "notas",
};

struct CommandLine {
  std::string word;                                         // first positional, lower case; "" when none
  std::vector<std::string> positionals;                     // the other positionals, as typed
  std::map<std::string, std::vector<std::string>> options;  // lower-case name -> values in order
  std::set<std::string> flags;                              // lower-case names of options without a value

  bool has_flag(std::string_view name) const { return flags.contains(std::string(name)); }
  bool operator==(const CommandLine&) const = default;
};

// Reads the arguments that follow the program's name (argv[1..] as the system
// hands them over; text that is not valid UTF-8 gets U+FFFD in place of the
// bad bytes).
//
// The first argument is positional when it reads -h, --help, -v or --version
// in any case. Then every argument in order: "--name" (two characters or more)
// and "-c" with one ASCII character are options, anything else is positional.
// An option with "=" is split at the first "=": lower-cased name, value as
// typed. Without "=", one of kValueOptions takes the next argument as its
// value, whatever it looks like ("" when there is none); any other option is a
// flag. Finally the first positional, lower-cased, becomes the word.
CommandLine parse_command_line(std::span<const std::string> args);

// The last value of the first name in `names` that has a value, as typed; a
// name present only as a flag has none.
std::optional<std::string> option_value(const CommandLine& command_line, std::initializer_list<std::string_view> names);

}  // namespace quenvar::cli
