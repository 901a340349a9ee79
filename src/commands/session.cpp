/*
 * Reaches the signed-in session and records the activity events of the windowed program's
 * commands. The account is copied out of the configuration under its lock, load_session pairs it
 * with the credential store, and gitea_for_session turns that session into a client on the shared
 * HTTP client. Each recording function queues its event in the database at db_path and hands over
 * a starter that posts activity_flush_task. That task posts deliver_activity_once to the worker
 * pool, which sends the pending events through the delivery runner.
 */
#include "commands/session.hpp"

#include <optional>

#include "central/delivery.hpp"
#include "commands/projects.hpp"

namespace quenvar::commands {

namespace {

// The optional is copied while the configuration lock is held, so callers read it without the
// lock; it is empty when no account is stored.
std::optional<store::Server> stored_server(const App& app) {
  return app.state().config.with([](const store::Config& config) { return config.server; });
}

// The lambda holds its own copy of app, so the starter can run after the caller has returned.
std::function<void()> delivery_starter(const App& app) {
  return [app] { activity_flush_task(app); };
}

}  // namespace

std::expected<gitea::Session, std::string> load_session(const App& app) {
  return gitea::load_session(stored_server(app), app.credentials());
}

std::string current_user_name(const App& app) {
  auto server = stored_server(app);
  // A missing account gives an empty name, which queue_activity then records as the user.
  return server ? server->username : std::string();
}

std::expected<gitea::GiteaClient, std::string> gitea_for_session(const App& app) {
  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());
  return gitea::gitea_for_session(*session, app.state().http);
}

git::GitIdentity session_identity(const gitea::Session& session) {
  return git::git_identity(session.username, session.fullName, session.email, session.token, session.url);
}

void record_activity(const App& app, central::ActivityEvent event) {
  queue_activity(app, current_user_name(app), std::move(event));
}

void queue_activity(const App& app, std::string_view usuario, central::ActivityEvent event) {
  central::queue_activity_event(app.state().db_path, usuario, std::move(event), delivery_starter(app));
}

void record_operation_result(const App& app, central::ActivityEvent event, const git::OutcomeResult& result,
                             std::string_view context) {
  central::record_operation_result(app.state().db_path, current_user_name(app), std::move(event), result, context,
                                   delivery_starter(app));
}

void record_operation_result(const App& app, central::ActivityEvent event,
                             const std::expected<central::OperationResult, std::string>& result,
                             std::string_view context) {
  central::record_operation_result(app.state().db_path, current_user_name(app), std::move(event), result, context,
                                   delivery_starter(app));
}

central::ActivityEvent project_operation_event(const App& app, std::string_view tipo, std::string_view project_id) {
  auto event = central::event_with_project(central::new_activity_event(tipo), project_id);
  // Before the first status is computed, work_version_text gets false, false and an empty branch.
  auto status = cached_project_status(app, project_id);
  return central::event_with_work_version(
      std::move(event), central::work_version_text(status.has_value(), status && status->on_default,
                                                   status ? std::string_view(status->branch) : std::string_view()));
}

void activity_flush_task(const App& app) {
  app.runtime().post_task([app] { deliver_activity_once(app); });
}

void deliver_activity_once(const App& app) {
  auto& state = app.state();
  // The delivery runner decides whether this attempt runs now; the result of posting is dropped
  // here.
  state.delivery.run([&state] { (void)central::post_pending_events(state.db_path, *state.http); });
}

}  // namespace quenvar::commands
