#include "commands/app.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <system_error>
#include <thread>

#include <fmt/format.h>

namespace quenvar::commands {

namespace {
thread_local bool t_holds_git_lock = false;
}

GitLock::Guard::Guard(GitLock& lock) : lock_(lock) {
  if (t_holds_git_lock) {
    std::fputs("Quenvar: el bloqueo de git se ha pedido dos veces desde el mismo hilo\n", stderr);
    std::abort();
  }
  std::unique_lock waiting(lock_.mutex_);
  const std::uint64_t ticket = lock_.next_ticket_++;
  lock_.turn_.wait(waiting, [&] { return lock_.serving_ == ticket; });
  t_holds_git_lock = true;
}

GitLock::Guard::~Guard() {
  t_holds_git_lock = false;
  {
    std::lock_guard done(lock_.mutex_);
    ++lock_.serving_;
  }
  lock_.turn_.notify_all();
}

bool GitLock::held_by_this_thread() { return t_holds_git_lock; }

std::size_t GitLock::queued() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(next_ticket_ - serving_);
}

void OneAtATime::run(const std::function<void()>& job) {
  std::unique_lock lock(mutex_);
  if (running_) {
    again_ = true;
    return;
  }
  running_ = true;
  do {
    again_ = false;
    lock.unlock();
    try {
      job();
    } catch (...) {
    }
    lock.lock();
  } while (again_);
  running_ = false;
}

AppState::AppState(fs::path db_path_in, platform::SharedHttpClient http_in, store::Config config_in)
    : db_path(std::move(db_path_in)),
      http(std::move(http_in)),
      config(std::move(config_in)),
      last_refresh(std::chrono::steady_clock::now()) {}

// A pool whose threads are started when work finds none idle. `ready` threads
// are started at once and never retire; the others end after `idle_life`
// without work. close() runs what is queued, then joins every thread.
class ElasticPool {
 public:
  ElasticPool(std::size_t ready, std::size_t most, std::chrono::milliseconds idle_life)
      : ready_(ready), most_(std::max<std::size_t>(most, std::max<std::size_t>(ready, 1))), idle_life_(idle_life) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < ready_; ++i) start_thread();
  }
  ~ElasticPool() { close(); }
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  void post(std::function<void()> work) {
    std::list<std::thread> ended;
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      queue_.push_back(std::move(work));
      // Every idle thread takes one queued job; a job beyond them gets a new thread.
      if (queue_.size() > idle_ && threads_.size() < most_) start_thread();
      ended.swap(ended_);
    }
    work_ready_.notify_one();
    for (auto& thread : ended) thread.join();
  }

  void close() {
    std::list<std::thread> ended;
    {
      std::unique_lock lock(mutex_);
      closing_ = true;
      work_ready_.notify_all();
      all_ended_.wait(lock, [&] { return threads_.empty(); });
      ended.swap(ended_);
    }
    for (auto& thread : ended) thread.join();
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

 private:
  // Called with mutex_ held; the new thread cannot look at its own entry
  // before the lock is let go, by which time the entry holds it.
  // When the system refuses another thread, the job waits for a busy one.
  void start_thread() {
    auto self = threads_.emplace(threads_.end());
    try {
      *self = std::thread([this, self] { serve(self); });
    } catch (const std::system_error&) {
      threads_.erase(self);
    }
  }

  void serve(std::list<std::thread>::iterator self) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto work = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // An exception escaping a thread would end the whole program.
        try {
          work();
        } catch (...) {
        }
        work = nullptr;  // what the job holds goes before the lock is taken again
        lock.lock();
        continue;
      }
      if (closing_) break;
      ++idle_;
      const bool woken = work_ready_.wait_for(lock, idle_life_, [&] { return !queue_.empty() || closing_; });
      --idle_;
      if (!woken && threads_.size() > ready_) break;
    }
    ended_.splice(ended_.end(), threads_, self);
    if (threads_.empty()) all_ended_.notify_all();
  }

  const std::size_t ready_;
  const std::size_t most_;
  const std::chrono::milliseconds idle_life_;
  mutable std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> queue_;
  std::list<std::thread> threads_;
  std::list<std::thread> ended_;  // threads that returned and wait to be joined
  std::size_t idle_ = 0;
  bool closing_ = false;
};

// One thread that hands each job to `fire` when its time comes. stop() drops
// the jobs still waiting.
class TimerThread {
 public:
  explicit TimerThread(std::function<void(std::function<void()>)> fire)
      : fire_(std::move(fire)), thread_([this] { serve(); }) {}
  ~TimerThread() { stop(); }
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  void after(std::chrono::milliseconds delay, std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return;
      waiting_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
    }
    changed_.notify_one();
  }

  void stop() {
    std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      dropped.swap(waiting_);
    }
    changed_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    while (!stopped_) {
      if (waiting_.empty()) {
        changed_.wait(lock);
        continue;
      }
      const auto first = waiting_.begin();
      if (first->first > std::chrono::steady_clock::now()) {
        changed_.wait_until(lock, first->first);
        continue;
      }
      auto work = std::move(first->second);
      waiting_.erase(first);
      lock.unlock();
      fire_(std::move(work));
      lock.lock();
    }
  }

  std::function<void(std::function<void()>)> fire_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> waiting_;
  bool stopped_ = false;
  std::thread thread_;  // last: it starts once everything above exists
};

Runtime::Runtime(std::size_t workers, std::size_t blocking, std::chrono::milliseconds idle_thread_life)
    : workers_(std::make_unique<ElasticPool>(workers, kMaxPoolThreads, idle_thread_life)),
      blocking_(std::make_unique<ElasticPool>(blocking, kMaxPoolThreads, idle_thread_life)),
      timers_(std::make_unique<TimerThread>([this](std::function<void()> work) { post_task(std::move(work)); })) {}

Runtime::~Runtime() { stop(); }

void Runtime::post_task(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  workers_->post(std::move(work));
}

void Runtime::post_blocking(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  blocking_->post(std::move(work));
}

void Runtime::post_task_after(std::chrono::milliseconds delay, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
  }
  timers_->after(delay, std::move(work));
}

void Runtime::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
  }
  // Waiting timers are dropped; work already queued or running ends first.
  // Tasks may still post blocking work while they end: it is dropped, and
  // run_blocking answers kShuttingDown for it.
  timers_->stop();
  workers_->close();
  blocking_->close();
}

std::size_t Runtime::worker_threads() const { return workers_->threads(); }
std::size_t Runtime::blocking_threads() const { return blocking_->threads(); }

std::string abnormal_end_text(std::string_view what) {
  if (what.empty()) return "La operación terminó de forma inesperada.";
  return fmt::format("La operación terminó de forma inesperada: {}", what);
}

std::expected<void, std::string> run_blocking_void(const App& app, std::function<void()> work) {
  auto result = run_blocking<bool>(app, [work = std::move(work)]() -> std::expected<bool, std::string> {
    work();
    return true;
  });
  if (!result) return std::unexpected(result.error());
  return {};
}

}  // namespace quenvar::commands
