// The full refresh: every project's status fetched from the server, then the
// review state of every work branch and the review requests awaiting the
// user, then the list to the page. Started by the page, by the refresh loop,
// by the tray menu and after signing in; nothing stops two from overlapping,
// the git lock serialises their status computations project by project.
#include <chrono>

#include "commands/account.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"

namespace quenvar::commands {

namespace {

std::vector<store::Project> stored_projects(const App& app) {
  return app.state().config.with([](const store::Config& config) { return config.projects; });
}

// One review step that ends abnormally does not stop the rest of the refresh.
template <class F>
void guarded_step(F&& step) {
  try {
    std::forward<F>(step)();
  } catch (...) {
  }
}

}  // namespace

void refresh_all_statuses(const App& app) {
  auto session = load_session(app);
  if (!session) return;
  const auto identity = session_identity(*session);
  for (const auto& project : stored_projects(app)) {
    // Each status takes the git lock for itself, so a command's git work can
    // run between two projects.
    refresh_project_status(app, identity, project, true, true);
  }
  emit_projects_changed(app);
}

void full_refresh(const App& app, bool notify) {
  // First, so that a refresh that takes long or stops early still counts.
  app.state().last_refresh.set(std::chrono::steady_clock::now());
  (void)run_blocking_void(app, [app] { refresh_all_statuses(app); });

  auto client = gitea_for_session(app);
  if (!client) return;
  for (const auto& project : stored_projects(app)) {
    guarded_step([&] { refresh_project_review_state(app, *client, project, notify); });
  }
  guarded_step([&] { watch_review_requests(app, *client, notify); });
  emit_projects_changed(app);
}

CommandResult refresh_now(const App& app) {
  full_refresh(app, true);
  return write_projects_json(project_views(app));
}

}  // namespace quenvar::commands
