#pragma once
// The frame around every git routine that changes or fetches a project in the
// windowed program: build the identity, take the git lock, run the steps,
// release the lock, then in every case recompute the project's status
// (without fetch or notification) and send the list to the page.
#include <functional>

#include "commands/app.hpp"
#include "git/outcome.hpp"
#include "git/runner.hpp"
#include "gitea/session.hpp"
#include "store/config.hpp"

namespace quenvar::commands {

template <class T>
using GitSteps = std::function<std::expected<T, std::string>(const git::GitIdentity&, const fs::path&)>;

// Runs on the calling thread, which must be a blocking-pool thread.
template <class T>
std::expected<T, std::string> run_git_frame(const App& app, const gitea::Session& session,
                                            const store::Project& project, const GitSteps<T>& steps);

// The frame run on the blocking pool and waited for; an abnormal end of the
// job is the error text.
template <class T>
std::expected<T, std::string> run_git_routine(const App& app, const gitea::Session& session,
                                              const store::Project& project, GitSteps<T> steps);

}  // namespace quenvar::commands

#include "commands/projects.hpp"
#include "commands/session.hpp"

namespace quenvar::commands {

template <class T>
std::expected<T, std::string> run_git_frame(const App& app, const gitea::Session& session,
                                            const store::Project& project, const GitSteps<T>& steps) {
  const git::GitIdentity identity = session_identity(session);
  std::expected<T, std::string> result = std::unexpected(std::string());
  {
    GitLock::Guard guard(app.state().git_lock);
    try {
      result = steps(identity, fs::path(project.path));
    } catch (const std::exception& e) {
      result = std::unexpected(abnormal_end_text(e.what()));
    }
  }
  refresh_project_status(app, identity, project, false, false);
  emit_projects_changed(app);
  return result;
}

template <class T>
std::expected<T, std::string> run_git_routine(const App& app, const gitea::Session& session,
                                              const store::Project& project, GitSteps<T> steps) {
  return run_blocking<T>(app, [app, session, project, steps = std::move(steps)]() {
    return run_git_frame<T>(app, session, project, steps);
  });
}

}  // namespace quenvar::commands
