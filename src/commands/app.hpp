#pragma once
// The windowed program's shared state and the handle through which every
// command, background loop and blocking job reaches it.
//
// `AppState` holds what must outlive one command: where the database is, the
// one HTTP client, the configuration, the caches the page is painted from,
// what is known of review requests, the time of the last full refresh and the
// git lock. Each member that holds data has its own lock, held for one copy or
// one update and never across a wait, an event to the page or a notification.
// The one nesting is configuration, then status cache (removing a project).
//
// `App` is the cheap copyable handle: the state, the `Host` (everything
// outside the command layer: the page, the tray, notifications, the folder
// dialog, the file manager, quitting) and the runtime (a worker pool for
// command tasks and loops, a blocking pool for git and dialogs, both growing
// on demand so that work that waits never keeps other work from a thread).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/review_types.hpp"
#include "git/status.hpp"
#include "platform/credentials.hpp"
#include "platform/http.hpp"
#include "store/config.hpp"

namespace quenvar::commands {

class ElasticPool;
class TimerThread;

namespace fs = std::filesystem;

// A value behind its own lock. `with` runs `f` on the value under the lock and
// returns what `f` returns; callers copy out and work on the copy.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }
  // The raw mutex, for the one place that must hold two locks in a fixed order.
  std::mutex& mutex() const { return mutex_; }
  T& unguarded_value() { return value_; }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// The one git lock of all projects. Not re-entrant: a thread that already
// holds it and asks again would wait for itself for ever, so that is stopped
// at once with a message (always on, not only in debug builds: the mistake
// would otherwise show as a silent hang).
class GitLock {
 public:
  class Guard {
   public:
    explicit Guard(GitLock& lock);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    GitLock& lock_;
  };
  // Whether the calling thread holds the git lock now.
  static bool held_by_this_thread();
  // How many have asked for the lock and not yet let it go: the holder, if
  // any, and everyone waiting behind it.
  std::size_t queued() const;

 private:
  // Served in the order asked: a command waiting while a full refresh takes
  // the lock project after project gets it after the status in progress,
  // however the threads are scheduled (a plain mutex lets the refresh take
  // it back at once, again and again).
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
};

// Runs a job one at a time. A run asked for while one is in progress does not
// start a second one beside it: the run in progress does the job once more
// when it ends, so whatever made the later request is still seen to.
class OneAtATime {
 public:
  // Runs `job` on the calling thread, or returns at once when a run is in
  // progress elsewhere (after asking it for one more). A job that throws
  // counts as ended.
  void run(const std::function<void()>& job);

 private:
  std::mutex mutex_;
  bool running_ = false;
  bool again_ = false;
};

struct AppState {
  AppState(fs::path db_path, platform::SharedHttpClient http, store::Config config);

  const fs::path db_path;
  const platform::SharedHttpClient http;
  Guarded<store::Config> config;
  Guarded<std::map<std::string, git::ProjectStatus>> statuses;
  Guarded<std::map<std::string, ReviewSummary>> reviews;
  Guarded<std::vector<ReviewRequest>> pending_requests;
  Guarded<std::set<std::string>> seen_requests;
  Guarded<std::chrono::steady_clock::time_point> last_refresh;
  GitLock git_lock;
  // Delivery of activity events to the central console, one attempt at a time.
  OneAtATime delivery;
};

// Everything the command layer needs from outside it. The desktop shell gives
// the real one (posting to the GTK main loop); tests use a recording host.
// Every method may be called from any thread and must not throw.
class Host {
 public:
  virtual ~Host() = default;
  // Sends an event to the page (all windows) with its JSON payload text.
  virtual void emit(std::string_view event, std::string payload) = 0;
  // Sets the notification-area icon from the lights of the projects that have
  // a status and the number of projects.
  virtual void update_tray(std::vector<git::Light> lights, std::size_t project_count) = 0;
  // One desktop notification; a failure to show it is ignored.
  virtual void notify(std::string title, std::string body) = 0;
  // Runs the native folder dialog and waits for the user: the chosen folder,
  // or nullopt when cancelled. Called from the blocking pool.
  virtual std::optional<std::string> pick_folder(std::string title) = 0;
  // Opens the folder in the file manager without waiting for it; an error is
  // the system's text.
  virtual std::expected<void, std::string> open_folder(const fs::path& folder) = 0;
  // Ends the program with this exit code.
  virtual void quit(int code) = 0;
};

// The self-updater's two commands, which the desktop shell provides. Until it
// does, they answer kUpdatesUnavailable.
class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // The reply of `update_check` as JSON text, or the failure text.
  virtual std::expected<std::string, std::string> check() = 0;
  // The reply of `update_install` as JSON text, or the failure text.
  virtual std::expected<std::string, std::string> install() = 0;
};
inline constexpr std::string_view kUpdatesUnavailable = "Las actualizaciones no están disponibles en esta versión.";

// A worker pool for command tasks and background loops and a blocking pool
// for git work and dialogs. Work posted after stop() is dropped.
//
// A command task keeps its thread while it waits for its blocking job or an
// HTTP answer, and a git job keeps its thread while it waits for the git lock.
// So neither pool has a fixed size: each keeps its given number of threads
// ready and starts one more whenever work arrives and no thread is idle (up to
// kMaxPoolThreads); a thread beyond the ready ones ends after kIdleThreadLife
// without work. A command that needs neither git nor the server therefore
// answers at once however many others wait for the lock or a slow server.
class Runtime {
 public:
  static constexpr std::size_t kMaxPoolThreads = 256;
  static constexpr std::chrono::seconds kIdleThreadLife{30};

  Runtime(std::size_t workers, std::size_t blocking,
          std::chrono::milliseconds idle_thread_life = kIdleThreadLife);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  void post_task(std::function<void()> work);
  void post_blocking(std::function<void()> work);
  // Runs `work` on the worker pool after `delay`.
  void post_task_after(std::chrono::milliseconds delay, std::function<void()> work);
  // Stops taking work, drops the waiting timers and waits for the work
  // already queued or running to end; every thread is joined.
  void stop();
  // The threads each pool has now (for tests and benchmarks).
  std::size_t worker_threads() const;
  std::size_t blocking_threads() const;

 private:
  std::unique_ptr<ElasticPool> workers_;
  std::unique_ptr<ElasticPool> blocking_;
  std::unique_ptr<TimerThread> timers_;
  std::mutex mutex_;
  bool stopped_ = false;
};

struct AppContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<Host> host;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<Runtime> runtime;
  std::shared_ptr<UpdateService> updates;  // may be null
};

// The application handle: cheap to copy into every routine started on the pools.
class App {
 public:
  explicit App(std::shared_ptr<AppContext> context) : context_(std::move(context)) {}
  AppState& state() const { return *context_->state; }
  Host& host() const { return *context_->host; }
  Runtime& runtime() const { return *context_->runtime; }
  const std::shared_ptr<platform::CredentialStore>& credentials() const { return context_->credentials; }
  UpdateService* updates() const { return context_->updates.get(); }
  // The context without keeping it alive, for what the context itself holds.
  std::weak_ptr<AppContext> weak_context() const { return context_; }

 private:
  std::shared_ptr<AppContext> context_;
};

// The description of a blocking job that ended by throwing instead of
// returning; it becomes the command's error text.
std::string abnormal_end_text(std::string_view what);

// Runs `work` on the blocking pool and waits for its result, with no lock
// held. A job that throws gives abnormal_end_text as the error.
template <class T>
std::expected<T, std::string> run_blocking(const App& app, std::function<std::expected<T, std::string>()> work);

// The same for jobs that cannot fail: an abnormal end gives the error text.
std::expected<void, std::string> run_blocking_void(const App& app, std::function<void()> work);

}  // namespace quenvar::commands

#include "commands/app_inl.hpp"
