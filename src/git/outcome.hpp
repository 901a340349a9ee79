#pragma once
// How an operation that changes a repository ends: done, stopped by a
// conflict (an ordinary answer for these users, not an error), or failed.

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::git {

inline constexpr std::string_view kConflictMessage =
    "Hay cambios que chocan con los del servidor. Tus cambios siguen a salvo en tu equipo.";

struct Outcome {
  std::string message;                 // the Spanish sentence for the user
  std::vector<std::string> conflicts;  // paths relative to the project folder, as git prints them
  bool ok = false;

  bool operator==(const Outcome&) const = default;
};

// An operation's answer: an outcome, or the Spanish text of a failure.
using OutcomeResult = std::expected<Outcome, std::string>;

Outcome ok_outcome(std::string message);
Outcome failed_outcome(std::string message);
Outcome conflict_outcome(std::vector<std::string> paths);

// {"ok":…,"message":…,"conflicts":[…]}, keys in this order; "conflicts" is always present.
nlohmann::ordered_json outcome_json(const Outcome& outcome);
std::string write_outcome_json(const Outcome& outcome);

// Writes `key` with a list of strings as its value into `object`.
void write_json_string_list_entry(nlohmann::ordered_json& object, std::string_view key,
                                  const std::vector<std::string>& values);

// Names typed by the user or sent by the page (branches, versions) reach git
// as arguments; one that begins with "-" would be read as an option
// (`switch --orphan=x` empties the folder), so such names are refused.
bool looks_like_option(std::string_view name);

}  // namespace quenvar::git
