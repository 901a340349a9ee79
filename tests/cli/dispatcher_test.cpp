/*
 * Checks the command table that find_command searches. Every command word and alias must map to
 * its main word, and nothing else may match. Words reach find_command already lower-cased, so
 * every lookup here is exact.
 */
#include "cli/dispatcher.hpp"

#include <set>

#include <gtest/gtest.h>

namespace quenvar::cli {
namespace {

// The two counts tie the table to this list. There must be 21 distinct main words, and the table's
// main words plus aliases must add up to the size of this list, so a word added to the table
// without a line here makes the test fail.
TEST(CommandWords, ThirtyWordsNameTwentyOneCommands) {
  const std::vector<std::pair<std::string, std::string>> words = {
      {"proyectos", "proyectos"},
      {"lista", "proyectos"},
      {"estado", "estado"},
      {"comprobar", "estado"},
      {"subir", "subir"},
      {"carga", "subir"},
      {"cargar", "subir"},
      {"descargar", "descargar"},
      {"descarga", "descargar"},
      {"bajar", "descargar"},
      {"traer-novedades", "traer-novedades"},
      {"novedades", "traer-novedades"},
      {"crear", "crear"},
      {"cambiar", "cambiar"},
      {"eliminar", "eliminar"},
      {"versiones-trabajo", "versiones-trabajo"},
      {"trabajo", "versiones-trabajo"},
      {"conflictos", "conflictos"},
      {"resolver", "resolver"},
      {"solicitar-revision", "solicitar-revision"},
      {"revision", "solicitar-revision"},
      {"revisiones", "revisiones"},
      {"aprobar", "aprobar"},
      {"pedir-cambios", "pedir-cambios"},
      {"integrar", "integrar"},
      {"versiones", "versiones"},
      {"publicar", "publicar"},
      {"acciones", "acciones"},
      {"lanzar", "lanzar"},
      {"ejecuciones", "ejecuciones"},
  };
  std::set<std::string> commands;
  for (const auto& [word, main_word] : words) {
    const CommandWord* command = find_command(word);
    ASSERT_NE(command, nullptr) << word;
    EXPECT_EQ(command->main_word, main_word) << word;
    commands.insert(std::string(command->main_word));
  }
  EXPECT_EQ(commands.size(), 21u);
  std::size_t listed = 0;
  // Each table entry contributes its main word and every one of its aliases.
  for (const auto& command : command_table()) listed += 1 + command.aliases.size();
  EXPECT_EQ(listed, words.size());
}

TEST(CommandWords, MatchOnlyExactly) {
  // The word arrives lower-cased; nothing else is forgiven.
  for (const std::string word : {"subirr", "sub", "revisión", "Subir", "", "ayuda", "abrir", "version", "-h",
                                 "proyecto", "lista ", "versiones_trabajo"}) {
    EXPECT_EQ(find_command(word), nullptr) << word;
  }
}

}  // namespace
}  // namespace quenvar::cli
