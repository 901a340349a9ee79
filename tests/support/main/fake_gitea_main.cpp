// fake-gitea: the tests' Gitea stand-in as a program of its own, for tests
// that drive a browser or the built programs against a server.
//
//   fake-gitea --port N --root DIR [--user login:token]... [--password login:password]...
//              [--repo owner/name]... [--demo]
//
// Besides git over HTTP it answers the REST API the programs use (repositories,
// pull requests, reviews, Actions, the repository and review-request searches,
// and the access tokens sign-in creates with an account's password). --demo
// fills it with a small team's world (support/demo_world.hpp).
//
// Prints its base address on one line once it accepts connections, then serves
// until SIGINT or SIGTERM.

#include <signal.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/demo_world.hpp"
#include "support/fake_gitea.hpp"
#include "support/fake_gitea_rest.hpp"
#include "support/fake_gitea_rest_extra.hpp"
#include "support/fake_gitea_tokens.hpp"

namespace {

int usage(const std::string& problem) {
  std::cerr << "fake-gitea: " << problem << "\n"
            << "usage: fake-gitea [--port N] [--root DIR] [--user login:token]... [--password login:password]...\n"
            << "                  [--repo owner/name]... [--demo]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quenvar::testing::FakeGitea::Options options;
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::pair<std::string, std::string>> passwords;
  std::vector<std::pair<std::string, std::string>> repos;
  bool demo = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage("a Gitea stand-in for tests");
      return 0;
    }
    if (arg == "--demo") {
      demo = true;
      continue;
    }
    if (i + 1 >= argc) return usage("missing value after " + std::string(arg));
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      const long port = std::strtol(value.c_str(), &end, 10);
      if (end == value.c_str() || *end != '\0' || port < 0 || port > 65535) return usage("bad port: " + value);
      options.port = static_cast<int>(port);
    } else if (arg == "--root") {
      options.root = value;
    } else if (arg == "--user" || arg == "--password" || arg == "--repo") {
      const char separator = arg == "--repo" ? '/' : ':';
      const auto at = value.find(separator);
      if (at == std::string::npos || at == 0 || at + 1 == value.size()) {
        return usage("bad value for " + std::string(arg) + ": expected " +
                     (arg == "--user" ? "login:token" : arg == "--password" ? "login:password" : "owner/name"));
      }
      auto& list = arg == "--user" ? users : arg == "--password" ? passwords : repos;
      list.emplace_back(value.substr(0, at), value.substr(at + 1));
    } else {
      return usage("unknown option " + std::string(arg));
    }
  }

  // Block the stop signals before any thread starts, so that every thread
  // inherits the mask and sigwait below is the only one to receive them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A client that hangs up mid-answer must not end the server.
  signal(SIGPIPE, SIG_IGN);

  try {
    quenvar::testing::FakeGitea server(options);
    quenvar::testing::FakeGiteaRest rest(server);
    quenvar::testing::FakeGiteaRestExtra extra(server, rest);
    quenvar::testing::FakeGiteaTokens tokens(server);
    if (demo) {
      const quenvar::testing::TempDir scratch;
      quenvar::testing::seed_demo_world(server, rest, extra, scratch.path());
    }
    for (const auto& [login, token] : users) server.add_user(login, token, login, login + "@example.com");
    for (const auto& [login, password] : passwords) {
      if (!server.user(login)) return usage("--password for an unknown user (give --user first): " + login);
      server.set_password(login, password);
    }
    for (const auto& [owner, name] : repos) {
      if (!std::filesystem::exists(server.repo_path(owner, name))) server.create_repo(owner, name);
    }
    std::cout << server.base_url() << std::endl;
    int received = 0;
    sigwait(&stop_signals, &received);
  } catch (const std::exception& e) {
    std::cerr << "fake-gitea: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
