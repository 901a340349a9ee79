/*
 * Builds and tears down the world of the console command tests, and reads back what those tests
 * left behind. The constructor points the program at the fake console through an environment
 * variable, and saves the account and the project into the database. It also stores the central
 * team token there and has the fake console require that token. Finally it writes the Gitea token
 * into the in-memory credential store, and, under the keyring session, into the system store as
 * well; the destructor removes that system entry. run() either starts the built program or calls
 * cli_run in-process over the same in-memory store, and the query methods read what the fake
 * console, the fake Gitea and the server repository recorded.
 */
#include "command_world.hpp"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "central/delivery.hpp"
#include "cli_support.hpp"
#include "gitea/session.hpp"
#include "store/database.hpp"
#include "store/settings.hpp"

namespace quenvar::cli::testing {

namespace {

constexpr const char* kToken = "token-de-ana";
constexpr const char* kConsoleToken = "equipo-de-pruebas";

}  // namespace

// Only whether the variable is present matters; even an empty value selects the binary.
bool CommandWorld::runs_binary() { return std::getenv("QUENVAR_TEST_SECRET_SERVICE") != nullptr; }

CommandWorld::CommandWorld() {
  // The program reads this variable to find the central console, so its activity events reach the
  // fake console that events() reads.
  env_.set(std::string(central::kConsoleUrlVariable), console.base_url());

  project = store::Project{"ana/informe", "informe", "ana", "informe", gitea.clone_url("ana", "informe"),
                           fixture.project().string()};
  store::Config config;
  config.server = test_server(gitea.base_url());
  config.projects.push_back(project);
  save_stored_config(config);

  const auto path = store::database_path();
  if (!path) throw std::runtime_error(path.error());
  auto db = store::open_database(*path);
  if (!db) throw std::runtime_error(db.error());
  // The statement's ?1 and ?2 match the bind indexes 1 and 2. The steps short-circuit, so the
  // first failing step stops the rest and raises the error.
  auto insert = db->prepare("INSERT INTO ajustes (clave, valor) VALUES (?1, ?2)");
  if (!insert || !insert->bind_text(1, std::string(store::kCentralTeamTokenKey)) ||
      !insert->bind_text(2, kConsoleToken) || !insert->run()) {
    throw std::runtime_error("no se pudo guardar el token de la consola central");
  }
  // The token stored in the database and the token the fake console requires are the same
  // constant, so the two must stay equal.
  console.require_token(kConsoleToken);

  // The in-memory store serves the in-process runs and direct_context().
  if (auto written = store_->write("Quenvar", "ana@" + gitea.base_url(), kToken); !written) {
    throw std::runtime_error(written.error());
  }
  // The system credential store is written only under the keyring session, which is also the only
  // case the destructor cleans up; in-process runs never touch it.
  if (runs_binary()) {
    auto saved = gitea::save_token_in_credential_store(platform::system_credential_store(), gitea.base_url(), "ana",
                                                       kToken);
    if (!saved) throw std::runtime_error(saved.error());
  }
}

CommandWorld::~CommandWorld() {
  if (runs_binary()) {
    // A destructor cannot report failure, so the result of the removal is discarded.
    if (auto entry = gitea::credential_entry(platform::system_credential_store(), gitea.base_url(), "ana")) {
      (void)entry->remove();
    }
  }
}

RunResult CommandWorld::run(const std::vector<std::string>& args, const std::string& input) const {
  if (runs_binary()) {
    quenvar::testing::ProcessOptions options;
    options.input = input;
    const auto run = run_quenvar(args, options);
    return RunResult{run.code, run.out, run.err};
  }
  const auto run = run_in_process(args, memory_services(store_), input);
  return RunResult{run.code, run.out, run.err};
}

// The context's ConsoleIo refers to the streams in DirectRun. Keeping DirectRun behind a
// unique_ptr keeps those streams at fixed addresses after the return.
std::unique_ptr<CommandWorld::DirectRun> CommandWorld::direct_context(const std::string& input) const {
  auto direct = std::make_unique<DirectRun>();
  direct->in.str(input);
  const ConsoleIo io{direct->in, direct->out, direct->err};
  auto context = build_console_context(io, memory_services(store_));
  // A failure to build the context, such as a missing account, throws, so the test stops.
  if (!context) throw std::runtime_error(context.error());
  direct->context.emplace(std::move(*context));
  return direct;
}

// Each batch body is expected to be a JSON array, and other bodies are skipped. String elements
// are parsed as JSON without exceptions, and other elements are kept as they are. For example, the
// body ["{\"tipo\":\"a\"}", {"tipo":"b"}] yields two objects. Text that fails to parse becomes
// nlohmann's discarded value.
std::vector<nlohmann::json> CommandWorld::events() const {
  std::vector<nlohmann::json> events;
  for (const auto& batch : console.batches()) {
    const nlohmann::json body = batch.json();
    if (!body.is_array()) continue;
    for (const auto& element : body) {
      events.push_back(element.is_string() ? nlohmann::json::parse(element.get<std::string>(), nullptr, false)
                                           : element);
    }
  }
  return events;
}

std::vector<nlohmann::json> CommandWorld::events_of(const std::string& tipo) const {
  std::vector<nlohmann::json> selected;
  for (auto& event : events()) {
    // An event without "tipo" is compared as the empty string.
    if (event.value("tipo", "") == tipo) selected.push_back(std::move(event));
  }
  return selected;
}

std::vector<quenvar::testing::RecordedRequest> CommandWorld::api_requests() const {
  std::vector<quenvar::testing::RecordedRequest> selected;
  for (auto& request : gitea.requests()) {
    // The prefix keeps REST calls and leaves out the git-over-HTTP traffic of clone, fetch and
    // push.
    if (request.path.starts_with("/api/v1/")) selected.push_back(std::move(request));
  }
  return selected;
}

// strip=2 drops "refs/tags/", so refs/tags/v1.0 lists as "v1.0". A git failure throws with git's
// error text, and blank lines are skipped.
std::vector<std::string> CommandWorld::server_tags() const {
  const auto listed = quenvar::testing::run_process(
      {"git", "-C", fixture.server().string(), "for-each-ref", "--format=%(refname:strip=2)", "refs/tags"});
  if (listed.code != 0) throw std::runtime_error(listed.err);
  std::vector<std::string> tags;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) tags.push_back(line);
  }
  return tags;
}

}  // namespace quenvar::cli::testing
