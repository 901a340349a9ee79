/*
 * Reads a repository's tags from the server, orders them by the numbers in their names and
 * proposes the next patch, minor and major versions. Each name is turned into a list of 64-bit
 * numbers by parse_version_numbers, and one comparison, keyed_greater, serves both version_greater
 * and the sort. The sort pairs each list with its name, so a name is parsed once instead of once
 * per comparison. version_proposal expects that sorted list, takes the first tag that has any
 * number, and does its increments on decimal text through next_number.
 */
#include "gitea/tags.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>

namespace quenvar::gitea {

namespace {

// Only the bytes '0' to '9' count, whatever the locale.
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal text of `number` + 1, also past the 64-bit range: the increment
// is done on the digits, so 18446744073709551615 becomes 18446744073709551616.
std::string next_number(std::uint64_t number) {
  // Example: 129 gives "129"; the '9' becomes '0' and the carry stops at '2', which becomes '3',
  // giving "130".
  std::string digits = std::to_string(number);
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (*it != '9') {
      ++*it;
      return digits;
    }
    *it = '0';
  }
  // Every digit was a 9 and is now 0, so a leading 1 ends the carry: 999 gives "1000".
  return "1" + digits;
}

// A tag with its numbers read once, for sorting.
using KeyedTag = std::pair<std::vector<std::uint64_t>, std::string>;

// The version order on read numbers. std::vector compares lexicographically
// (a prefix is smaller, an empty list smallest) and std::string compares
// bytes as unsigned values, which is the order wanted.
bool keyed_greater(const KeyedTag& a, const KeyedTag& b) {
  // Example: [1,10,2] against [1,9] is decided by 10 > 9; [1,2] against [1,2,0] is smaller, being
  // a prefix.
  if (a.first != b.first) return a.first > b.first;
  // Equal numbers fall back to the names: "v1.2" beats "1.2" because 'v' is a greater byte than
  // '1'.
  return a.second > b.second;
}

}  // namespace

std::vector<std::uint64_t> parse_version_numbers(std::string_view name) {
  std::vector<std::uint64_t> numbers;
  std::size_t pos = 0;
  while (pos < name.size()) {
    if (!is_ascii_digit(name[pos])) {
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    while (pos < name.size() && is_ascii_digit(name[pos])) ++pos;
    std::uint64_t value = 0;
    // from_chars fails on a run of digits only when the value exceeds 64 bits; that run still
    // takes its place in the list, as 0.
    const auto [end, ec] = std::from_chars(name.data() + start, name.data() + pos, value);
    numbers.push_back(ec == std::errc() && end == name.data() + pos ? value : 0);
  }
  return numbers;
}

bool version_greater(std::string_view a, std::string_view b) {
  // Both keys are built on every call, so a sort should go through sort_version_tags instead.
  return keyed_greater({parse_version_numbers(a), std::string(a)}, {parse_version_numbers(b), std::string(b)});
}

void sort_version_tags(std::vector<std::string>& tags) {
  std::vector<KeyedTag> keyed;
  keyed.reserve(tags.size());
  // Each tag is moved into its key pair, and the moved-from strings are dropped by the clear
  // below.
  for (auto& tag : tags) keyed.emplace_back(parse_version_numbers(tag), std::move(tag));
  std::stable_sort(keyed.begin(), keyed.end(), keyed_greater);
  tags.clear();
  for (auto& [numbers, tag] : keyed) tags.push_back(std::move(tag));
}

std::expected<std::vector<std::string>, std::string> gitea_list_tags(const GiteaClient& client,
                                                                     std::string_view owner, std::string_view repo) {
  auto answer = gitea_get_json(client, repo_api_path(owner, repo) + "/tags?limit=50");
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<std::string> tags;
  // An answer that is not an array is still a success, with no tags.
  if (answer->is_array()) {
    for (const Json& element : *answer) {
      std::string name = json_str_field(element, "name");
      if (!name.empty()) tags.push_back(std::move(name));
    }
  }
  sort_version_tags(tags);
  return tags;
}

VersionProposal version_proposal(std::span<const std::string> tags) {
  VersionProposal proposal;
  std::vector<std::uint64_t> numbers;
  for (const auto& tag : tags) {
    // When no tag has a number, the loop leaves numbers empty and latest unset.
    numbers = parse_version_numbers(tag);
    if (!numbers.empty()) {
      proposal.latest = tag;
      break;
    }
  }
  // With no numbered tag, the proposal falls back to the "v" prefix.
  const bool v_prefix = !proposal.latest || proposal.latest->starts_with('v') || proposal.latest->starts_with('V');
  const std::string_view prefix = v_prefix ? "v" : "";
  // Pads to three numbers with zeros or drops the extra ones. Example: "v1.4" gives [1,4,0], so
  // patch v1.4.1, minor v1.5.0, major v2.0.0; with no numbered tag it gives v0.0.1, v0.1.0,
  // v1.0.0.
  numbers.resize(3, 0);
  const std::uint64_t first = numbers[0];
  const std::uint64_t second = numbers[1];
  const std::uint64_t third = numbers[2];
  proposal.patch = fmt::format("{}{}.{}.{}", prefix, first, second, next_number(third));
  proposal.minor = fmt::format("{}{}.{}.0", prefix, first, next_number(second));
  proposal.major = fmt::format("{}{}.0.0", prefix, next_number(first));
  return proposal;
}

nlohmann::ordered_json version_proposal_json(const VersionProposal& proposal) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // With no numbered tag, "latest" is a JSON null rather than an empty text.
  out["latest"] = proposal.latest ? nlohmann::ordered_json(*proposal.latest) : nlohmann::ordered_json(nullptr);
  out["patch"] = proposal.patch;
  out["minor"] = proposal.minor;
  out["major"] = proposal.major;
  return out;
}

}  // namespace quenvar::gitea
