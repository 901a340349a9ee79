/*
 * Tests how `git describe` text becomes a tag and a count, and how project_status reports the
 * version and the commits since it. read_describe_output works from the right end, so dashes
 * inside a tag survive. The later tests use real repositories through GitFixture. They count git
 * calls with GitCallLog to show that a second status call, made while HEAD and the tags are
 * unchanged, costs only the status call. Each kind of tag or HEAD change still makes the next call
 * report fresh values, and version_inputs exists only once HEAD names a commit.
 */
#include "git/described_version.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "git/sparse.hpp"
#include "git/status.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::git {
namespace {

using quenvar::testing::GitCallLog;
using quenvar::testing::GitFixture;

// Parsing strips the last "-g<hex>", then the "-<digits>" before it, and leaves the rest as the
// tag: "version-2-rc-3-g00ff" gives "version-2-rc" and 3. A missing, empty, signed or non-digit
// count, an empty tag, or an empty or non-hex hash yields nullopt.
TEST(ReadDescribeOutput, TagAndCountReadFromTheRight) {
  struct Case {
    std::string text;
    std::optional<DescribedVersion> expected;
  };
  const Case cases[] = {
      {"v1.0-0-g1a2b3c4", DescribedVersion{"v1.0", 0}},
      {"v1.1-12-g1a2b3c4d5e6f", DescribedVersion{"v1.1", 12}},
      {"version-2-rc-3-g00ff", DescribedVersion{"version-2-rc", 3}},
      {"a-gb-7-gabc", DescribedVersion{"a-gb", 7}},
      {"1-2-3-g4", DescribedVersion{"1-2", 3}},
      {"v1.0", std::nullopt},
      {"v1.0-3", std::nullopt},
      {"v1.0-x-g123", std::nullopt},
      {"v1.0--g123", std::nullopt},
      {"-3-g123", std::nullopt},
      {"v1.0-3-g", std::nullopt},
      {"v1.0-3-gXYZ", std::nullopt},
      {"v1.0-+3-g123", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_describe_output(c.text), c.expected) << c.text;
}

// The tag name itself ends like describe's suffix, so the full output reads "v2-rc-1-g0-3-g<hash>"
// and only right-to-left parsing recovers the tag.
TEST(ProjectStatus, VersionNamesWithDashesAndCountsPastMerges) {
  GitFixture f;
  f.colleague_tag("v2-rc-1-g0");  // looks like describe's own suffix
  f.colleague_publish("a.txt", "1", "Uno");
  // A side line merged in: commits since the tag count on both lines.
  f.in_colleague({"switch", "--quiet", "-c", "lado", "HEAD~1"});
  f.write_colleague("lado.txt", "x");
  f.colleague_commit("Lado");
  f.in_colleague({"switch", "--quiet", "main"});
  f.in_colleague({"merge", "--quiet", "--no-edit", "lado"});
  f.colleague_push();
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  const auto s = project_status(f.user(), f.project(), false);
  EXPECT_EQ(s.version, "v2-rc-1-g0");
  // Cross-checks against git's own count: the commit "Uno", the side commit "Lado" and the merge
  // commit make three.
  const auto counted = git_run(f.user(), f.project(), {"rev-list", "--count", "refs/tags/v2-rc-1-g0..HEAD"});
  ASSERT_TRUE(counted);
  EXPECT_EQ(s.since_version, parse_count(trim(*counted)));
  EXPECT_EQ(s.since_version, 3u);
}

TEST(DescribedVersion, RememberedWhileHeadAndTagsStayTheSame) {
  GitFixture f;
  f.colleague_tag("v1");
  f.colleague_publish("a.txt", "1", "Uno");
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});
  (void)project_status(f.user(), f.project(), false);  // the rules are in place, the version remembered

  // The log is created after the warm-up call, so it counts only the call on the next line.
  GitCallLog calls;
  auto s = project_status(f.user(), f.project(), false);
  EXPECT_EQ(s.version, "v1");
  EXPECT_EQ(s.since_version, 1u);
  EXPECT_EQ(calls.count(), 1u);  // the status alone

  struct Step {
    std::string name;
    std::function<void()> change;
    std::string version;
    std::uint32_t since;
  };
  const Step steps[] = {
      {"a new tag on HEAD",
       [&] {
         f.colleague_tag("v2");
         f.project_fetch();
       },
       "v2", 0},
      {"a new commit", [&] {
         f.write_project("b.txt", "2");
         f.project_commit("Local");
       },
       "v2", 1},
      {"tags packed", [&] { f.in_project({"pack-refs", "--all"}); }, "v2", 1},
      {"a packed tag deleted", [&] { f.in_project({"tag", "-d", "v2"}); }, "v1", 2},
      {"a tag moved to HEAD", [&] { f.in_project({"tag", "-f", "v1"}); }, "v1", 0},
      {"a tag moved back", [&] { f.in_project({"tag", "-f", "v1", "HEAD~1"}); }, "v1", 1},
  };
  for (const auto& step : steps) {
    step.change();
    s = project_status(f.user(), f.project(), false);
    EXPECT_EQ(s.version, step.version) << step.name;
    EXPECT_EQ(s.since_version, step.since) << step.name;
    // Clearing between the two calls makes the count cover only the repeat call, which must be
    // served from memory.
    calls.clear();
    s = project_status(f.user(), f.project(), false);
    EXPECT_EQ(s.version, step.version) << step.name;
    EXPECT_EQ(s.since_version, step.since) << step.name;
    EXPECT_EQ(calls.count(), 1u) << step.name << ": remembered";
  }
}

TEST(DescribedVersion, InputsOnlyWhenTheFilesTellHead) {
  GitFixture empty(GitFixture::Options{.seed = false});
  const auto empty_dir = plain_git_dir(empty.project());
  ASSERT_TRUE(empty_dir);
  // With no commit yet, HEAD names nothing, so there are no inputs to compare.
  EXPECT_FALSE(version_inputs(*empty_dir));  // no commit yet

  GitFixture f;
  const auto dir = plain_git_dir(f.project());
  ASSERT_TRUE(dir);
  const auto before = version_inputs(*dir);
  ASSERT_TRUE(before);
  EXPECT_EQ(before, version_inputs(*dir));
  f.colleague_tag("v1");
  f.project_fetch();
  // Fetching a new tag changes the inputs, which is what lets the remembered version be discarded.
  EXPECT_NE(before, version_inputs(*dir));
}

}  // namespace
}  // namespace quenvar::git
