#pragma once
// The world of the console's command tests: a fake Gitea serving the user's
// project "ana/informe" (git over HTTP and the REST endpoints), the project
// cloned as the windowed program clones it, the account and the project in the
// database, the token in a credential store, and a fake central console that
// takes the activity events.
//
// run() runs the console program as a user would. Normally it runs the whole
// program in-process (cli_run) with an in-memory credential store; under the
// keyring session (QUENVAR_TEST_SECRET_SERVICE set) the token goes into the
// real Secret Service and run() starts the built `quenvar` binary, so that the
// same tests check the installed program end to end.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/console.hpp"
#include "platform/credentials.hpp"
#include "store/config.hpp"
#include "support/env_guard.hpp"
#include "support/fake_console.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"
#include "support/git_fixture.hpp"

namespace quenvar::cli::testing {

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

class CommandWorld {
 public:
  CommandWorld();
  ~CommandWorld();
  CommandWorld(const CommandWorld&) = delete;
  CommandWorld& operator=(const CommandWorld&) = delete;

  // One run of the program with `args`; `input` is what the user types.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") const;
  // Whether run() starts the built program (keyring session) or runs in-process.
  static bool runs_binary();

  // The context of a signed-in run with string streams, for tests that call
  // a handler directly.
  struct DirectRun {
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    std::optional<ConsoleContext> context;
  };
  std::unique_ptr<DirectRun> direct_context(const std::string& input = "") const;

  // The activity events the central console received, in order.
  std::vector<nlohmann::json> events() const;
  // The events of one `tipo`.
  std::vector<nlohmann::json> events_of(const std::string& tipo) const;

  // REST requests (paths under /api/v1) the fake Gitea received since the last clear.
  std::vector<quenvar::testing::RecordedRequest> api_requests() const;
  void clear_requests() { gitea.clear_requests(); }

  // The tags of the server's repository.
  std::vector<std::string> server_tags() const;

  quenvar::testing::FakeGitea gitea;
  quenvar::testing::FakeGiteaRest rest{gitea};
  quenvar::testing::FakeGiteaRestExtra extra{gitea, rest};
  quenvar::testing::FakeConsole console;
  quenvar::testing::GitFixture fixture{quenvar::testing::GitFixture::Options{.gitea = &gitea}};
  store::Project project;

 private:
  quenvar::testing::EnvGuard env_;
  std::shared_ptr<platform::MemoryCredentialStore> store_ = std::make_shared<platform::MemoryCredentialStore>();
};

}  // namespace quenvar::cli::testing
