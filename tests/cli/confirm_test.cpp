/*
 * Tests confirm and confirm_unless_si. confirm prints the question followed by " (s/n): ", reads
 * one line and turns it into yes or no. confirm_unless_si answers yes without asking when the
 * parsed command line carries the si flag. Each case builds a ConsoleIo over string streams, so
 * the prompt, the error stream and whatever input is left unread can all be checked exactly.
 */
#include "cli/confirm.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace quenvar::cli {
namespace {

// One input and the answer it must give. The input also becomes the test name through case_name,
// so each case has to produce a distinct name.
struct AnswerCase {
  std::string input;
  bool yes;
};

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, AreReadFromOneLine) {
  std::istringstream in(GetParam().input);
  std::ostringstream out;
  std::ostringstream err;
  const ConsoleIo io{in, out, err};
  EXPECT_EQ(confirm(io, "¿Seguro?"), GetParam().yes) << GetParam().input;
  EXPECT_EQ(out.str(), "¿Seguro? (s/n): ");
  EXPECT_EQ(err.str(), "");
}

// The table fixes which answers count as yes: s, si, sí, y and yes in any case, with surrounding
// spaces or a trailing carriage return allowed. Anything else is no, and so is an empty line, no
// input at all, two words, or a line carrying a stray byte after s. "\ns\n" is no because only the
// first line, which is empty, is read.
INSTANTIATE_TEST_SUITE_P(
    Console, Answers,
    ::testing::Values(AnswerCase{"s\n", true}, AnswerCase{"S\n", true}, AnswerCase{"  si  \n", true},
                      AnswerCase{"Sí\n", true}, AnswerCase{"SÍ\r\n", true}, AnswerCase{"y\n", true},
                      AnswerCase{"YES\n", true}, AnswerCase{"s", true},  // last line without its line end
                      AnswerCase{"no\n", false}, AnswerCase{"\n", false}, AnswerCase{"", false},
                      AnswerCase{"sii\n", false}, AnswerCase{"s n\n", false}, AnswerCase{"\ns\n", false},
                      AnswerCase{std::string("s\xFF\n", 3), false}, AnswerCase{"vale\n", false}),
    [](const auto& info) { return quenvar::testing::case_name(info.param.input); });

// Only the answer line may be consumed: the next getline must still find "resto", so confirm
// cannot read ahead of the line end.
TEST(Confirm, ReadsOnlyOneLine) {
  std::istringstream in("s\nresto\n");
  std::ostringstream out;
  const ConsoleIo io{in, out, out};
  EXPECT_TRUE(confirm(io, "Pregunta"));
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "resto");
}

TEST(Confirm, SiAnswersYesWithoutAskingOrReading) {
  std::istringstream in("no\n");
  std::ostringstream out;
  const ConsoleIo io{in, out, out};
  // The flag is given as "--SI" in upper case and still counts, so it is matched without regard to
  // case.
  const std::vector<std::string> with_si = {"eliminar", "informe", "--SI"};
  EXPECT_TRUE(confirm_unless_si(io, parse_command_line(with_si), "¿Seguro?"));
  EXPECT_EQ(out.str(), "");
  // tellg still at 0 shows that nothing was taken from in when the flag is present.
  EXPECT_EQ(in.tellg(), 0);

  const std::vector<std::string> without = {"eliminar", "informe"};
  EXPECT_FALSE(confirm_unless_si(io, parse_command_line(without), "¿Seguro?"));
  EXPECT_EQ(out.str(), "¿Seguro? (s/n): ");
}

TEST(Confirm, ClosedInputIsNo) {
  std::istringstream in;
  // badbit makes the input unreadable from the start; the answer must then be no.
  in.setstate(std::ios::badbit);
  std::ostringstream out;
  const ConsoleIo io{in, out, out};
  EXPECT_FALSE(confirm(io, "¿Seguro?"));
}

}  // namespace
}  // namespace quenvar::cli
