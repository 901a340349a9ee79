#pragma once
// Settling a clash from the console: `conflictos` shows, file by file, the
// lines that exist on one side only; `resolver` takes one whole side per file
// (from flags for every file, or <archivo>=mio|servidor for one), merges,
// commits and uploads.

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/console.hpp"

namespace quenvar::cli {

// The lines of each side that occur nowhere on the other, in their order (a
// line repeated on one side comes each time; lines that only moved do not
// come at all). Lines end at each line feed, a carriage return before it
// dropped; a final line feed starts no further line.
struct LineDifference {
  std::vector<std::string> only_mine;
  std::vector<std::string> only_theirs;

  bool operator==(const LineDifference&) const = default;
};
LineDifference line_difference(std::string_view mine, std::string_view theirs);

// `conflictos`: the files that clash with the server's copy of the branch
// (or, on a work branch, with the main version), each with its differing
// lines, then how to resolve. Building the comparison saves pending changes
// as a commit first.
CommandResult command_conflictos(const ConsoleContext& context, const CommandLine& command_line);

// `resolver [--mio|--servidor] [<archivo>=mio|servidor]...`: one side for
// every clashing file (an argument for one file overrides a flag), then the
// merge, commit and upload. Every file needs a side before anything changes.
CommandResult command_resolver(const ConsoleContext& context, const CommandLine& command_line);

}  // namespace quenvar::cli
