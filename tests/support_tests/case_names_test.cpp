// Names of parameterised cases: valid for GoogleTest, readable, and the same
// from one build to the next (they come from the case's text alone).

#include "support/case_names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenvar::testing {
namespace {

// Accepts only non-empty names of ASCII letters, digits and underscores that neither start nor end
// with an underscore and never hold two in a row; that last rule compares each underscore with the
// character before it.
bool valid_case_name(const std::string& name) {
  if (name.empty() || name.front() == '_' || name.back() == '_') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && c != '_') return false;
    if (c == '_' && i > 0 && name[i - 1] == '_') return false;
  }
  return true;
}

// Punctuation becomes a word between underscores, accents are dropped, apostrophes and quotes
// vanish, other bytes become x plus two hex digits, blank text becomes "empty" and an empty list
// becomes "none".
TEST(CaseNames, SpellTextsAsLettersDigitsAndSingleUnderscores) {
  EXPECT_EQ(case_name("no projects, even when named"), "no_projects_even_when_named");
  EXPECT_EQ(case_name("1.0.13-beta.1"), "1_0_13_dash_beta_1");
  EXPECT_EQ(case_name("1.0.12+build.7"), "1_0_12_plus_build_7");
  EXPECT_EQ(case_name("1.0.13-be/ta"), "1_0_13_dash_be_slash_ta");
  EXPECT_EQ(case_name("--Mensaje=Hola"), "dash_dash_Mensaje_equals_Hola");
  EXPECT_EQ(case_name("/?"), "slash_question");
  EXPECT_EQ(case_name("SÍ\r\n"), "SI_return_newline");
  EXPECT_EQ(case_name("Ñandú"), "Nandu");
  EXPECT_EQ(case_name("another's \"x\""), "another_s_x");
  EXPECT_EQ(case_name("a\x01" "b"), "a_x01_b");
  EXPECT_EQ(case_name(std::string("s\xFF\n", 3)), "s_xFF_newline");
  EXPECT_EQ(case_name(""), "empty");
  EXPECT_EQ(case_name("  "), "empty");
  EXPECT_EQ(case_name(std::vector<std::string>{}), "none");
  EXPECT_EQ(case_name(std::vector<std::string>{"-p", "web"}), "dash_p_web");
  EXPECT_EQ(case_name(std::vector<std::string>{"ayuda", ""}), "ayuda_empty");
}

// All 256 single bytes, alone, between letters or between doubled underscores, must still give a
// valid name; the last check mixes an escape sequence with a non-ASCII symbol.
TEST(CaseNames, AreValidForAnyBytes) {
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_TRUE(valid_case_name(case_name(one))) << c << ": " << case_name(one);
    EXPECT_TRUE(valid_case_name(case_name("a" + one + "b"))) << c;
    EXPECT_TRUE(valid_case_name(case_name("__" + one + "__"))) << c;
  }
  EXPECT_TRUE(valid_case_name(case_name("\x1b]8;;http://x\x1b\\enlace ✓")));
}

}  // namespace
}  // namespace quenvar::testing
