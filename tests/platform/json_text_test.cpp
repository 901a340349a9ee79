// The programs' one JSON writer: compact, and never thrown off by text that
// is not UTF-8.

#include "platform/json_text.hpp"

#include <gtest/gtest.h>

namespace quenvar::platform {
namespace {

TEST(JsonText, ReplacesInvalidUtf8InsteadOfThrowing) {
  const std::pair<std::string, std::string> cases[] = {
      {"ok", R"("ok")"},
      {"a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
      {"\xED\xA1\xA2", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // half a surrogate pair
      {std::string("n\0l", 3), R"("n\u0000l")"},
      {"ñ\n", "\"ñ\\n\""},
  };
  for (const auto& [text, written] : cases) {
    EXPECT_EQ(json_text(nlohmann::json(text)), written);
    nlohmann::ordered_json object;
    object["b"] = text;
    object["a"] = 1;
    EXPECT_EQ(json_text(object), R"({"b":)" + written + R"(,"a":1})");
  }
}

}  // namespace
}  // namespace quenvar::platform
