#include "commands/app.hpp"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <cstdio>
#include <cstdlib>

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

AppState::AppState(fs::path db_path_in, platform::SharedHttpClient http_in, store::Config config_in)
    : db_path(std::move(db_path_in)),
      http(std::move(http_in)),
      config(std::move(config_in)),
      last_refresh(std::chrono::steady_clock::now()) {}

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(std::make_unique<asio::thread_pool>(workers)),
      blocking_(std::make_unique<asio::thread_pool>(blocking)) {}

Runtime::~Runtime() { stop(); }

void Runtime::post_task(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  asio::post(*workers_, std::move(work));
}

void Runtime::post_blocking(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  asio::post(*blocking_, std::move(work));
}

void Runtime::post_task_after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  auto timer = std::make_shared<asio::steady_timer>(workers_->get_executor(), delay);
  std::erase_if(timers_, [](const std::weak_ptr<void>& t) { return t.expired(); });
  timers_.push_back(timer);
  timer->async_wait([timer, work = std::move(work)](const std::error_code& error) {
    if (!error) work();
  });
}

void Runtime::stop() {
  std::vector<std::weak_ptr<void>> timers;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    timers.swap(timers_);
  }
  // Waiting timers are cancelled; work already queued or running ends first.
  // Tasks may still post blocking work while they end: it is dropped, and
  // run_blocking answers kShuttingDown for it.
  for (auto& weak : timers) {
    if (auto held = weak.lock()) {
      auto timer = std::static_pointer_cast<asio::steady_timer>(held);
      asio::post(timer->get_executor(), [timer] { timer->cancel(); });
    }
  }
  workers_->join();
  blocking_->join();
}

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
