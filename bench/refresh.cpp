// Prints how long a full refresh of 50 projects takes, against the git
// commands it cannot do without on the same clones: for each project, in
// series, a fetch from the server and `git status --porcelain=v2`.
//
// The refresh is the windowed program's heartbeat: it runs every few minutes
// on every project. What it adds to those two commands per project (the
// status's own questions, the locks, the cache, the review requests, the
// list sent to the page) shows in the ratio. The server is the fake Gitea on
// 127.0.0.1, git over HTTP; the projects are added with the program's own
// `add_project` command.
// Usage: bench_refresh [runs] [projects]

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <vector>

#include "commands/account.hpp"
#include "commands/app.hpp"
#include "commands/dispatcher.hpp"
#include "commands/session.hpp"
#include "git/runner.hpp"
#include "store/config.hpp"
#include "store/database.hpp"
#include "support/env_guard.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"
#include "command_world.hpp"
#include "timing.hpp"

using namespace quenvar;
namespace fs = std::filesystem;
using bench::Clock;
using bench::median;
using bench::ms_since;
using bench::call;
using bench::must;
using bench::SilentHost;
using bench::seed_repository;

int main(int argc, char** argv) try {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const int project_count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;

  testing::IsolatedHome home;
  testing::TempDir scratch;
  testing::FakeGitea gitea;
  testing::FakeGiteaRest rest(gitea);
  testing::FakeGiteaRestExtra extra(gitea, rest);
  gitea.add_user("ana", "token-de-ana", "Ana", "ana@example.org");
  testing::EnvGuard env;
  env.set("QUENVAR_SERVER_URL", gitea.base_url());
  env.set("QUENVAR_CONSOLE_URL", "http://127.0.0.1:9");

  auto db_path = store::database_path();
  must(db_path.has_value(), "database path");
  store::Config config;
  config.server = store::Server{gitea.base_url(), "ana", "Ana", "ana@example.org"};
  must(store::save_config(*db_path, config).has_value(), "save config");
  auto credentials = std::make_shared<platform::MemoryCredentialStore>();
  must(credentials->write("Quenvar", "ana@" + gitea.base_url(), "token-de-ana").has_value(), "token");

  auto context = std::make_shared<commands::AppContext>();
  context->state = std::make_shared<commands::AppState>(*db_path, platform::make_http_client(),
                                                        store::load_config(*db_path));
  context->host = std::make_shared<SilentHost>();
  context->credentials = credentials;
  context->runtime = std::make_shared<commands::Runtime>(4, 4);
  const commands::App app(context);

  const fs::path parent = scratch.path() / "proyectos";
  for (int i = 0; i < project_count; ++i) {
    const std::string name = fmt::format("p{:02}", i);
    extra.track_repo("ana", name);
    seed_repository(gitea, name, scratch.path() / "semillas", 20, "token-de-ana");
    auto added = call(app, "add_project",
                      {{"fullName", "ana/" + name}, {"owner", "ana"}, {"repo", name},
                       {"cloneUrl", gitea.clone_url("ana", name)}, {"parent", parent.string()}, {"reuse", false}});
    must(added.has_value(), added ? "" : added.error());
  }

  auto session = commands::load_session(app);
  must(session.has_value(), "session");
  const auto identity = commands::session_identity(*session);
  const auto projects = app.state().config.copy().projects;

  std::vector<double> refresh_times;
  std::vector<double> bare_times;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    commands::full_refresh(app, true);
    refresh_times.push_back(ms_since(start));

    start = Clock::now();
    for (const auto& project : projects) {
      must(git::git_run(identity, project.path, {"fetch", "--quiet", "origin"}).has_value(), "fetch");
      must(git::git_run(identity, project.path, {"status", "--porcelain=v2"}).has_value(), "status");
    }
    bare_times.push_back(ms_since(start));
  }
  context->runtime->stop();

  const double refresh = median(refresh_times);
  const double bare = median(bare_times);
  fmt::print("proyectos: {}  repeticiones: {}\n", project_count, runs);
  fmt::print("refresco completo (mediana): {:.1f} ms\n", refresh);
  fmt::print("git fetch + git status --porcelain=v2 en serie (mediana): {:.1f} ms\n", bare);
  fmt::print("proporción: {:.2f}\n", refresh / bare);
  return 0;
} catch (const std::exception& e) {
  fmt::print(stderr, "bench_refresh: {}\n", e.what());
  return 1;
}
