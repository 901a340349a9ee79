/*
 * Tests is_newer's semantic-version ordering, covering pre-release and build metadata and its
 * refusal of malformed offers, and is_safe_version_name's choice of which version strings may name
 * an install folder.
 */
#include "update/version.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace quenvar::update {
namespace {

struct NewerCase {
  const char* offered;
  const char* current;
  bool newer;
};

class IsNewerTest : public ::testing::TestWithParam<NewerCase> {};

// The message shows both versions, so a failing pair is found without reading the case name.
TEST_P(IsNewerTest, FollowsSemanticVersionPrecedence) {
  const auto& c = GetParam();
  EXPECT_EQ(is_newer(c.offered, c.current), c.newer) << c.offered << " vs " << c.current;
}

// Cases cover numeric fields compared as numbers (1.0.10 over 1.0.9), a pre-release ranking below
// its release, longer pre-release lists ranking higher, words ranking above numbers, a leading "v"
// being accepted, and overflowing or malformed numbers never being newer.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsNewerTest,
    ::testing::Values(NewerCase{"1.0.13", "1.0.12", true}, NewerCase{"1.0.12", "1.0.12", false},
                      NewerCase{"1.0.11", "1.0.12", false}, NewerCase{"1.1.0", "1.0.12", true},
                      NewerCase{"2.0.0", "1.99.99", true}, NewerCase{"1.0.10", "1.0.9", true},
                      // a pre-release of a later version is newer; of this one, older
                      NewerCase{"1.0.13-beta.1", "1.0.12", true}, NewerCase{"1.0.12-rc.1", "1.0.12", false},
                      NewerCase{"1.0.13", "1.0.13-rc.2", true}, NewerCase{"1.0.13-rc.10", "1.0.13-rc.9", true},
                      NewerCase{"1.0.13-rc.1", "1.0.13-rc", true}, NewerCase{"1.0.13-rc", "1.0.13-1", true},
                      // build metadata does not count
                      NewerCase{"1.0.12+build.7", "1.0.12", false}, NewerCase{"v1.0.13", "1.0.12", true},
                      // not versions: never newer
                      NewerCase{"1.0", "1.0.12", false}, NewerCase{"01.0.13", "1.0.12", false},
                      NewerCase{"1.0.13-", "1.0.12", false}, NewerCase{"", "1.0.12", false},
                      NewerCase{"1.0.13-be/ta", "1.0.12", false},
                      NewerCase{"99999999999999999999.0.0", "1.0.12", false}),
    [](const auto& info) {
      using quenvar::testing::case_name;
      // Each instance is named from both versions, so a failure names the pair compared.
      return case_name(info.param.offered) + "_over_" + case_name(info.param.current);
    });

// Unlike is_newer, the folder check refuses a leading "v". It also refuses path parts and control
// characters such as a newline.
TEST(SafeVersionNameTest, OnlyPlainVersionsMayNameAFolder) {
  EXPECT_TRUE(is_safe_version_name("1.0.13"));
  EXPECT_TRUE(is_safe_version_name("1.0.13-beta.1+exp"));
  EXPECT_FALSE(is_safe_version_name("v1.0.13"));
  EXPECT_FALSE(is_safe_version_name(".."));
  EXPECT_FALSE(is_safe_version_name("1.0.13/../../x"));
  EXPECT_FALSE(is_safe_version_name("1.0.13\n"));
}

}  // namespace
}  // namespace quenvar::update
