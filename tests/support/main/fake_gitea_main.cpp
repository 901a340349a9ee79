// fake-gitea: the tests' Gitea stand-in as a program of its own, for tests
// that drive a browser or the built programs against a server.
//
//   fake-gitea --port N --root DIR [--user login:token]... [--repo owner/name]...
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

#include "support/fake_gitea.hpp"

namespace {

int usage(const std::string& problem) {
  std::cerr << "fake-gitea: " << problem << "\n"
            << "usage: fake-gitea [--port N] [--root DIR] [--user login:token]... [--repo owner/name]...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quenvar::testing::FakeGitea::Options options;
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<std::pair<std::string, std::string>> repos;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      usage("a Gitea stand-in for tests");
      return 0;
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
    } else if (arg == "--user" || arg == "--repo") {
      const char separator = arg == "--user" ? ':' : '/';
      const auto at = value.find(separator);
      if (at == std::string::npos || at == 0 || at + 1 == value.size()) {
        return usage("bad value for " + std::string(arg) + ": expected " +
                     (arg == "--user" ? "login:token" : "owner/name"));
      }
      (arg == "--user" ? users : repos).emplace_back(value.substr(0, at), value.substr(at + 1));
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
    for (const auto& [login, token] : users) server.add_user(login, token, login, login + "@example.com");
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
