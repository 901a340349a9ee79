// Launching an action on a version, and the watcher that follows the run the
// launch started until it ends, then records and announces its result.
//
// The watcher must not mistake another run for its own. A server that can
// tell answers the dispatch with the new run's id, and the watcher follows
// that run. An older one answers without a body; then the watcher remembers
// the highest run id listed before the launch and takes only a newer run of
// the same workflow file on the launched version. When that listing failed
// (twice) it takes the newest listed run of that workflow on that version:
// the server creates a dispatched run before it answers, so that run is this
// launch's unless someone launched the same action on the same version at
// the same moment.
//
// A watcher belongs to the user who launched it: its event carries their
// login, and it stops once they sign out or someone else signs in, so that no
// token outlives its session in the background.
#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "central/activity.hpp"
#include "commands/actions.hpp"
#include "commands/json_text.hpp"
#include "commands/projects.hpp"
#include "commands/review_commands.hpp"
#include "commands/session.hpp"
#include "gitea/session.hpp"

namespace quenvar::commands {

namespace {

std::atomic<std::size_t> g_active_watches{0};
std::mutex g_timing_mutex;
WatchTiming g_timing;

nlohmann::json action_detail(std::string_view name, std::string_view version) {
  return nlohmann::json{{"nombre", name}, {"version", version}};
}

// One watcher's state, shared by the timer callbacks that carry it from poll
// to poll; the watcher ends when the last callback lets go of it.
struct WatchState {
  WatchState(App app_in, ActionWatch watch_in) : app(std::move(app_in)), watch(std::move(watch_in)) {
    ++g_active_watches;
  }
  ~WatchState() { --g_active_watches; }
  WatchState(const WatchState&) = delete;
  WatchState& operator=(const WatchState&) = delete;

  App app;
  ActionWatch watch;
  std::size_t polls = 0;
};

void poll(std::shared_ptr<WatchState> state);

void schedule_next_poll(std::shared_ptr<WatchState> state) {
  if (state->polls >= state->watch.timing.max_polls) return;
  ++state->polls;
  const App app = state->app;
  const auto interval = state->watch.timing.interval;
  app.runtime().post_task_after(interval, [state = std::move(state)]() mutable {
    try {
      poll(std::move(state));
    } catch (...) {
      // A watcher never reports its own failures: it just ends.
    }
  });
}

// The user who launched the action is still the one signed in, on the same server.
bool launcher_still_signed_in(const WatchState& state) {
  const auto server = state.app.state().config.with([](const store::Config& config) { return config.server; });
  return server && server->username == state.watch.login && server->url == state.watch.server_url;
}

void finish(const WatchState& state, const gitea::RunInfo& run) {
  const ActionWatch& watch = state.watch;
  const bool succeeded = gitea::run_succeeded(run);
  auto event = central::event_with_detail(project_operation_event(state.app, "accion_terminada", watch.project.id),
                                          action_detail(watch.name, watch.version));
  if (!succeeded) event = central::event_with_error(std::move(event), kActionFailedError);
  queue_activity(state.app, watch.login, std::move(event));
  notify(state.app, watch.project.name,
         fmt::format(fmt::runtime(succeeded ? kActionSucceededBody : kActionFailedBody), watch.name, watch.version));
}

void poll(std::shared_ptr<WatchState> state) {
  if (!launcher_still_signed_in(*state)) return;
  const ActionWatch& watch = state->watch;
  auto runs = gitea::gitea_list_runs(watch.client, watch.project.owner, watch.project.repo);
  if (!runs) return schedule_next_poll(std::move(state));
  state->app.host().emit(kRunsChanged, json_text(nlohmann::json(watch.project.id)));
  // Only the first matching run is looked at: later ones are older or someone else's.
  const gitea::RunInfo* run = gitea::find_launched_run(*runs, watch.match);
  if (run == nullptr || !gitea::run_has_ended(*run)) return schedule_next_poll(std::move(state));
  finish(*state, *run);
}

}  // namespace

void set_watch_timing(WatchTiming timing) {
  std::lock_guard lock(g_timing_mutex);
  g_timing = timing;
}

WatchTiming watch_timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

std::size_t active_action_watches() { return g_active_watches.load(); }

void start_action_watch(const App& app, ActionWatch watch) {
  schedule_next_poll(std::make_shared<WatchState>(app, std::move(watch)));
}

CommandResult run_action(const App& app, std::string id, std::string file, std::string name, std::string version,
                         std::map<std::string, std::string> inputs) {
  auto project = find_project(app, id);
  if (!project) return std::unexpected(project.error());
  auto session = load_session(app);
  if (!session) return std::unexpected(session.error());
  gitea::GiteaClient client = gitea::gitea_for_session(*session, app.state().http);

  const auto newest_before = gitea::newest_run_id(client, project->owner, project->repo);
  auto event = central::event_with_detail(project_operation_event(app, "accion_lanzada", id),
                                          action_detail(name, version));
  auto dispatched = gitea::gitea_dispatch_workflow(client, project->owner, project->repo, file, version, inputs);
  if (!dispatched) {
    queue_activity(app, session->username, central::event_with_error(std::move(event), dispatched.error()));
    return std::unexpected(dispatched.error());
  }
  queue_activity(app, session->username, std::move(event));

  const gitea::LaunchedRunMatch match{newest_before.value_or(0), file, version, newest_before.has_value(),
                                      dispatched->value_or(0)};
  start_action_watch(app, ActionWatch{session->username, session->url, std::move(client), *project, std::move(file),
                                      std::move(name), std::move(version), std::move(match), watch_timing()});
  return json_null();
}

}  // namespace quenvar::commands
