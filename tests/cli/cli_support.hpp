#pragma once
// Helpers of the console program's tests: running the built program as a user
// would, running it in-process with string streams, and storing an account.

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cli/console.hpp"
#include "cli/dispatcher.hpp"
#include "platform/credentials.hpp"
#include "store/config.hpp"
#include "support/fake_gitea.hpp"
#include "support/files.hpp"

namespace quenvar::cli::testing {

namespace fs = std::filesystem;

// The built console program: $QUENVAR_BUILD_DIR/quenvar, else the one beside
// the test program's build folder.
fs::path quenvar_binary();

// The expected-output file `name` of tests/cli/golden.
std::string golden(const std::string& name);

using quenvar::testing::read_text;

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

// The context of a run signed in as "ana" (token "tok") whose server is an
// address where nothing listens: for parts that must not need the server.
ConsoleContext offline_context(store::Config config, git::GitIdentity identity, ConsoleIo io);

// What a handler answered and printed when run directly, in an offline
// context, with the words `args` (command word first) and nothing typed;
// handlers never print on the error stream, and this checks it.
struct HandlerRun {
  CommandResult result;
  std::string out;
};
HandlerRun run_offline(CommandHandler handler, const store::Config& config, const git::GitIdentity& identity,
                       const std::vector<std::string>& args);

// A signed-in account at `url` with the user "ana".
store::Server test_server(const std::string& url);

}  // namespace quenvar::cli::testing
