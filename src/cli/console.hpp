#pragma once
// The console program's run: the start-up sequence, the one context record
// every command handler receives, and the single place where an error is
// printed. One command word per process; exit code 0 or 1 only.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "cli/console_io.hpp"
#include "git/runner.hpp"
#include "gitea/client.hpp"
#include "platform/credentials.hpp"
#include "platform/http.hpp"
#include "store/config.hpp"

namespace quenvar::cli {

// What a handler answers: success, or one Spanish error text that the run
// prints as "Error: {}" on standard error with exit code 1. Handlers print
// their normal output themselves and never print an error.
using CommandResult = std::expected<void, std::string>;

// Built once per run after the signed-in account was found; read-only for the
// dispatcher, every handler and the activity recording.
struct ConsoleContext {
  store::Config config;       // the stored account (always present here) and projects in stored order
  git::GitIdentity identity;  // given to every git call of the run
  gitea::GiteaClient gitea;   // the signed-in server, its token and this run's HTTP client
  std::string login;          // the signed-in user name
  ConsoleIo io;               // where handlers read answers and write their output
  // Set through skip_command_activity (cli/activity.hpp) by a handler whose
  // successful run did nothing its word records; the one member that changes.
  mutable bool activity_skipped = false;

  const std::string& token() const { return *gitea.token; }
  const platform::HttpClient& http() const { return *gitea.http; }
};

// The outside services a run uses, replaceable by tests.
struct ConsoleServices {
  std::shared_ptr<platform::CredentialStore> credentials;  // where the windowed program keeps the token
  platform::HttpOptions http;                              // user agent "Quenvar/<version>", 30 s per request
};

// The credential store and HTTP settings of the installed program.
ConsoleServices system_services();

// Messages of the start-up sequence.
inline constexpr std::string_view kNotSignedIn = "No has iniciado sesión. Abre Quenvar (quenvar abrir) y conéctate.";


// The context of a signed-in run: the stored configuration (read with the
// store's own message on `io.err` when it cannot be), the account ("No has
// iniciado sesión…" without one), its token from the credential store ("No se
// pudo acceder al almacén de credenciales: {}" when the store cannot be used,
// "No hay una sesión guardada…" when it holds no token for the account), this
// run's HTTP client and the git identity.
std::expected<ConsoleContext, std::string> build_console_context(const ConsoleIo& io, const ConsoleServices& services);

// The whole run for the arguments after the program's name, in this order:
// the command line; a special word (answered without touching any file); the
// history-folder move; the stored configuration; the signed-in account and its
// token; the HTTP client and git identity; the command; its activity record
// (cli/activity.hpp), which never changes the result. Returns 0 on success,
// 1 after writing "Error: {}" (made safe for the terminal and kept on one line,
// cli/error_line.hpp) to `io.err`.
int cli_run(std::span<const std::string> args, const ConsoleIo& io, const ConsoleServices& services);

// The process's run: argv, the standard streams and the system's services.
int cli_main(int argc, char** argv);

}  // namespace quenvar::cli
