#pragma once
// The world of the tests of adding a project: the signed-in world with a
// second repository "ana/notas" on the fake Gitea (a.txt, b.txt and two
// files the project folder never shows), a parent folder for new projects,
// and helpers to make the half-made downloads the program must not trust.
#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "app_world.hpp"
#include "commands/add_project.hpp"
#include "commands/project_commands.hpp"
#include "commands/projects.hpp"
#include "git/data_dirs.hpp"
#include "project_command_checks.hpp"
#include "support/files.hpp"

namespace quenvar::commands::testing {

using nlohmann::json;
using quenvar::testing::EnvGuard;
using quenvar::testing::GitCallLog;
using quenvar::testing::read_text;
using quenvar::testing::TempDir;
using quenvar::testing::write_text;

inline bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

inline fs::path history_of(const fs::path& target) { return git::history_dir_for(target).value(); }

// Makes every `git checkout` the program starts fail, as a full disk or a
// locked file would half-way through a download.
class FailingCheckout {
 public:
  FailingCheckout() {
    const fs::path script = dir_.path() / "git";
    write_text(script, "#!/bin/sh\n"
                       "for a in \"$@\"; do\n"
                       "  if [ \"$a\" = checkout ]; then echo 'error: fallo simulado' >&2; exit 1; fi\n"
                       "done\n"
                       "exec '" + git::find_git_program() + "' \"$@\"\n");
    fs::permissions(script, fs::perms::owner_all);
    env_.emplace();
    env_->set("QUENVAR_GIT", script.string());
    git::forget_git_location();
  }
  ~FailingCheckout() {
    env_.reset();
    git::forget_git_location();
  }

 private:
  TempDir dir_;
  std::optional<EnvGuard> env_;
};

class AddProjectTest : public ::testing::Test {
 protected:
  AddProjectTest() { seed("notas", {{"a.txt", "uno\n"}, {"b.txt", "dos\n"}, {".gitignore", "*.tmp\n"},
                                    {".gitea/workflows/x.yaml", "on: push\n"}}); }

  // A repository of ana's on the server with one commit holding `files`.
  void seed(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    const fs::path bare = world.gitea.create_repo("ana", name);
    TempDir work;
    world.fixture.git(work.path(), {"init", "--quiet", "-b", "main"});
    for (const auto& [path, content] : files) write_text(work.path() / path, content);
    world.fixture.git(work.path(), {"add", "-A"});
    world.fixture.git(work.path(), {"commit", "--quiet", "-m", "Inicio"});
    world.fixture.git(work.path(), {"push", "--quiet", bare.string(), "HEAD:refs/heads/main"});
  }

  json add_args(const std::string& name, bool reuse, const fs::path& parent) const {
    return {{"fullName", "ana/" + name}, {"owner", "ana"}, {"repo", name},
            {"cloneUrl", world.gitea.clone_url("ana", name)}, {"parent", parent.string()}, {"reuse", reuse}};
  }
  json add_args(const std::string& name = "notas", bool reuse = false) const { return add_args(name, reuse, parent()); }

  fs::path parent() const { return place.path() / "Proyectos"; }
  fs::path target(const std::string& name = "notas") const { return parent() / name; }

  std::string server_main(const std::string& name = "notas") const {
    return world.fixture.git(world.gitea.repo_path("ana", name), {"rev-parse", "refs/heads/main"});
  }
  std::string porcelain(const fs::path& folder) const { return world.fixture.git(folder, {"status", "--porcelain"}); }

  // What a download killed after `clone --no-checkout` leaves: the history
  // folder with HEAD and no index, and the folder without its files.
  void leave_half_download(const fs::path& folder) const {
    const fs::path history = history_of(folder);
    ASSERT_TRUE(git::create_private_dirs(history.parent_path()));
    fs::create_directories(folder.parent_path());
    world.fixture.git(folder.parent_path(), {"clone", "--quiet", "--no-checkout", "--separate-git-dir=" + history.string(),
                                             world.gitea.clone_url("ana", "notas"), folder.string()});
    fs::remove(folder / ".git");
  }

  // Takes the project off the list in memory, as removing it from the page does.
  void forget_project(const std::string& id) const {
    world.app().state().config.with([&](store::Config& config) {
      std::erase_if(config.projects, [&](const store::Project& p) { return p.id == id; });
    });
  }

  std::vector<json> added_events() const { return world.harness->queued_events_of("proyecto_anadido"); }

  AppWorld world;
  TempDir place;
};

}  // namespace quenvar::commands::testing
