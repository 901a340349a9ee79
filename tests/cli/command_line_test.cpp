/*
 * Tests parse_command_line and option_value. Each ParseCase gives the typed words and the expected
 * record: command word, positionals, options (name to values in typed order) and flags.
 * GivesTheRecord compares all four fields for each case in the table. The other two tests cover
 * invalid UTF-8 in a value and how option_value picks among several names and repeated values.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include "support/case_names.hpp"

namespace quenvar::cli {
namespace {

using Options = std::map<std::string, std::vector<std::string>>;
using Flags = std::set<std::string>;

// One row of the table: the words as typed, then the four fields parse_command_line must produce.
struct ParseCase {
  std::vector<std::string> typed;
  std::string word;
  std::vector<std::string> positionals;
  Options options;
  Flags flags;
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, GivesTheRecord) {
  const auto& c = GetParam();
  const CommandLine line = parse_command_line(c.typed);
  EXPECT_EQ(line.word, c.word);
  EXPECT_EQ(line.positionals, c.positionals);
  EXPECT_EQ(line.options, c.options);
  EXPECT_EQ(line.flags, c.flags);
}

// The command word and option names are lower-cased, but values keep their case. An option takes
// the next word even when it looks like an option, so "-m --si" gives m the value "--si". A
// trailing option gets "". "--name=value" splits at the first "=" only, while "-m=hola" stays a
// positional. A leading "--version" or "-V" with no command becomes the word itself. Repeated
// options keep every value, and "--m" and "-m" share one name.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, ParseTable,
    ::testing::Values(
        ParseCase{{"-p", "web", "descargar"}, "descargar", {}, {{"p", {"web"}}}, {}},
        ParseCase{{"descargar", "-p", "web"}, "descargar", {}, {{"p", {"web"}}}, {}},
        ParseCase{{"SUBIR", "-M", "Hola"}, "subir", {}, {{"m", {"Hola"}}}, {}},
        ParseCase{{"subir", "-m"}, "subir", {}, {{"m", {""}}}, {}},
        ParseCase{{"subir", "-m", "--si"}, "subir", {}, {{"m", {"--si"}}}, {}},
        ParseCase{{"subir", "--Mensaje=Hola=adios"}, "subir", {}, {{"mensaje", {"Hola=adios"}}}, {}},
        ParseCase{{"publicar", "--proyecto=web", "--notas"}, "publicar", {}, {{"proyecto", {"web"}}, {"notas", {""}}}, {}},
        ParseCase{{"subir", "-m=hola"}, "subir", {"-m=hola"}, {}, {}},
        ParseCase{{"solicitar-revision", "--revisor", "ana", "--revisor", "luis"}, "solicitar-revision", {},
                  {{"revisor", {"ana", "luis"}}}, {}},
        ParseCase{{"resolver", "informe.txt=mio"}, "resolver", {"informe.txt=mio"}, {}, {}},
        ParseCase{{"lanzar", "Actualizar", "--dry_run=true", "--SEGUIR"}, "lanzar", {"Actualizar"},
                  {{"dry_run", {"true"}}}, {"seguir"}},
        ParseCase{{"--"}, "", {}, {}, {""}},
        ParseCase{{"--version"}, "--version", {}, {}, {}},
        ParseCase{{"-V"}, "-v", {}, {}, {}},
        ParseCase{{"publicar", "--version", "v1.2.0"}, "publicar", {}, {{"version", {"v1.2.0"}}}, {}},
        ParseCase{{"--help", "subir"}, "--help", {"subir"}, {}, {}},
        ParseCase{{"subir", "--help"}, "subir", {}, {}, {"help"}},
        ParseCase{{"-ñ"}, "-ñ", {}, {}, {}},
        ParseCase{{}, "", {}, {}, {}},
        // Beyond the basic table: full Unicode lower case for names, flags kept once,
        // "-" alone and "-ab" positional, values keep their case, the word too.
        ParseCase{{"publicar", "--CORRECCIÓN", "--corrección"}, "publicar", {}, {}, {"corrección"}},
        ParseCase{{"-", "-ab", "X"}, "-", {"-ab", "X"}, {}, {}},
        ParseCase{{"Crear", "Informe De Marzo", "-P", "Web"}, "crear", {"Informe De Marzo"}, {{"p", {"Web"}}}, {}},
        ParseCase{{"subir", "-m", "uno", "--m", "dos"}, "subir", {}, {{"m", {"uno", "dos"}}}, {}}),
    [](const auto& info) { return quenvar::testing::case_name(info.param.typed); });

// The byte 0xE9 alone is not valid UTF-8, so it becomes U+FFFD, encoded as EF BF BD. The explicit
// length keeps the string at exactly four bytes.
TEST(CommandLine, InvalidUtf8BecomesReplacementCharacters) {
  const std::vector<std::string> typed = {"subir", "-m", std::string("caf\xE9", 4)};
  const CommandLine line = parse_command_line(typed);
  EXPECT_EQ(line.options.at("m"), std::vector<std::string>{"caf\xEF\xBF\xBD"});
}

// The names are tried in the order given, and the first one present wins, with its last value.
// With "--proyecto uno -p dos", the order {"proyecto", "p"} gives "uno" and {"p", "proyecto"}
// gives "dos". A trailing option gives "", but a word parsed as a flag is not an option, so
// option_value gives nullopt. Values are not trimmed.
TEST(OptionValue, FirstNamePresentWinsAndItsLastValueCounts) {
  const std::vector<std::string> both = {"x", "--proyecto", "uno", "-p", "dos"};
  EXPECT_EQ(option_value(parse_command_line(both), {"proyecto", "p"}), "uno");
  EXPECT_EQ(option_value(parse_command_line(both), {"p", "proyecto"}), "dos");

  const std::vector<std::string> repeated = {"x", "-p", "uno", "-p", "dos"};
  EXPECT_EQ(option_value(parse_command_line(repeated), {"proyecto", "p"}), "dos");

  const std::vector<std::string> trailing = {"x", "--mensaje"};
  EXPECT_EQ(option_value(parse_command_line(trailing), {"mensaje"}), "");

  const std::vector<std::string> flag_only = {"x", "--si"};
  EXPECT_EQ(option_value(parse_command_line(flag_only), {"si"}), std::nullopt);
  EXPECT_TRUE(parse_command_line(flag_only).has_flag("si"));

  const std::vector<std::string> untrimmed = {"x", "-m", "  dos espacios  "};
  EXPECT_EQ(option_value(parse_command_line(untrimmed), {"mensaje", "m"}), "  dos espacios  ");
}

}  // namespace
}  // namespace quenvar::cli
