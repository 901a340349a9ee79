#include "cli/text.hpp"

#include <gtest/gtest.h>

namespace quenvar::cli {
namespace {

TEST(LowerText, FullUnicodeMapping) {
  EXPECT_EQ(lower_text("CORRECCIÓN"), "corrección");
  EXPECT_EQ(lower_text("ÁRBOL Ñandú ÜBER"), "árbol ñandú über");
  EXPECT_EQ(lower_text("İ"), "i\xCC\x87");  // full mapping: dotted capital I gives i + combining dot
  EXPECT_EQ(lower_text(std::string("A\xFF", 2)), "a\xEF\xBF\xBD");
}

TEST(CharCount, CountsCharactersNotBytes) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("Al día"), 6u);
  EXPECT_EQ(char_count("Sin conexión"), 12u);
  EXPECT_EQ(char_count("…"), 1u);
  EXPECT_EQ(char_count(std::string("a\xFF" "b", 3)), 3u);
}

TEST(PadRight, PadsByCharactersAndNeverCuts) {
  EXPECT_EQ(pad_right("día", 5), "día  ");
  EXPECT_EQ(pad_right("abcdef", 3), "abcdef");
  EXPECT_EQ(pad_right("", 2), "  ");
}

TEST(JoinTexts, SeparatorBetweenTextsOnly) {
  struct Case {
    std::vector<std::string> texts;
    std::string joined;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{"uno"}, "uno"},
      {{"uno", "dos", "tres"}, "uno, dos, tres"},
      {{"", "dos"}, "dos"},                  // nothing before it: no separator
      {{"uno", "", "tres"}, "uno, , tres"},  // an empty text in the middle still counts
  };
  for (const auto& [texts, joined] : cases) EXPECT_EQ(join_texts(texts, ", "), joined);
}

struct CleanCase {
  std::string name;
  std::string raw;
  std::string text;  // terminal_text
  std::string line;  // terminal_line
};

class TerminalCleaning : public ::testing::TestWithParam<CleanCase> {};

TEST_P(TerminalCleaning, RemovesControls) {
  EXPECT_EQ(terminal_text(GetParam().raw), GetParam().text);
  EXPECT_EQ(terminal_line(GetParam().raw), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Text, TerminalCleaning,
    ::testing::Values(
        CleanCase{"plain_text_with_accents", "Informe de marzo ✓ ñ",
                  "Informe de marzo ✓ ñ", "Informe de marzo ✓ ñ"},
        // colour (CSI) and cursor movement
        CleanCase{"csi_colour", "\x1b[31mrojo\x1b[0m", "rojo", "rojo"},
        CleanCase{"csi_cursor_movement", "a\x1b[2J\x1b[Hb", "ab", "ab"},
        // window title (OSC) ended by BEL and by ST; a hyperlink
        CleanCase{"osc_title_ended_by_bel", "\x1b]0;hola\x07titulo", "titulo", "titulo"},
        CleanCase{"osc_hyperlink_ended_by_st", "\x1b]8;;http://x\x1b\\enlace\x1b]8;;\x1b\\", "enlace", "enlace"},
        // an unterminated OSC swallows the rest, never reaching the terminal
        CleanCase{"unterminated_osc", "antes\x1b]52;c;ZXZpbA==", "antes", "antes"},
        // the C1 forms (UTF-8 encoded U+009B and U+009D)
        CleanCase{"c1_csi", "x\xC2\x9B" "31my", "xy", "xy"},
        CleanCase{"c1_osc", "x\xC2\x9D" "0;t\x07y", "xy", "xy"},
        // a lone ESC, two-byte sequences, and other controls
        CleanCase{"lone_esc_and_two_byte_sequences", "a\x1b" "7b\x1b", "ab", "ab"},
        CleanCase{"other_controls", "uno\rdos\bbell\x07\x7f", "unodosbell", "unodosbell"},
        // line feeds and tabs: kept in text, single spaces on one line
        CleanCase{"line_feeds_and_tabs", "a\nb\tc", "a\nb\tc", "a b c"},
        // bidirectional overrides that can disguise a name
        CleanCase{"right_to_left_override", "fac\xE2\x80\xAEtxt.exe", "factxt.exe", "factxt.exe"},
        CleanCase{"isolates", "a\xE2\x81\xA6" "b\xE2\x81\xA9", "ab", "ab"},
        // invalid UTF-8 is replaced, not passed on
        CleanCase{"invalid_utf8", std::string("a\xC3", 2), "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quenvar::cli
