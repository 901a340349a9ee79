#include "platform/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenvar::platform {
namespace {

TEST(AsciiLower, FoldsOnlyAToZ) {
  EXPECT_EQ(ascii_lower("Content-Type: UTF-8"), "content-type: utf-8");
  EXPECT_EQ(ascii_lower("ÁRBOL"), "Árbol");  // bytes of UTF-8 text stay as they are
  EXPECT_EQ(ascii_lower(std::string("A\xFF@[`{Z", 7)), std::string("a\xFF@[`{z", 7));
  EXPECT_EQ(ascii_lower(""), "");
}

TEST(AsciiIequals, EqualOnceFolded) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"Basic", "basic", true},   {"UTF-8", "utf-8", true},  {"", "", true},
      {"token", "tokens", false}, {"Ñ", "ñ", false},         // not ASCII: compared as bytes
      {"@", "`", false},          {"[", "{", false},          // neighbours of the letters
  };
  for (const auto& [a, b, equal] : cases) {
    EXPECT_EQ(ascii_iequals(a, b), equal) << a << " / " << b;
    EXPECT_EQ(ascii_iequals(b, a), equal) << b << " / " << a;
  }
}

}  // namespace
}  // namespace quenvar::platform
