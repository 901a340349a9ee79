#include "cli/special_words.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "cli/help_texts.hpp"
#include "cli/text.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace quenvar::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOpenFailed = "No se pudo abrir Quenvar: {}";

bool is_runnable_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string system_error_text(int code) { return fmt::format("{} (código {})", std::strerror(code), code); }

// posix_spawn attributes and file actions released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  bool ok() const { return attr_ok_ && actions_ok_; }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_{};
  posix_spawn_file_actions_t actions_{};
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

// Starts `program` detached; the system's error code on failure.
int spawn_detached(const fs::path& program) {
  SpawnSetup setup;
  if (!setup.ok()) return ENOMEM;
  sigset_t empty;
  sigemptyset(&empty);
  sigset_t all;
  sigfillset(&all);
  int rc = ::posix_spawnattr_setsigmask(setup.attr(), &empty);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(setup.attr(), &all);
  if (rc == 0) rc = ::posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // A terminal is shared, so the windowed program's messages show where the
  // user typed the command. A pipe or file is not: the windowed program would
  // keep it open for as long as it runs, and whoever reads the console's
  // output (a script, `quenvar abrir | less`) would wait for the window to close.
  for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    if (rc == 0 && ::isatty(fd) == 0) {
      rc = ::posix_spawn_file_actions_addopen(setup.actions(), fd, "/dev/null", O_WRONLY, 0);
    }
  }
  // Nothing else the console holds open belongs to the windowed program.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
  if (rc != 0) return rc;
  const std::string path = program.string();
  std::array<char*, 2> argv = {const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = 0;
  // Not waited for: the console program ends right after, and the windowed
  // program is then adopted by the system.
  return ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
}

}  // namespace

bool is_help_word(std::string_view word) {
  return word.empty() || word == "?" || word == "/?" || word == "-h" || word == "--help" || word == "help" ||
         word == "ayuda";
}

bool is_version_word(std::string_view word) { return word == "-v" || word == "--version" || word == "version"; }

bool is_special_word(std::string_view word) { return is_help_word(word) || is_version_word(word) || word == "abrir"; }

void print_help(const CommandLine& command_line, std::ostream& out) {
  if (command_line.positionals.empty()) {
    out << console_manual();
    return;
  }
  const std::string& typed = command_line.positionals.front();
  if (const auto topic = help_topic(lower_text(typed))) {
    out << *topic << '\n';
    return;
  }
  out << "No hay ayuda para «" << terminal_line(typed) << "».\n\n" << console_manual();
}

std::optional<fs::path> find_windowed_program(const fs::path& console_program) {
  if (!console_program.empty()) {
    fs::path beside = console_program.parent_path() / kWindowedProgramName;
    if (is_runnable_file(beside)) return beside;
  }
  fs::path on_path = platform::find_on_path(kWindowedProgramName);
  if (!on_path.empty()) return on_path;
  return std::nullopt;
}

std::expected<void, std::string> open_windowed_program(std::ostream& out) {
  const auto program = find_windowed_program(platform::self_executable());
  if (!program) {
    return std::unexpected(fmt::format(
        fmt::runtime(kOpenFailed),
        fmt::format("no se encuentra el programa «{}» junto a la consola ni en el PATH", kWindowedProgramName)));
  }
  if (const int rc = spawn_detached(*program); rc != 0) {
    return std::unexpected(fmt::format(fmt::runtime(kOpenFailed), system_error_text(rc)));
  }
  out << "Abriendo Quenvar…\n";
  return {};
}

std::optional<std::expected<void, std::string>> answer_special_word(const CommandLine& command_line, std::ostream& out) {
  if (is_help_word(command_line.word)) {
    print_help(command_line, out);
    return std::expected<void, std::string>{};
  }
  if (is_version_word(command_line.word)) {
    out << version_text() << '\n';
    return std::expected<void, std::string>{};
  }
  if (command_line.word == "abrir") return open_windowed_program(out);
  return std::nullopt;
}

}  // namespace quenvar::cli
