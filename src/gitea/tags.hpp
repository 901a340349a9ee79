#pragma once
// The published versions of a repository as the server keeps them (its tags),
// the order that puts the newest first, and the three names proposed for the
// next version. Both programs read versions from the server, never from the
// local repository, so that a tag a colleague just published counts at once.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gitea/client.hpp"

namespace quenvar::gitea {

// The numbers of a tag name: every maximal run of ASCII digits, left to right,
// read as a decimal (a run too large for 64 bits counts as 0). Any other
// character only separates runs. "v1.10.2" gives 1, 10, 2; "release-2024"
// gives 2024; "beta" gives none.
std::vector<std::uint64_t> parse_version_numbers(std::string_view name);

// The version order: true when `a` is the greater (newer) tag. Number lists are
// compared element by element, a list that begins a longer one being the
// smaller; equal lists fall back to the names' bytes, greater first (so tags
// without digits come last and "v1.2" comes before "V1.2" before "1.2").
bool version_greater(std::string_view a, std::string_view b);

// Sorts with the version order, newest first.
void sort_version_tags(std::vector<std::string>& tags);

// The tag names of the repository (GET /repos/{owner}/{repo}/tags?limit=50:
// only the server's first 50), sorted newest first. An answer that is not a
// list gives no tags; a tag without a non-empty text name is left out.
std::expected<std::vector<std::string>, std::string> gitea_list_tags(const GiteaClient& client,
                                                                     std::string_view owner, std::string_view repo);

// The three possible next versions after the newest numbered tag.
struct VersionProposal {
  std::optional<std::string> latest;  // the newest tag with at least one number, as named on the server
  std::string patch;                  // third number + 1
  std::string minor;                  // second number + 1, third 0
  std::string major;                  // first number + 1, the others 0
  bool operator==(const VersionProposal&) const = default;
};

// From tags sorted newest first. The prefix is "v" when the latest tag begins
// with "v" or "V" and when there is none; otherwise there is no prefix. Only
// the first three numbers (zeros when fewer) reach the proposal, written
// without leading zeros; a number at the top of the 64-bit range still gets
// its successor in decimal rather than wrapping to 0.
VersionProposal version_proposal(std::span<const std::string> tags);

// {"latest": text or null, "patch", "minor", "major"}, in this order.
nlohmann::ordered_json version_proposal_json(const VersionProposal& proposal);

}  // namespace quenvar::gitea
