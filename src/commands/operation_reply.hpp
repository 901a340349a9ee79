#pragma once
// The reply of a command that ran an operation on a repository: its outcome
// as the page reads it, or its failure text for the page's error notice.
#include "commands/result.hpp"
#include "git/outcome.hpp"

namespace quenvar::commands {

inline CommandResult outcome_reply(const git::OutcomeResult& result) {
  if (!result) return std::unexpected(result.error());
  return git::write_outcome_json(*result);
}

}  // namespace quenvar::commands
