#pragma once
// Helpers of the console program's tests: running the built program as a user
// would, running it in-process with string streams, and storing an account.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.hpp"
#include "platform/credentials.hpp"
#include "store/config.hpp"
#include "support/fake_gitea.hpp"

namespace quenvar::cli::testing {

namespace fs = std::filesystem;

// The built console program: $QUENVAR_BUILD_DIR/quenvar, else the one beside
// the test program's build folder.
fs::path quenvar_binary();

// The expected-output file `name` of tests/cli/golden.
std::string golden(const std::string& name);

std::string read_text(const fs::path& path);

// Runs the program with `args` (environment inherited, so an IsolatedHome of
// the test applies); `options` may set the folder, variables and input.
quenvar::testing::ProcessResult run_quenvar(const std::vector<std::string>& args,
                                            quenvar::testing::ProcessOptions options = {});

// One in-process run with string streams.
struct InProcessRun {
  int code = -1;
  std::string out;
  std::string err;
};
InProcessRun run_in_process(const std::vector<std::string>& args, const ConsoleServices& services,
                            const std::string& input = "");

// Services with an in-memory credential store.
ConsoleServices memory_services(std::shared_ptr<platform::MemoryCredentialStore> store);

// Saves `config` into the database file the programs use.
void save_stored_config(const store::Config& config);

// A signed-in account at `url` with the user "ana".
store::Server test_server(const std::string& url);

}  // namespace quenvar::cli::testing
