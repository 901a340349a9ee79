#pragma once
// What the benchmarks that drive the windowed program's commands share: a
// host that shows nothing, repositories seeded on the fake Gitea, and a
// command invoked by name as the page invokes it.

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/dispatcher.hpp"
#include "support/fake_gitea.hpp"

namespace quenvar::bench {

inline void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The program's window and tray are not part of what is measured.
class SilentHost final : public commands::Host {
 public:
  void emit(std::string_view, std::string) override {}
  void update_tray(std::vector<git::Light>, std::size_t) override {}
  void notify(std::string, std::string) override {}
  std::optional<std::string> pick_folder(std::string) override { return std::nullopt; }
  std::expected<void, std::string> open_folder(const std::filesystem::path&) override { return {}; }
  void quit(int) override {}
};

// A repository of ana's on the server with `files` small files in one commit,
// pushed with her token.
inline void seed_repository(testing::FakeGitea& gitea, const std::string& name, const std::filesystem::path& scratch,
                            int files, const std::string& token) {
  gitea.create_repo("ana", name);
  const std::filesystem::path work = scratch / name;
  auto git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", work.string()});
    auto result = testing::run_process(args);
    must(result.code == 0, result.err);
  };
  must(testing::run_process({"git", "init", "-q", "-b", "main", work.string()}).code == 0, "git init");
  std::filesystem::create_directories(work / "docs");
  for (int i = 0; i < files; ++i) {
    std::ofstream(work / "docs" / fmt::format("nota-{}.txt", i)) << "línea " << i << "\n";
  }
  git({"add", "-A"});
  git({"-c", "user.name=Ana", "-c", "user.email=ana@example.org", "commit", "-q", "-m", "Inicio"});
  git({"-c", "http.extraHeader=Authorization: token " + token, "push", "-q", gitea.clone_url("ana", name), "main"});
}

// Invokes `name` through the dispatcher and waits for its reply.
inline commands::CommandResult call(const commands::App& app, const std::string& name, const nlohmann::json& args) {
  std::promise<commands::CommandResult> reply;
  auto future = reply.get_future();
  must(commands::dispatch_command(app, name, args, [&](commands::CommandResult r) { reply.set_value(std::move(r)); }),
       name);
  return future.get();
}

}  // namespace quenvar::bench
