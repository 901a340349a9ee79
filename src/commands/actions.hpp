#pragma once
// The page's actions view: the workflows a project can start by hand, its
// recent runs, the jobs of a run and the cleaned end of a job's log; and the
// watcher that follows an action the user launched until it ends.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "gitea/client.hpp"
#include "gitea/runs.hpp"
#include "store/config.hpp"

namespace quenvar::commands {

inline constexpr std::string_view kRunsChanged = "runs-changed";
inline constexpr std::string_view kActionFailedError = "La acción ha terminado con errores.";
inline constexpr std::string_view kActionSucceededBody = "«{}» ({}) ha terminado correctamente.";
inline constexpr std::string_view kActionFailedBody = "«{}» ({}) ha terminado con errores.";

// How many lines of a job's log the page is shown: the last ones.
inline constexpr std::size_t kLogLineLimit = 400;

// The end of a job's log as the page shows it.
struct JobLog {
  std::string text;        // the kept lines joined with "\n"
  bool truncated = false;  // lines were left out at the start
  bool operator==(const JobLog&) const = default;
};

// One log line without its leading UTC time stamp, carriage returns and
// terminal control sequences (ESC "[" ... letter).
std::string clean_log_line(std::string_view line);

// The log text split at line feeds, every line cleaned, the last
// kLogLineLimit kept. `cut` says the text already lacks the log's start.
JobLog job_log_from_text(std::string_view text, bool cut);

nlohmann::ordered_json job_log_json(const JobLog& log);

// How often, and how many times, a launched action's runs are listed.
struct WatchTiming {
  std::chrono::milliseconds interval{10'000};
  std::size_t max_polls = 360;  // an hour at the normal interval
};

// The timing of watchers started from now on (tests shorten it).
void set_watch_timing(WatchTiming timing);
WatchTiming watch_timing();

// What one watcher follows.
struct ActionWatch {
  std::string login;       // who launched it: its event is theirs
  std::string server_url;  // the server they were signed in to
  gitea::GiteaClient client;
  store::Project project;
  std::string file;
  std::string name;
  std::string version;
  gitea::LaunchedRunMatch match;
  WatchTiming timing;
};

// Starts following the launched run on the worker pool: a listing of the runs
// after every interval, `runs-changed` after each one that answers, and at the
// run's end the `accion_terminada` event and a notification. It stops
// silently after the last poll, or when its user is no longer the one signed
// in. Its waits are timers: no thread is held between polls.
void start_action_watch(const App& app, ActionWatch watch);

// Watchers alive now, in this process (for tests).
std::size_t active_action_watches();

}  // namespace quenvar::commands
