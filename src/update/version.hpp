#pragma once
// Versions as the feed and the build give them: semantic versions
// (MAJOR.MINOR.PATCH, an optional pre-release after "-", optional build
// metadata after "+"), ordered by semantic-versioning precedence. A
// pre-release comes before its release (1.1.0-beta.1 < 1.1.0) but after every
// earlier release, so it is offered to a program older than it; build
// metadata does not count.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::update {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty for a release
};

// nullopt when `text` is not a semantic version (a leading "v" is accepted).
std::optional<Version> parse_version(std::string_view text);

// Precedence: <0, 0 or >0.
std::strong_ordering compare_versions(const Version& a, const Version& b);

// Whether `offered` is a valid version of higher precedence than `current`.
bool is_newer(std::string_view offered, std::string_view current);

// Whether `text` may name an installed version's folder: a semantic version
// made only of letters, digits, ".", "-" and "+" (never "." or ".." alone).
bool is_safe_version_name(std::string_view text);

}  // namespace quenvar::update
