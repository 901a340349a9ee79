/*
 * Runs one console invocation. It parses the arguments and answers a special word without any
 * setup. Otherwise it moves the old history folder, builds the signed-in context from the stored
 * config, the credential store and an HTTP client, dispatches the word and records its activity.
 * Every error, from the context build or from the handler, ends up as one result that is printed
 * once as "Error: …" with exit code 1; success exits 0. cli_main binds argv and the standard
 * streams, while tests call cli_run with their own streams and services.
 */
#include "cli/console.hpp"

#include <iostream>
#include <vector>

#include <fmt/format.h>

#include "cli/activity.hpp"
#include "cli/dispatcher.hpp"
#include "cli/error_line.hpp"
#include "cli/special_words.hpp"
#include "git/data_dirs.hpp"
#include "git/history_move.hpp"
#include "gitea/session.hpp"
#include "store/database.hpp"

namespace quenvar::cli {

namespace fs = std::filesystem;

namespace {

// A missing database path is reported on err but does not stop the run, which continues with a
// default Config.
store::Config read_stored_config(std::ostream& err) {
  const auto path = store::database_path();
  if (!path) {
    err << "No se pudo leer la configuración: " << path.error() << '\n';
    return store::Config{};
  }
  return store::load_config(*path);
}

}  // namespace

std::expected<ConsoleContext, std::string> build_console_context(const ConsoleIo& io, const ConsoleServices& services) {
  store::Config config = read_stored_config(io.err);
  if (!config.server) return std::unexpected(std::string(kNotSignedIn));
  // The server record is copied out because config is moved into the context below.
  const store::Server server = *config.server;

  // The entry is named by the stored account. A store that cannot be reached
  // at all is told as such: asking the user to sign in again would not help.
  auto entry = gitea::credential_entry(services.credentials, server.url, server.username);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto secret = entry->read_secret();
  if (!secret) return std::unexpected(fmt::format(fmt::runtime(gitea::kCredentialStoreError), secret.error()));
  // A store that answers but holds no token, or holds an empty one, counts as having no saved
  // session; this is kept apart from a store that cannot be read at all.
  if (!secret->has_value() || (*secret)->empty()) return std::unexpected(std::string(gitea::kNoSavedSession));
  std::string token = std::move(**secret);

  platform::SharedHttpClient http;
  // A std::exception from make_http_client is turned into an error result instead of propagating.
  try {
    http = platform::make_http_client(services.http);
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("No se pudo preparar la conexión con el servidor: {}", e.what()));
  }

  git::GitIdentity identity = git::git_identity(server.username, server.fullName, server.email, token, server.url);
  return ConsoleContext{
      .config = std::move(config),
      .identity = std::move(identity),
      .gitea = gitea::gitea_client_new(std::move(http), server.url, std::move(token)),
      .login = server.username,
      .io = io,
  };
}

int cli_run(std::span<const std::string> args, const ConsoleIo& io, const ConsoleServices& services) {
  const CommandLine command_line = parse_command_line(args);

  CommandResult result;
  if (auto special = answer_special_word(command_line, io.out)) {
    result = std::move(*special);
  } else {
    git::move_old_history_root(io.err);
    const auto context = build_console_context(io, services);
    if (!context) {
      result = std::unexpected(context.error());
    } else {
      result = dispatch_console_command(command_line.word, *context, command_line);
      // Whatever happens here, the command's own result decides the exit code.
      record_command_activity(command_line.word, *context, command_line, result);
    }
  }

  // Normal output is flushed before the error is written, so on a shared terminal the error
  // follows whatever the handler printed.
  io.out.flush();
  if (result) return 0;
  io.err << "Error: " << console_error_text(result.error()) << '\n';
  io.err.flush();
  return 1;
}

ConsoleServices system_services() {
  return ConsoleServices{.credentials = platform::system_credential_store(), .http = platform::HttpOptions{}};
}

int cli_main(int argc, char** argv) {
  std::vector<std::string> args;
  // Starting at 1 skips argv[0], the program's name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const ConsoleIo io{std::cin, std::cout, std::cerr};
  return cli_run(args, io, system_services());
}

}  // namespace quenvar::cli
