#pragma once
// The signed-in session as the windowed program reaches it, and the activity
// events its commands record: the account copied under the configuration
// lock, the token read from the credential store without any lock held.
#include <expected>
#include <string>
#include <string_view>

#include "central/activity.hpp"
#include "commands/app.hpp"
#include "git/outcome.hpp"
#include "git/runner.hpp"
#include "gitea/client.hpp"
#include "gitea/session.hpp"

namespace quenvar::commands {

// The account with its token, or "No has iniciado sesión.", the credential
// store's text, or "No hay una sesión guardada. Vuelve a conectarte.".
std::expected<gitea::Session, std::string> load_session(const App& app);

// The signed-in login, or "" when signed out.
std::string current_user_name(const App& app);

// A client for the session's server with its token, on the shared HTTP client.
std::expected<gitea::GiteaClient, std::string> gitea_for_session(const App& app);

// The git identity of a session (author, e-mail, scoped authorization header).
git::GitIdentity session_identity(const gitea::Session& session);

// Queues the event with the signed-in login and starts one delivery attempt.
void record_activity(const App& app, central::ActivityEvent event);

// Queues the event with `usuario` as given (for events whose user is not the
// stored account, such as a failed sign-in).
void queue_activity(const App& app, std::string_view usuario, central::ActivityEvent event);

// Completes the event from an operation's result (a `conflicto` event first
// when it stopped at conflicting files) and queues it.
void record_operation_result(const App& app, central::ActivityEvent event, const git::OutcomeResult& result,
                             std::string_view context);
void record_operation_result(const App& app, central::ActivityEvent event,
                             const std::expected<central::OperationResult, std::string>& result,
                             std::string_view context);

// A new event of `tipo` for the project: `proyecto` is the id and
// `versionTrabajo` comes from the project's cached status ("Principal" on the
// main version, the branch otherwise, "" before the first status).
central::ActivityEvent project_operation_event(const App& app, std::string_view tipo, std::string_view project_id);

// One delivery attempt of the queued events, on the worker pool.
void activity_flush_task(const App& app);

// One delivery attempt of the queued events on the calling thread, unless one
// is already in progress: then that one makes one more attempt when it ends,
// which sends what was queued meanwhile. Never two attempts at once, so a
// slow console holds at most one thread.
void deliver_activity_once(const App& app);

}  // namespace quenvar::commands
