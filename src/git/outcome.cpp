/*
 * Builds the three kinds of Outcome and turns one into ordered JSON text. The list writer is
 * shared with other callers. The option check guards names before they reach git as arguments.
 */
#include "git/outcome.hpp"

#include "git/runner.hpp"
#include "platform/json_text.hpp"

namespace quenvar::git {

Outcome ok_outcome(std::string message) { return Outcome{std::move(message), {}, true}; }

Outcome failed_outcome(std::string message) { return Outcome{std::move(message), {}, false}; }

// Uses the fixed conflict sentence with ok false, so a conflict differs from failed_outcome only
// by its message and its list of paths.
Outcome conflict_outcome(std::vector<std::string> paths) {
  return Outcome{std::string(kConflictMessage), std::move(paths), false};
}

void write_json_string_list_entry(nlohmann::ordered_json& object, std::string_view key,
                                  const std::vector<std::string>& values) {
  auto list = nlohmann::ordered_json::array();
  for (const auto& v : values) list.push_back(v);
  // Assigning replaces any earlier value stored under the same key.
  object[std::string(key)] = std::move(list);
}

nlohmann::ordered_json outcome_json(const Outcome& outcome) {
  nlohmann::ordered_json object;
  object["ok"] = outcome.ok;
  object["message"] = outcome.message;
  write_json_string_list_entry(object, "conflicts", outcome.conflicts);
  return object;
}

std::string write_outcome_json(const Outcome& outcome) {
  // Texts from git may hold invalid UTF-8: the writer replaces rather than throws.
  return platform::json_text(outcome_json(outcome));
}

// Leading whitespace is trimmed first, so "  -x" is refused as well.
bool looks_like_option(std::string_view name) { return trim(name).starts_with('-'); }

}  // namespace quenvar::git
