// The console's "Error: …" line stays one line, whatever line breaks the text
// of the server, of git or of the user's own typing holds.

#include "cli/error_line.hpp"

#include <gtest/gtest.h>

#include "cli/cmd_sync.hpp"
#include "cli/console.hpp"
#include "cli_support.hpp"
#include "git/outcome.hpp"
#include "support/env_guard.hpp"

namespace quenvar::cli {
namespace {

using testing::memory_services;
using testing::run_in_process;

const std::string kClashTail = "\nArchivos afectados:\n  - a.txt\n  - docs/b c.txt \n" + std::string(kConflictHint);

TEST(ConsoleErrorText, LineBreaksBecomeSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"El servidor respondió 500: línea uno\nlínea dos", "El servidor respondió 500: línea uno línea dos"},
      {"uno\r\ndos\rtres\vcuatro\fcinco", "uno dos tres cuatro cinco"},
      {"uno\xE2\x80\xA8" "dos\xE2\x80\xA9tres\xC2\x85" "cuatro", "uno dos tres cuatro"},
      {"fin con salto\n\r\n", "fin con salto"},
      {"\x1b[31mrojo\x1b[0m\tcon tabulador", "rojo con tabulador"},
      {"no conozco «sub\nir»", "no conozco «sub ir»"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(console_error_text(text), shown) << text;
}

TEST(ConsoleErrorText, TheLinesErrorsAddOnPurposeKeepTheirPlace) {
  // As report_git_outcome writes it: message, heading, one line per file, hint.
  EXPECT_EQ(console_error_text(std::string(git::kConflictMessage) + kClashTail),
            std::string(git::kConflictMessage) + kClashTail);
  // A message with line breaks before the list still comes out on one line.
  EXPECT_EQ(console_error_text("uno\ndos" + kClashTail), "uno dos" + kClashTail);

  const std::pair<std::string, std::string> cases[] = {
      // the conflict choice left open
      {"Falta elegir en: a\nb.txt, c.txt.\nUsa --mio, --servidor o <archivo>=mio|servidor (mira «quenvar conflictos»).",
       "Falta elegir en: a b.txt, c.txt.\nUsa --mio, --servidor o <archivo>=mio|servidor (mira «quenvar conflictos»)."},
      // a final labelled line: the names after the label stay on it
      {"Este proyecto exige 2 aprobación(es): indica revisores con --revisor <usuario>.\nPueden revisar: lu\nis, bea\n",
       "Este proyecto exige 2 aprobación(es): indica revisores con --revisor <usuario>.\nPueden revisar: lu is, bea"},
      {"¿Sobre qué proyecto? Entra en su carpeta o indícalo con --proyecto <nombre>.\nTus proyectos: A\r\nB, C",
       "¿Sobre qué proyecto? Entra en su carpeta o indícalo con --proyecto <nombre>.\nTus proyectos: A B, C"},
      {"Tus proyectos: A", "Tus proyectos: A"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(console_error_text(text), shown) << text;

  // Something that only looks like one of them somewhere else is flattened.
  const std::string lookalikes[] = {"x" + kClashTail + "\nmás", "x\nArchivos afectados:\n" + std::string(kConflictHint),
                                    "x\nUsa --mio, --servidor o <archivo>=mio|servidor (mira «quenvar conflictos»). y",
                                    "x\nPueden revisar a\nb"};
  for (const std::string& text : lookalikes) {
    EXPECT_EQ(console_error_text(text).find('\n'), std::string::npos) << text;
  }
}

class ErrorLine : public ::testing::Test {
 protected:
  void SetUp() override {
    store::Config config;
    config.server = testing::test_server("http://127.0.0.1:9");
    testing::save_stored_config(config);
  }
  quenvar::testing::IsolatedHome home_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
};

TEST_F(ErrorLine, ATypedWordWithALineFeedIsNamedOnOneLine) {
  ASSERT_TRUE(store_->write("Quenvar", "ana@http://127.0.0.1:9", "tok-ana"));
  const auto run = run_in_process({"sub\nIR"}, memory_services(store_));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: No conozco la orden «sub ir». Escribe «quenvar ayuda» para ver todas.\n");
}

TEST_F(ErrorLine, AnOutsideErrorTextWithLineBreaksIsOneLine) {
  store_->fail_with("sin servicio\r\nError: inventado\n");
  const auto run = run_in_process({"proyectos"}, memory_services(store_));
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: No se pudo acceder al almacén de credenciales: sin servicio Error: inventado\n");
}

}  // namespace
}  // namespace quenvar::cli
