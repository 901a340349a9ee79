#include "cli/cmd_sync.hpp"

#include "cli/text.hpp"

namespace quenvar::cli {

CommandResult report_git_outcome(const ConsoleContext& context, const git::Outcome& outcome) {
  if (outcome.ok) {
    context.io.out << terminal_text(outcome.message) << '\n';
    return {};
  }
  std::string error = outcome.message;
  if (!outcome.conflicts.empty()) {
    error += '\n';
    error += kAffectedFiles;
    for (const auto& path : outcome.conflicts) {
      error += "\n  - ";
      error += terminal_line(path);
    }
    error += '\n';
    error += kConflictHint;
  }
  return std::unexpected(std::move(error));
}

CommandResult report_git_outcome(const ConsoleContext& context, const git::OutcomeResult& result) {
  if (!result) return std::unexpected(result.error());
  return report_git_outcome(context, *result);
}

}  // namespace quenvar::cli
