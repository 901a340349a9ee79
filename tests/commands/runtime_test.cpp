// The runtime as the page meets it when work waits: commands waiting for the
// git lock or for a console that does not answer never keep another command,
// the folder dialog or a git job from a thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app_world.hpp"
#include "central/activity.hpp"
#include "commands/background_loops.hpp"
#include "commands/dispatcher.hpp"
#include "commands/projects.hpp"
#include "commands/session.hpp"

namespace quenvar::commands::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The replies of commands sent without waiting for them, as the page sends them.
class Replies {
 public:
  void send(const App& app, const std::string& name, const json& args) {
    auto self = shared();
    ASSERT_TRUE(dispatch_command(app, name, args, [self](CommandResult result) {
      std::lock_guard lock(self->mutex);
      self->results.push_back(std::move(result));
    }));
  }
  std::vector<CommandResult> results_now() const {
    std::lock_guard lock(state_->mutex);
    return state_->results;
  }
  std::size_t count() const { return results_now().size(); }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<CommandResult> results;
  };
  std::shared_ptr<State> shared() const { return state_; }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Sends `name` and waits at most `limit` for its reply; nullopt when none came.
std::optional<CommandResult> call_within(const App& app, const std::string& name, const json& args,
                                         std::chrono::milliseconds limit) {
  auto reply = std::make_shared<std::promise<CommandResult>>();
  auto answer = reply->get_future();
  if (!dispatch_command(app, name, args, [reply](CommandResult result) { reply->set_value(std::move(result)); })) {
    return std::nullopt;
  }
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

constexpr int kWaitingGitTasks = 8;  // more than either pool keeps ready

// With the git lock held by the caller, sends kWaitingGitTasks "Descargar"
// and waits until every one of them waits for the lock (or is known not to).
void queue_git_tasks(AppWorld& world, Replies& replies) {
  for (int i = 0; i < kWaitingGitTasks; ++i) replies.send(world.app(), "update_project", json{{"id", world.project.id}});
  const auto& lock = world.harness->state().git_lock;
  EXPECT_TRUE(wait_until([&] { return lock.queued() == kWaitingGitTasks + 1; }, 10s))
      << "esperan el bloqueo de git: " << lock.queued() - 1;
}

void expect_all_downloads_answered(const Replies& replies) {
  ASSERT_TRUE(wait_until([&] { return replies.count() == kWaitingGitTasks; }, 120s));
  for (const auto& result : replies.results_now()) EXPECT_TRUE(result.has_value()) << result.error();
}

TEST(RuntimeTest, ACommandNeedingNeitherGitNorTheServerAnswersWhileOthersWait) {
  AppWorld world;
  world.enable_delivery();
  world.console.hold();
  Replies downloads;
  {
    GitLock::Guard long_download(world.harness->state().git_lock);
    queue_git_tasks(world, downloads);
    // Four recorded operations, each starting a delivery to a console that
    // takes the request and does not answer.
    for (int i = 0; i < 4; ++i) record_activity(world.app(), central::new_activity_event("proyecto_quitado"));
    EXPECT_TRUE(wait_until([&] { return world.console.waiting() >= 1; }, 10s));

    const auto asked = Clock::now();
    const auto answer = call_within(world.app(), "list_versions", json{{"id", "nadie/nada"}}, 100ms);
    ASSERT_TRUE(answer.has_value()) << "sin respuesta en 100 ms";
    EXPECT_LT(Clock::now() - asked, 100ms);
    EXPECT_EQ(*answer, std::unexpected(std::string(kProjectNotFound)));
    EXPECT_EQ(downloads.count(), 0u);
    EXPECT_EQ(world.console.most_waiting(), 1u);
  }
  world.console.release();
  expect_all_downloads_answered(downloads);
}

TEST(RuntimeTest, TheFolderDialogOpensWhileGitJobsWaitForTheLock) {
  AppWorld world;
  world.host().answer_dialogs_with("/home/ana/Documentos");
  Replies downloads;
  {
    GitLock::Guard long_download(world.harness->state().git_lock);
    queue_git_tasks(world, downloads);
    const auto answer = call_within(world.app(), "pick_folder", json::object(), 10s);
    ASSERT_TRUE(answer.has_value()) << "el diálogo no se abrió";
    EXPECT_EQ(*answer, CommandResult(R"("/home/ana/Documentos")"));
    EXPECT_EQ(world.host().dialog_titles().size(), 1u);
    EXPECT_EQ(downloads.count(), 0u);
  }
  expect_all_downloads_answered(downloads);
}

TEST(RuntimeTest, OneDeliveryAtATimeAndWhatIsQueuedMeanwhileGoesNext) {
  AppWorld world;
  world.enable_delivery();
  const App app = world.app();
  auto queue = [&](const char* tipo) {
    central::queue_activity_event(world.harness->db_path(), "ana", central::new_activity_event(tipo), [] {});
  };
  world.console.hold();
  queue("primero");
  auto first = std::async(std::launch::async, [app] { deliver_pending_events(app); });
  ASSERT_TRUE(wait_until([&] { return world.console.waiting() == 1; }, 10s));

  // Queued while the first attempt waits for the console, then two more
  // deliveries asked for (the loop's pass, a recorded operation): neither
  // starts a second attempt beside the first.
  queue("segundo");
  queue("tercero");
  auto second = std::async(std::launch::async, [app] { deliver_pending_events(app); });
  auto third = std::async(std::launch::async, [app] { deliver_activity_once(app); });
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(world.console.waiting(), 1u);

  world.console.release();
  first.get();
  EXPECT_EQ(world.console.most_waiting(), 1u);
  std::vector<std::string> delivered;
  for (const auto& batch : world.console.batches()) {
    for (const auto& event : batch.json()) delivered.push_back(event.value("tipo", ""));
  }
  EXPECT_EQ(delivered, (std::vector<std::string>{"primero", "segundo", "tercero"}));
  EXPECT_EQ(world.console.batch_count(), 2u);
  EXPECT_TRUE(world.harness->queued_events().empty());
}

TEST(RuntimeTest, GitJobsGetTheLockInTheOrderAskedWhateverTheirNumber) {
  std::mutex mutex;
  std::vector<int> order;
  AppHarness harness;
  auto& lock = harness.state().git_lock;
  constexpr int kJobs = 12;
  {
    GitLock::Guard held(lock);
    for (int i = 0; i < kJobs; ++i) {
      harness.app().runtime().post_blocking([&, i] {
        GitLock::Guard guard(lock);
        std::lock_guard noted(mutex);
        order.push_back(i);
      });
      ASSERT_TRUE(wait_until([&] { return lock.queued() == static_cast<std::size_t>(i) + 2; }, 10s)) << i;
    }
  }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard noted(mutex);
    return order.size() == kJobs;
  }));
  std::vector<int> expected;
  for (int i = 0; i < kJobs; ++i) expected.push_back(i);
  std::lock_guard noted(mutex);
  EXPECT_EQ(order, expected);
}

TEST(RuntimeTest, StopWithTasksWaitingForTheLockEndsOnceTheyHaveAnswered) {
  AppWorld world;
  Runtime& runtime = world.app().runtime();
  std::atomic<bool> timer_ran{false};
  runtime.post_task_after(1h, [&] { timer_ran = true; });
  Replies downloads;
  std::future<void> stopping;
  {
    GitLock::Guard long_download(world.harness->state().git_lock);
    queue_git_tasks(world, downloads);
    stopping = std::async(std::launch::async, [&runtime] { runtime.stop(); });
  }
  ASSERT_EQ(stopping.wait_for(120s), std::future_status::ready);
  EXPECT_EQ(downloads.count(), static_cast<std::size_t>(kWaitingGitTasks));
  EXPECT_FALSE(timer_ran);
  EXPECT_EQ(runtime.worker_threads(), 0u);
  EXPECT_EQ(runtime.blocking_threads(), 0u);

  // Work asked for once stopped is dropped; a blocking job is answered at once.
  std::atomic<bool> late_ran{false};
  runtime.post_task([&] { late_ran = true; });
  EXPECT_EQ(run_blocking<int>(world.app(), [] { return std::expected<int, std::string>(1); }),
            std::unexpected(std::string(kShuttingDown)));
  EXPECT_FALSE(late_ran);
}

TEST(RuntimeTest, ThreadsStartedForABurstEndOnceIdle) {
  Runtime runtime(1, 1, 50ms);
  std::promise<void> gate;
  const std::shared_future<void> open = gate.get_future().share();
  std::atomic<int> running{0};
  constexpr int kBurst = 6;
  for (int i = 0; i < kBurst; ++i) {
    runtime.post_task([&running, open] {
      ++running;
      open.wait();
    });
  }
  // Each waiting task got a thread of its own.
  EXPECT_TRUE(wait_until([&] { return running == kBurst; }, 10s));
  EXPECT_GE(runtime.worker_threads(), static_cast<std::size_t>(kBurst));
  gate.set_value();
  EXPECT_TRUE(wait_until([&] { return runtime.worker_threads() == 1; }, 10s));
  runtime.stop();
  EXPECT_EQ(runtime.worker_threads(), 0u);
}

}  // namespace
}  // namespace quenvar::commands::testing
