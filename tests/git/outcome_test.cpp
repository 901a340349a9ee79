/*
 * Tests the outcome value and its JSON: ok, message and conflicts in that order, with an empty
 * array unless conflict_outcome supplied paths. conflict_outcome always uses kConflictMessage, and
 * looks_like_option spots names that git would read as options.
 */
#include "git/outcome.hpp"

#include <gtest/gtest.h>

namespace quenvar::git {
namespace {

TEST(Outcome, ConstructorsAndTheirJson) {
  EXPECT_EQ(write_outcome_json(ok_outcome("Proyecto actualizado.")),
            R"({"ok":true,"message":"Proyecto actualizado.","conflicts":[]})");
  EXPECT_EQ(write_outcome_json(failed_outcome("No.")), R"({"ok":false,"message":"No.","conflicts":[]})");
  const auto conflict = conflict_outcome({"a.txt", "docs/año.md"});
  EXPECT_FALSE(conflict.ok);
  EXPECT_EQ(conflict.message, kConflictMessage);
  EXPECT_EQ(write_outcome_json(conflict),
            "{\"ok\":false,\"message\":\"Hay cambios que chocan con los del servidor. Tus cambios siguen a salvo en "
            "tu equipo.\",\"conflicts\":[\"a.txt\",\"docs/año.md\"]}");
}

TEST(Outcome, InvalidTextFromGitDoesNotBreakTheJson) {
  // The invalid byte 0xFF is written as U+FFFD (EF BF BD), so the JSON stays valid UTF-8.
  const auto json = write_outcome_json(conflict_outcome({"mal\xff.txt"}));
  EXPECT_NE(json.find("mal\xEF\xBF\xBD.txt"), std::string::npos);
}

TEST(LooksLikeOption, RefusesNamesThatGitWouldReadAsOptions) {
  EXPECT_TRUE(looks_like_option("--orphan=x"));
  // Leading spaces are skipped before checking for '-', while dashes inside a name are allowed.
  EXPECT_TRUE(looks_like_option("  -b"));
  EXPECT_FALSE(looks_like_option("mejora-portada"));
  EXPECT_FALSE(looks_like_option("v1.0-beta"));
}

}  // namespace
}  // namespace quenvar::git
