// The background loops: the refresh decision as a table, then the loops on the
// real worker pool with a clock the test moves by hand, so that every expected
// instant is exact and nothing waits for real time to pass.
#include "commands/background_loops.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <vector>

#include "store/pending_events.hpp"
#include "app_world.hpp"
#include "central/activity.hpp"

namespace quenvar::commands::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RefreshDueTest, DecidesFromTheIntervalAndTheWholeSecondsSinceTheLastRefresh) {
  struct Case {
    std::optional<std::uint32_t> minutes;
    Clock::duration since;
    bool due;
  } cases[] = {
      {std::nullopt, 119s, false},          // default: 2 minutes
      {std::nullopt, 120s, true},
      {std::nullopt, 119s + 999ms, false},  // fractions are dropped
      {2, 120s + 1ms, true},
      {0, 100h, false},                     // on demand only
      {1, 60s, true},
      {1, 59s, false},
      {30, 1799s, false},
      {30, 1800s, true},
      {1, -3s, false},                      // a refresh noted after the tick read the clock
      {100'000'000u, 6'000'000'000s, true},  // minutes × 60 beyond 32 bits
      {100'000'000u, 5'999'999'999s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.minutes) + " " +
                 std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(c.since).count()) + " ms");
    EXPECT_EQ(refresh_due(c.minutes, c.since), c.due);
  }
}

// A clock moved by the test. Passes fall due only when the test moves it; a
// pass that falls due is posted to the worker pool, as a real timer would.
class FakeLoopClock final : public LoopClock {
 public:
  Clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void after(const App& app, std::chrono::milliseconds delay, std::function<void()> work) override {
    std::lock_guard lock(mutex_);
    waiting_.push_back({now_ + delay, app, std::move(work)});
  }
  // Seconds since the clock began.
  long seconds() const { return std::chrono::duration_cast<std::chrono::seconds>(now() - start_).count(); }
  // Time that a pass spends working.
  void pass_time(Clock::duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
  }
  // Moves the clock to `offset` from its start, firing every pass that falls
  // due meanwhile in order. Before each step it waits until `armed` passes
  // wait, so that every pass fired before has ended and armed its next one.
  void run_until(Clock::duration offset, std::size_t armed) {
    const auto target = start_ + offset;
    for (;;) {
      ASSERT_TRUE(wait_until([&] { return waiting() >= armed; }, 30s)) << "a loop did not arm its next pass";
      std::unique_lock lock(mutex_);
      if (waiting_.empty()) {
        now_ = std::max(now_, target);
        return;
      }
      auto next = std::min_element(waiting_.begin(), waiting_.end(),
                                   [](const Waiting& a, const Waiting& b) { return a.due < b.due; });
      if (next->due > target) {
        now_ = std::max(now_, target);
        return;
      }
      now_ = std::max(now_, next->due);
      Waiting fired = std::move(*next);
      waiting_.erase(next);
      lock.unlock();
      fired.app.runtime().post_task(std::move(fired.work));
    }
  }
  // Drops the waiting passes (they hold the loops, which hold this clock).
  void clear() {
    std::lock_guard lock(mutex_);
    waiting_.clear();
  }

 private:
  struct Waiting {
    Clock::time_point due;
    App app;
    std::function<void()> work;
  };
  const Clock::time_point start_ = Clock::time_point{} + 1000h;
  mutable std::mutex mutex_;
  Clock::time_point now_ = start_;
  std::vector<Waiting> waiting_;
};

// The refresh loop with a stand-in refresh that notes its start as every
// full refresh does and may take time.
class RefreshLoopTest : public ::testing::Test {
 protected:
  ~RefreshLoopTest() override { clock_->clear(); }

  void set_minutes(std::optional<std::uint32_t> minutes) {
    harness_.state().config.with([&](store::Config& config) { config.refresh_minutes = minutes; });
  }
  void start(Clock::duration each_takes = 0s) {
    start_refresh_loop(harness_.app(), clock_, [this, each_takes](const App& app) {
      app.state().last_refresh.set(clock_->now());
      {
        std::lock_guard lock(mutex_);
        starts_.push_back(clock_->seconds());
      }
      clock_->pass_time(each_takes);
    });
  }
  // A refresh of another origin (the menu, the page) starting now.
  void refresh_by_hand() {
    harness_.state().last_refresh.set(clock_->now());
  }
  std::vector<long> starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
  }

  AppHarness harness_;
  std::shared_ptr<FakeLoopClock> clock_ = std::make_shared<FakeLoopClock>();
  mutable std::mutex mutex_;
  std::vector<long> starts_;
};

TEST_F(RefreshLoopTest, WithoutASettingRefreshesAtOnceThenEveryTwoMinutes) {
  set_minutes(std::nullopt);
  start();
  clock_->run_until(250s, 1);
  EXPECT_EQ(starts(), (std::vector<long>{0, 120, 240}));
}

TEST_F(RefreshLoopTest, IntervalZeroRefreshesOnlyAtStart) {
  set_minutes(0);
  start();
  clock_->run_until(10min, 1);
  EXPECT_EQ(starts(), (std::vector<long>{0}));
}

TEST_F(RefreshLoopTest, ARefreshByHandPutsTheNextOneOff) {
  set_minutes(2);
  start();
  clock_->run_until(100s, 1);
  refresh_by_hand();
  clock_->run_until(230s, 1);
  EXPECT_EQ(starts(), (std::vector<long>{0, 220}));
}

TEST_F(RefreshLoopTest, ARefreshLongerThanTheIntervalIsFollowedOneTickAfterItEnds) {
  set_minutes(1);
  start(90s);
  clock_->run_until(200s, 1);
  EXPECT_EQ(starts(), (std::vector<long>{0, 95, 190}));
}

TEST_F(RefreshLoopTest, AShorterIntervalIsFollowedWithinOneTick) {
  set_minutes(30);
  start();
  clock_->run_until(120s, 1);
  EXPECT_EQ(starts(), (std::vector<long>{0}));
  set_minutes(1);
  clock_->run_until(125s, 1);
  EXPECT_EQ(starts(), (std::vector<long>{0, 125}));
}

TEST_F(RefreshLoopTest, NeverStartsASecondRefreshWhileOneRuns) {
  set_minutes(1);
  std::latch release(1);
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<int> count{0};
  start_refresh_loop(harness_.app(), clock_, [&](const App& app) {
    app.state().last_refresh.set(clock_->now());
    most = std::max(most.load(), ++running);
    if (count++ == 0) release.wait();
    --running;
  });
  ASSERT_TRUE(wait_until([&] { return running == 1; }));
  // Ten minutes pass while the first refresh runs: no tick is armed meanwhile.
  clock_->pass_time(10min);
  EXPECT_EQ(clock_->waiting(), 0u);
  release.count_down();
  clock_->run_until(10min + 5s, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(most, 1);
}

TEST_F(RefreshLoopTest, ARefreshThatThrowsDoesNotEndTheLoop) {
  set_minutes(1);
  std::atomic<int> count{0};
  start_refresh_loop(harness_.app(), clock_, [&](const App& app) {
    app.state().last_refresh.set(clock_->now());
    ++count;
    throw std::runtime_error("fallo");
  });
  clock_->run_until(125s, 1);
  EXPECT_EQ(count, 3);
}

TEST(DeliveryLoopTest, DeliversAtOnceThenFiveMinutesAfterEachDelivery) {
  AppWorld world;
  world.enable_delivery();
  auto clock = std::make_shared<FakeLoopClock>();
  std::atomic<int> passes{0};
  // Queued without a delivery attempt of their own: only the loop sends.
  const auto queue = [&](const char* tipo) {
    central::queue_activity_event(world.harness->db_path(), "ana", central::new_activity_event(tipo), [] {});
  };
  queue("subida");
  start_delivery_loop(world.app(), clock, [&](const App& app) {
    ++passes;
    deliver_pending_events(app);
  });
  ASSERT_EQ(world.wait_for_delivered(1).size(), 1u);
  clock->run_until(0s, 1);

  queue("descarga");
  clock->run_until(299s, 1);
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(store::load_pending_events(world.harness->db_path(), -1).size(), 1u);
  clock->run_until(300s, 1);
  EXPECT_EQ(passes, 2);
  const auto delivered = world.wait_for_delivered(2);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1]["tipo"], "descarga");
  clock->run_until(900s, 1);
  EXPECT_EQ(passes, 4);
  EXPECT_TRUE(store::load_pending_events(world.harness->db_path(), -1).empty());
  clock->clear();
}

TEST(UpdateCheckStartTest, RunsTheCheckOnceThreeSecondsAfterStart) {
  AppHarness harness;
  auto clock = std::make_shared<FakeLoopClock>();
  std::atomic<int> checks{0};
  start_update_check_later(harness.app(), [&](const App&) { ++checks; }, clock);
  clock->run_until(2s, 1);
  EXPECT_EQ(checks, 0);
  clock->run_until(3s, 0);
  ASSERT_TRUE(wait_until([&] { return checks == 1; }));
  clock->run_until(1h, 0);
  EXPECT_EQ(checks, 1);
}

// The runtime's own timers, with every pause twelve times as long (the 5 s
// tick becomes a minute): a stop that waited for a pause would take at least
// that long, far beyond what even a slow machine needs to cancel it.
class StretchedRuntimeClock final : public LoopClock {
 public:
  Clock::time_point now() const override { return real_->now(); }
  void after(const App& app, std::chrono::milliseconds delay, std::function<void()> work) override {
    real_->after(app, delay * 12, std::move(work));
  }

 private:
  std::shared_ptr<LoopClock> real_ = runtime_clock();
};

TEST(LoopShutdownTest, TheLoopsEndWithTheRuntimeWithoutWaitingForTheirPauses) {
  AppHarness harness;
  std::atomic<int> deliveries{0};
  std::atomic<int> refreshes{0};
  auto clock = std::make_shared<StretchedRuntimeClock>();
  start_delivery_loop(harness.app(), clock, [&](const App&) { ++deliveries; });
  start_refresh_loop(harness.app(), clock, [&](const App&) { ++refreshes; });
  ASSERT_TRUE(wait_until([&] { return deliveries == 1 && refreshes == 1; }));

  const auto before = Clock::now();
  harness.app().runtime().stop();
  // The pauses (a minute and an hour here) were cancelled, not waited for.
  EXPECT_LT(Clock::now() - before, 30s);
  EXPECT_EQ(deliveries, 1);
  EXPECT_EQ(refreshes, 1);
}

}  // namespace
}  // namespace quenvar::commands::testing
