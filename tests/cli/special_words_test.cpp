// The words the program answers before it touches any file: help, topics,
// the version and `abrir`, run as the user runs them.

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "cli_support.hpp"
#include "support/case_names.hpp"
#include "support/env_guard.hpp"

namespace quenvar::cli {
namespace {

namespace fs = std::filesystem;
using testing::golden;
using testing::run_quenvar;

// Nothing under the per-user folders: no database, no moved history folders.
void expect_no_files_written(const quenvar::testing::IsolatedHome& home) {
  // Walks the isolated home. Folders are allowed, but any regular file fails the check and names
  // its path.
  for (const auto& entry : fs::recursive_directory_iterator(home.root())) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
}

class HelpWords : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each set of arguments must print the manual exactly, with exit 0, nothing on stderr and no file
// written.
TEST_P(HelpWords, PrintTheManual) {
  quenvar::testing::IsolatedHome home;
  const auto run = run_quenvar(GetParam());
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, golden("manual.txt"));
  EXPECT_EQ(run.err, "");
  expect_no_files_written(home);
}

// Help words are matched in any case ("AYUDA", "-H"). The empty argument list and options alone
// also print the manual.
INSTANTIATE_TEST_SUITE_P(Console, HelpWords,
                         ::testing::Values(std::vector<std::string>{}, std::vector<std::string>{"ayuda"},
                                           std::vector<std::string>{"help"}, std::vector<std::string>{"?"},
                                           std::vector<std::string>{"/?"}, std::vector<std::string>{"-h"},
                                           std::vector<std::string>{"--help"}, std::vector<std::string>{"AYUDA"},
                                           std::vector<std::string>{"-H"},
                                           // no word at all: options alone never reach the commands
                                           std::vector<std::string>{"-p", "web"},
                                           std::vector<std::string>{"--si"}),
                         [](const auto& info) { return quenvar::testing::case_name(info.param); });

struct TopicCase {
  std::vector<std::string> args;
  // For example, "descargar" selects topic_descargar.txt.
  std::string topic;  // golden file topic_<topic>.txt
};

class TopicWords : public ::testing::TestWithParam<TopicCase> {};

TEST_P(TopicWords, PrintTheirTopic) {
  const auto run = run_quenvar(GetParam().args);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, golden("topic_" + GetParam().topic + ".txt"));
  EXPECT_EQ(run.err, "");
}

// Each word of a family, after "ayuda", selects that family's topic file: "bajar" selects
// topic_descargar.txt and "abrir" selects topic_proyectos.txt. The families give 31 cases, and
// five more are added below.
std::vector<TopicCase> every_topic_word() {
  const std::vector<std::pair<std::string, std::vector<std::string>>> families = {
      {"proyectos", {"lista", "proyectos", "abrir"}},
      {"acciones", {"acciones", "lanzar", "ejecuciones"}},
      {"versiones", {"versiones", "publicar"}},
      {"revisiones", {"revisiones", "aprobar", "pedir-cambios", "integrar"}},
      {"solicitar-revision", {"solicitar-revision", "revision"}},
      {"conflictos", {"conflictos", "resolver"}},
      {"traer-novedades", {"traer-novedades", "novedades"}},
      {"versiones-trabajo", {"versiones-trabajo", "trabajo", "crear", "cambiar", "eliminar"}},
      {"estado", {"estado", "comprobar"}},
      {"descargar", {"descargar", "descarga", "bajar"}},
      {"subir", {"subir", "carga", "cargar"}},
  };
  std::vector<TopicCase> cases;
  for (const auto& [topic, words] : families) {
    for (const auto& word : words) cases.push_back({{"ayuda", word}, topic});
  }
  // Any help word asks, the topic word is compared in lower case, and only the
  // first argument after the help word counts.
  cases.push_back({{"ayuda", "BAJAR"}, "descargar"});
  cases.push_back({{"-h", "subir"}, "subir"});
  cases.push_back({{"--help", "Cargar"}, "subir"});
  // "subir" is ignored: only the first word after the help word is read.
  cases.push_back({{"help", "estado", "subir"}, "estado"});
  cases.push_back({{"?", "trabajo"}, "versiones-trabajo"});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Console, TopicWords, ::testing::ValuesIn(every_topic_word()),
                         [](const auto& info) { return quenvar::testing::case_name(info.param.args); });

// The first line of each topic is fixed; the rest is our own wording.
TEST(HelpTopics, BeginWithTheirFixedFirstLine) {
  const std::vector<std::pair<std::string, std::string>> first_lines = {
      {"proyectos", "quenvar proyectos   Lista tus proyectos con su estado."},
      {"acciones", "quenvar acciones"},
      {"versiones", "quenvar versiones"},
      {"solicitar-revision",
       "quenvar solicitar-revision [--revisor <usuario>]… [--titulo \"…\"] [--descripcion \"…\"]"},
      {"conflictos", "quenvar conflictos"},
      {"traer-novedades", "quenvar traer-novedades"},
      {"versiones-trabajo",
       "Versiones de trabajo: cambios aparte, sin tocar la principal, hasta que se revisan e integran."},
      {"estado", "quenvar estado [--proyecto <nombre>]"},
      {"descargar", "quenvar descargar"},
      {"subir", "quenvar subir [-m \"mensaje\"]"},
  };
  for (const auto& [topic, first] : first_lines) {
    const std::string text = golden("topic_" + topic + ".txt");
    EXPECT_EQ(text.substr(0, text.find('\n')), first) << topic;
  }
  const std::string projects = golden("topic_proyectos.txt");
  // The proyectos topic is compared whole, so it holds exactly these two lines.
  EXPECT_EQ(projects,
            "quenvar proyectos   Lista tus proyectos con su estado.\n"
            "quenvar abrir       Abre la ventana de Quenvar (para añadir proyectos, iniciar sesión…).\n");
  const std::string reviews = golden("topic_revisiones.txt");
  const std::string first = reviews.substr(0, reviews.find('\n'));
  // Only the start and end of this line are fixed, so the padding between them may vary.
  EXPECT_TRUE(first.starts_with("quenvar revisiones  ")) << first;
  EXPECT_TRUE(first.ends_with("  Lo que tienes pendiente de aprobar y tus solicitudes")) << first;
}

TEST(HelpTopics, UnknownTopicNamesTheWordAsTypedThenTheManual) {
  // Words that mean something elsewhere ("ayuda", "version", "help") are not topics. "revisión"
  // with an accent matches neither "revision" nor "revisiones". Each unknown word is quoted as
  // typed and still exits 0.
  for (const std::string word : {"Foo", "ayuda", "version", "help", "revisión"}) {
    const auto run = run_quenvar({"ayuda", word});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "No hay ayuda para «" + word + "».\n\n" + golden("manual.txt")) << word;
    EXPECT_EQ(run.err, "");
  }
}

TEST(VersionWords, PrintTheVersionWithoutTouchingAnyFile) {
  quenvar::testing::IsolatedHome home;
  // Version words are matched in any case, and arguments after them are ignored.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"version"}, {"-v"}, {"--version"}, {"-V"},
                                              {"VERSION"}, {"--VERSION", "extra"}}) {
    const auto run = run_quenvar(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, "Quenvar 1.0.12\n");
    EXPECT_EQ(run.err, "");
  }
  expect_no_files_written(home);
}

TEST(SpecialWords, AHelpFlagAfterACommandWordIsNoHelp) {
  quenvar::testing::IsolatedHome home;
  // After a command word, "-h" is just an option. The command runs and, with no session in the
  // isolated home, fails with exit 1.
  const auto run = run_quenvar({"subir", "-h"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: No has iniciado sesión. Abre Quenvar (quenvar abrir) y conéctate.\n");
}

// ---------------------------------------------------------------------------
// abrir: the console program is copied into a folder of its own, so that what
// lies beside it is under the test's control.

class OpenWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(console_dir_);
    // Copying the binary into a fresh folder means only files this test writes can be found beside
    // it.
    fs::copy_file(testing::quenvar_binary(), console_dir_ / "quenvar");
    fs::create_directories(markers_);
  }

  // A stand-in for the windowed program: notes its session, its input and
  // that it started, stays alive until the test lets it go (or its folder
  // is gone, or a minute has passed), then notes that it was not ended.
  void write_app(const fs::path& folder) const {
    fs::create_directories(folder);
    const fs::path app = folder / "quenvar-app";
    // The script writes its session id (field 6 of /proc/<pid>/stat), its pid, the target of its
    // standard input and its argument count into MARKERS. It then polls every 0.05 s, up to 1200
    // times, which is about a minute, until "release" appears or the markers folder is removed,
    // and finally touches "still-running".
    std::ofstream(app) << "#!/bin/sh\n"
                          "cut -d' ' -f6 /proc/$$/stat > \"$MARKERS/sid\"\n"
                          "echo $$ > \"$MARKERS/pid\"\n"
                          "readlink /proc/$$/fd/0 > \"$MARKERS/stdin\"\n"
                          "echo \"$#\" > \"$MARKERS/args\"\n"
                          "i=0\n"
                          "while [ -d \"$MARKERS\" ] && [ ! -e \"$MARKERS/release\" ] && [ $i -lt 1200 ]; do\n"
                          "  sleep 0.05; i=$((i + 1))\n"
                          "done\n"
                          "touch \"$MARKERS/still-running\"\n";
    // owner_all includes the execute bit, so the script can be started.
    fs::permissions(app, fs::perms::owner_all);
  }

  quenvar::testing::ProcessResult open(const std::string& path) const {
    quenvar::testing::ProcessOptions options;
    // PATH is set to the given list, so the test decides which folders can supply quenvar-app.
    options.env = {{"PATH", path}, {"MARKERS", markers_.string()}};
    std::vector<std::string> argv{(console_dir_ / "quenvar").string(), "abrir"};
    return quenvar::testing::run_process(argv, options);
  }

  // Polls every 20 ms and checks once more after the deadline, so a file that appears at the very
  // end still counts.
  static bool wait_for(const fs::path& file, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(file)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(file);
  }

  quenvar::testing::TempDir dir_;
  // dir_ is declared first, so it is built before these two paths are derived from it.
  fs::path console_dir_ = dir_.path() / "bin";
  fs::path markers_ = dir_.path() / "markers";
};

TEST_F(OpenWindow, MissingWindowedProgramIsAClearError) {
  // No quenvar-app beside the console, so the lookup falls to the system folders in PATH.
  const auto run = open("/usr/bin:/bin");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "Error: No se pudo abrir Quenvar: no se encuentra el programa «quenvar-app» junto a la consola ni en el "
            "PATH\n");
}

TEST_F(OpenWindow, StartsTheProgramBesideItDetachedWithoutWaiting) {
  write_app(console_dir_);
  const auto run = open("/usr/bin:/bin");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Abriendo Quenvar…\n");
  EXPECT_EQ(run.err, "");
  // The console ended while the windowed program was still held.
  EXPECT_FALSE(fs::exists(markers_ / "still-running"));

  ASSERT_TRUE(wait_for(markers_ / "args", std::chrono::seconds(10)));
  // "0" means the app was started with no arguments.
  EXPECT_EQ(testing::read_text(markers_ / "args"), "0\n");
  EXPECT_EQ(testing::read_text(markers_ / "stdin"), "/dev/null\n");
  // A session of its own: closing the terminal does not end it.
  EXPECT_EQ(testing::read_text(markers_ / "sid"), testing::read_text(markers_ / "pid"));
  // And it outlives the console program.
  std::ofstream(markers_ / "release").flush();
  // Once released, the app finishes its loop after the console has exited.
  EXPECT_TRUE(wait_for(markers_ / "still-running", std::chrono::seconds(10)));
}

TEST_F(OpenWindow, FallsBackToThePath) {
  // quenvar-app exists only in a folder listed first in PATH, not beside the console.
  const fs::path elsewhere = dir_.path() / "otra";
  write_app(elsewhere);
  const auto run = open(elsewhere.string() + ":/usr/bin:/bin");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.out, "Abriendo Quenvar…\n");
  EXPECT_TRUE(wait_for(markers_ / "args", std::chrono::seconds(10)));
}

TEST_F(OpenWindow, AFileThatCannotRunIsNotTaken) {
  std::ofstream(console_dir_ / "quenvar-app") << "no soy un programa\n";
  // Without the execute bit, the file beside the console is refused. Only the start of the error
  // is fixed.
  fs::permissions(console_dir_ / "quenvar-app", fs::perms::owner_read | fs::perms::owner_write);
  const auto run = open("/usr/bin:/bin");
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.starts_with("Error: No se pudo abrir Quenvar: ")) << run.err;
}

}  // namespace
}  // namespace quenvar::cli
