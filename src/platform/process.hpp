#pragma once
// Starting a child program without a shell and capturing everything it prints.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace quenvar::platform {

struct ProcessResult {
  std::string out;    // everything written to standard output
  std::string err;    // everything written to standard error
  int exit_code = 0;  // 128 + signal number when the child was killed by a signal
};

enum class SpawnFailure {
  ProgramNotFound,  // the program file does not exist
  Other,            // any other failure to start, read or wait
};

struct SpawnError {
  SpawnFailure kind = SpawnFailure::Other;
  std::string detail;  // the system's message and code, e.g. "Permission denied (código 13)"
};

struct ProcessRequest {
  std::string program;                 // absolute path, or a bare name searched on PATH
  std::vector<std::string> args;       // argv[1..]; each element is one argument
  std::filesystem::path working_dir;   // empty: the caller's
  std::vector<std::string> env;        // complete environment, "NAME=value"
};

// Runs the program to its end. Standard input is /dev/null; both output pipes
// are drained together, so no amount of output can block the child. No time
// limit and no size limit.
std::expected<ProcessResult, SpawnError> run_process(const ProcessRequest& request);

// The current process's environment as "NAME=value" texts.
std::vector<std::string> current_environment();

// Removes every entry named `name` and, when `value` is given, appends NAME=value.
void env_remove(std::vector<std::string>& env, std::string_view name);
void env_set(std::vector<std::string>& env, std::string_view name, std::string_view value);

// Absolute path of the running program, or empty when it cannot be read.
std::filesystem::path self_executable();

// The first executable `name` in an absolute PATH entry; empty when none.
// Relative and empty PATH entries are skipped, so a program in the current
// folder (a project folder, say) is never picked up by accident.
std::filesystem::path find_on_path(std::string_view name);

}  // namespace quenvar::platform
