#include "commands/background_loops.hpp"

#include <utility>

#include "commands/account.hpp"
#include "commands/session.hpp"

namespace quenvar::commands {

namespace {

class RuntimeClock final : public LoopClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  void after(const App& app, std::chrono::milliseconds delay, std::function<void()> work) override {
    app.runtime().post_task_after(delay, std::move(work));
  }
};

// A loop goes on whatever one pass does; an exception escaping a worker would
// end the whole program.
void run_pass(const LoopBody& body, const App& app) {
  try {
    body(app);
  } catch (...) {
  }
}

struct Loop {
  App app;
  std::shared_ptr<LoopClock> clock;
  LoopBody body;
};

void delivery_pass(const std::shared_ptr<const Loop>& loop) {
  run_pass(loop->body, loop->app);
  loop->clock->after(loop->app, kDeliveryPause, [loop] { delivery_pass(loop); });
}

// Whether the tick refreshes, read from the shared state one lock at a time.
bool refresh_tick_due(const Loop& loop) {
  auto& state = loop.app.state();
  const auto minutes = state.config.with([](const store::Config& config) { return config.refresh_minutes; });
  if (minutes == 0u) return false;
  const auto last = state.last_refresh.copy();
  return refresh_due(minutes, loop.clock->now() - last);
}

void refresh_tick(const std::shared_ptr<const Loop>& loop) {
  bool due = false;
  try {
    due = refresh_tick_due(*loop);
  } catch (...) {
  }
  if (due) run_pass(loop->body, loop->app);
  // The tick's wait begins when its work has ended.
  loop->clock->after(loop->app, kRefreshTick, [loop] { refresh_tick(loop); });
}

}  // namespace

std::shared_ptr<LoopClock> runtime_clock() { return std::make_shared<RuntimeClock>(); }

bool refresh_due(std::optional<std::uint32_t> refresh_minutes, std::chrono::steady_clock::duration since_last) {
  const std::uint64_t minutes = refresh_minutes.value_or(kDefaultRefreshMinutes);
  if (minutes == 0) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_last).count();
  // A refresh noted a moment after this tick read the clock is no time ago.
  const std::uint64_t elapsed = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  return elapsed >= minutes * 60;
}

void deliver_pending_events(const App& app) { deliver_activity_once(app); }

void loop_full_refresh(const App& app) { full_refresh(app, true); }

void start_delivery_loop(const App& app, std::shared_ptr<LoopClock> clock, LoopBody deliver) {
  auto loop = std::make_shared<const Loop>(Loop{app, std::move(clock), std::move(deliver)});
  app.runtime().post_task([loop] { delivery_pass(loop); });
}

void start_refresh_loop(const App& app, std::shared_ptr<LoopClock> clock, LoopBody refresh) {
  auto loop = std::make_shared<const Loop>(Loop{app, std::move(clock), std::move(refresh)});
  // The first refresh comes at once, whatever the interval.
  app.runtime().post_task([loop] {
    run_pass(loop->body, loop->app);
    loop->clock->after(loop->app, kRefreshTick, [loop] { refresh_tick(loop); });
  });
}

void start_update_check_later(const App& app, LoopBody check, std::shared_ptr<LoopClock> clock) {
  clock->after(app, kUpdateCheckDelay, [app, check = std::move(check)] { run_pass(check, app); });
}

}  // namespace quenvar::commands
