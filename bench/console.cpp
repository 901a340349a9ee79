// Prints how long `quenvar estado` takes on a project of a few thousand
// files, against the two git commands it cannot do without on the same clone
// (a fetch from the server and `git status --porcelain=v2`), and their ratio.
//
// `estado` is the console command people type most. Everything the program
// adds to those two commands (reading the database, asking the keyring for
// the token, the git calls behind the status, printing) shows in the ratio.
//
// The program reads its token from the Secret Service as installed, so the
// benchmark runs itself inside a private D-Bus session with an unlocked
// gnome-keyring (dbus-run-session and gnome-keyring-daemon must be
// installed); the server is the fake Gitea on 127.0.0.1, git over HTTP.
//
// It also prints the bare start-up (`quenvar --version` against
// `git --version`, time and page faults) and how many shared libraries the
// program maps: at start-up, and over a whole `estado`.
// Usage: bench_console [runs] [files]

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "git/runner.hpp"
#include "gitea/session.hpp"
#include "platform/credentials.hpp"
#include "platform/process.hpp"
#include "store/config.hpp"
#include "store/database.hpp"
#include "support/env_guard.hpp"
#include "support/fake_gitea.hpp"
#include "support/files.hpp"
#include "support/git_fixture.hpp"
#include "timing.hpp"

using namespace quenvar;
namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;

namespace {

constexpr const char* kSessionVariable = "QUENVAR_BENCH_KEYRING_SESSION";
constexpr const char* kKeyringPassword = "quenvar-bench";

// Runs this program again inside a private D-Bus session; returns only on failure.
int restart_in_session(int argc, char** argv) {
  ::setenv(kSessionVariable, "1", 1);
  std::vector<std::string> args{"dbus-run-session", "--", platform::self_executable().string()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::vector<char*> pointers;
  for (auto& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  ::execvp(pointers[0], pointers.data());
  fmt::print(stderr, "no se pudo iniciar dbus-run-session (¿está instalado?)\n");
  return 1;
}

// One timed run; false when the program did not end as expected.
bool timed(const platform::ProcessRequest& request, std::vector<double>& times, std::string* output = nullptr) {
  const auto start = Clock::now();
  const auto result = platform::run_process(request);
  times.push_back(ms_since(start));
  if (!result || result->exit_code != 0) {
    fmt::print(stderr, "{} falló: {}\n", request.program, result ? result->err : std::string("no arrancó"));
    return false;
  }
  if (output != nullptr) *output = result->out;
  return true;
}

// Minor page faults of one run of a program that starts no program of its
// own: the growth of the waited-for children's total.
long page_faults(const platform::ProcessRequest& request) {
  rusage before{}, after{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  (void)platform::run_process(request);
  ::getrusage(RUSAGE_CHILDREN, &after);
  return after.ru_minflt - before.ru_minflt;
}

std::size_t count_lines_with(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// Shared libraries the dynamic loader maps for one run of `request`'s
// program (itself, the loader and the kernel's vDSO apart), from the
// loader's own log: one "generating link map" per library, whether needed
// at start or opened later.
std::size_t libraries_mapped(platform::ProcessRequest request, const fs::path& log_folder) {
  fs::remove_all(log_folder);
  fs::create_directories(log_folder);
  platform::env_set(request.env, "LD_DEBUG", "files");
  platform::env_set(request.env, "LD_DEBUG_OUTPUT", (log_folder / "ld").string());
  (void)platform::run_process(request);
  // One log per process (git's included); the program's is the one whose
  // first libraries are needed by it.
  const std::string needed_by = "needed by " + request.program + " ";
  for (const auto& entry : fs::directory_iterator(log_folder)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string log = text.str();
    if (log.find(needed_by) != std::string::npos) return count_lines_with(log, "generating link map");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv(kSessionVariable) == nullptr) return restart_in_session(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  const int file_count = argc > 2 ? std::max(100, std::atoi(argv[2])) : 3000;
  constexpr int kPerFolder = 100;

  const auto build_start = Clock::now();
  testing::FakeGitea gitea;
  testing::GitFixture f(testing::GitFixture::Options{.gitea = &gitea});

  // The keyring lives in the fixture's home, in a runtime folder of its own.
  testing::TempDir runtime;
  fs::permissions(runtime.path(), fs::perms::owner_all, fs::perm_options::replace);
  testing::EnvGuard env;
  env.set("XDG_RUNTIME_DIR", runtime.path().string());
  testing::ProcessOptions unlock;
  unlock.input = kKeyringPassword;
  if (testing::run_process({"gnome-keyring-daemon", "--unlock", "--components=secrets"}, unlock).code != 0) {
    fmt::print(stderr, "no se pudo abrir gnome-keyring-daemon\n");
    return 1;
  }

  // The server's content: folders of documents, and a published version.
  for (int i = 0; i < file_count; ++i) {
    const fs::path folder = f.colleague() / fmt::format("carpeta{:03}", i / kPerFolder);
    if (i % kPerFolder == 0) fs::create_directories(folder);
    testing::write_text(folder / fmt::format("documento{:05}.txt", i), fmt::format("Documento {}\n", i));
  }
  f.colleague_commit("Documentos");
  f.colleague_push();
  f.colleague_tag("v1.0");
  f.project_fetch();
  f.in_project({"merge", "--quiet", "--ff-only", "origin/main"});

  // Signed in as the windowed program leaves it: account and project in the
  // database, token in the keyring.
  store::Config config;
  config.server = store::Server{gitea.base_url(), "ana", "Ana Pérez", "ana@example.org"};
  config.projects.push_back(
      store::Project{"ana/informe", "informe", "ana", "informe", f.server_url(), f.project().string()});
  const auto database = store::database_path();
  if (!database || !store::save_config(*database, config)) {
    fmt::print(stderr, "no se pudo guardar la configuración\n");
    return 1;
  }
  if (auto saved = gitea::save_token_in_credential_store(platform::system_credential_store(), gitea.base_url(), "ana",
                                                         "token-de-ana");
      !saved) {
    fmt::print(stderr, "no se pudo guardar el token: {}\n", saved.error());
    return 1;
  }
  const double build_ms = ms_since(build_start);

  platform::ProcessRequest estado;
  estado.program = (platform::self_executable().parent_path() / "quenvar").string();
  estado.args = {"estado"};
  estado.working_dir = f.project();
  estado.env = platform::current_environment();

  // The same clone as the program sees it (git folder apart, the token in
  // the environment), with nothing around the two commands.
  platform::ProcessRequest fetch;
  fetch.program = git::locate_git();
  fetch.args = {"fetch", "--prune", "--quiet", "origin"};
  fetch.working_dir = f.project();
  fetch.env = git::git_environment(f.user(), f.project());
  platform::ProcessRequest status = fetch;
  status.args = {"status", "--porcelain=v2", "--branch", "--untracked-files=all"};

  // The program's own part: start-up and a refused project name, no git at all.
  platform::ProcessRequest startup = estado;
  startup.args = {"estado", "-p", "ninguno"};

  // Start-up only: the version line, no file or service touched.
  platform::ProcessRequest version = estado;
  version.args = {"--version"};
  platform::ProcessRequest git_version = fetch;
  git_version.args = {"--version"};

  std::vector<double> warm;
  std::string shown;
  for (int i = 0; i < 3; ++i) {  // the page cache, the index, the keyring's first unlock
    if (!timed(estado, warm, &shown) || !timed(fetch, warm) || !timed(status, warm)) return 1;
  }
  std::vector<double> estado_times, bare_times, startup_times, version_times, git_version_times;
  for (int i = 0; i < runs; ++i) {  // interleaved, so that other load touches both alike
    if (!timed(estado, estado_times)) return 1;
    const auto start = Clock::now();
    (void)platform::run_process(startup);  // ends with 1: the name is no project
    startup_times.push_back(ms_since(start));
    std::vector<double> pair;
    if (!timed(fetch, pair) || !timed(status, pair)) return 1;
    bare_times.push_back(pair[0] + pair[1]);
    if (!timed(version, version_times) || !timed(git_version, git_version_times)) return 1;
  }
  const double estado_ms = median(estado_times);
  const double bare_ms = median(bare_times);

  fmt::print("files in the project:            {}\n", file_count);
  fmt::print("set-up time:                     {:.0f} ms\n", build_ms);
  fmt::print("runs:                            {}\n", runs);
  fmt::print("quenvar estado (median):         {:.2f} ms\n", estado_ms);
  fmt::print("git fetch + git status (median): {:.2f} ms\n", bare_ms);
  fmt::print("ratio:                           {:.3f}\n", estado_ms / bare_ms);
  fmt::print("start-up alone (median):         {:.2f} ms\n", median(startup_times));
  fmt::print("quenvar --version (median):      {:.2f} ms, {} page faults\n", median(version_times),
             page_faults(version));
  fmt::print("git --version (median):          {:.2f} ms, {} page faults\n", median(git_version_times),
             page_faults(git_version));
  fmt::print("ratio:                           {:.3f}\n", median(version_times) / median(git_version_times));
  const testing::TempDir logs;
  fmt::print("shared libraries mapped:         {} at start-up, {} over a whole estado\n",
             libraries_mapped(version, logs.path() / "version"), libraries_mapped(estado, logs.path() / "estado"));
  fmt::print("\nwhat estado printed:\n{}", shown);
  return 0;
}
