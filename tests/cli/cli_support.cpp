/*
 * Helpers for the console tests: find and start the built program, run cli_run in-process over
 * string streams, save a config into the program's database, and build handler contexts whose
 * Gitea address has nothing listening. The in-process runs hand cli_run or the handler stream
 * objects, then copy out what was written after the call returns. run_offline also fails the test
 * if anything reached the error stream.
 */
#include "cli_support.hpp"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include "gitea/client.hpp"
#include "platform/process.hpp"
#include "store/database.hpp"
#include "support/closed_port.hpp"

namespace quenvar::cli::testing {

fs::path quenvar_binary() {
  // A non-empty QUENVAR_BUILD_DIR wins, and an empty value counts as unset. Otherwise the program
  // is looked up two folders above the test executable: /b/tests/cli_tests gives /b/quenvar.
  if (const char* dir = std::getenv("QUENVAR_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return fs::path(dir) / "quenvar";
  }
  return platform::self_executable().parent_path().parent_path() / "quenvar";
}

std::string golden(const std::string& name) {
  // The path comes from __FILE__ rather than the working folder, so golden files are found next to
  // this source file.
  return read_text(fs::path(__FILE__).parent_path() / "golden" / name);
}

quenvar::testing::ProcessResult run_quenvar(const std::vector<std::string>& args,
                                            quenvar::testing::ProcessOptions options) {
  std::vector<std::string> argv{quenvar_binary().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return quenvar::testing::run_process(argv, options);
}

InProcessRun run_in_process(const std::vector<std::string>& args, const ConsoleServices& services,
                            const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const ConsoleIo io{in, out, err};
  InProcessRun run;
  run.code = cli_run(args, io, services);
  run.out = out.str();
  run.err = err.str();
  return run;
}

ConsoleServices memory_services(std::shared_ptr<platform::MemoryCredentialStore> store) {
  ConsoleServices services;
  services.credentials = std::move(store);
  return services;
}

void save_stored_config(const store::Config& config) {
  const auto path = store::database_path();
  // Setup failures become exceptions, so a test stops before it runs against a missing config.
  if (!path) throw std::runtime_error(path.error());
  if (auto saved = store::save_config(*path, config); !saved) throw std::runtime_error(saved.error());
}

ConsoleContext offline_context(store::Config config, git::GitIdentity identity, ConsoleIo io) {
  // closed_base_url points at an address with nothing listening, so any server call from the
  // handler fails.
  return ConsoleContext{
      .config = std::move(config),
      .identity = std::move(identity),
      .gitea = gitea::gitea_client_new(platform::make_http_client(), quenvar::testing::closed_base_url(), "tok"),
      .login = "ana",
      .io = io,
  };
}

HandlerRun run_offline(CommandHandler handler, const store::Config& config, const git::GitIdentity& identity,
                       const std::vector<std::string>& args) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  const ConsoleContext context = offline_context(config, identity, ConsoleIo{in, out, err});
  HandlerRun done;
  done.result = handler(context, parse_command_line(args));
  done.out = out.str();
  EXPECT_EQ(err.str(), "");
  return done;
}

store::Server test_server(const std::string& url) {
  return store::Server{.url = url, .username = "ana", .fullName = "Ana Pérez", .email = "ana@example.org"};
}

}  // namespace quenvar::cli::testing
