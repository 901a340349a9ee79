#pragma once
// The published version a project's main branch is on, and the commits made
// since it, kept per repository. The answer depends only on the commit at
// HEAD and on the tags (and on a shallow history's edge), so while those are
// the same, a status does not start `git describe` again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// The nearest tag and the commits since it, as `describe --tags --long`
// writes them; absent for any other text.
struct DescribedVersion {
  std::string tag;
  std::uint32_t since = 0;

  bool operator==(const DescribedVersion&) const = default;
};
std::optional<DescribedVersion> read_describe_output(std::string_view text);

// What the files of a plain repository folder say about what decides the
// version: HEAD's commit, and the place, size and times of every tag file,
// packed-refs and shallow. Absent when the files cannot tell HEAD's commit
// (no commit yet, or something only git can read).
std::optional<std::string> version_inputs(const fs::path& git_dir);

// The version HEAD is on: the remembered answer while the repository's
// version_inputs are those it was computed for, else one `git describe`.
// Absent when no tag is reachable or git failed; only answers are remembered.
std::optional<DescribedVersion> described_version(const GitIdentity& identity, const fs::path& folder);

// Forgets every remembered answer.
void forget_described_versions();

}  // namespace quenvar::git
