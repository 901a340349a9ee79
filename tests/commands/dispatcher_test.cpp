// The dispatcher as the page meets it: exact names, arguments read by key
// with their JSON types, the framework's two texts, and where commands run.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "app_world.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"

namespace quenvar::commands::testing {
namespace {

using nlohmann::json;

TEST(DispatcherTest, TableHoldsEveryCommandOnceWithWhereItRuns) {
  // These ten commands answer on the calling thread; each other command in the table must report a
  // different Runs value.
  const std::set<std::string> calls = {"logout",       "get_session",   "app_info",      "quit_app",
                                       "get_settings", "set_settings",  "pending_count", "list_projects",
                                       "remove_project", "open_folder"};
  const auto names = command_names();
  // The table is expected to hold exactly 42 entries.
  EXPECT_EQ(names.size(), 42u);
  std::set<std::string> seen;
  for (const auto& [name, runs] : names) {
    // insert reports false for a name already seen, so a duplicate fails here.
    EXPECT_TRUE(seen.insert(std::string(name)).second) << name;
    EXPECT_EQ(runs == Runs::call, calls.contains(std::string(name))) << name;
  }
}

TEST(DispatcherTest, NamesMatchExactly) {
  AppHarness harness;
  // Case changes, a missing letter, an empty name and a trailing space must all miss; an empty
  // optional means the command was not found.
  for (const char* name : {"Logout", "list_project", "LIST_PROJECTS", "", "list_projects "}) {
    EXPECT_FALSE(harness.call(name).has_value()) << name;
  }
  // kCommandNotFound is a runtime format string with one placeholder for the name, hence
  // fmt::runtime.
  EXPECT_EQ(fmt::format(fmt::runtime(kCommandNotFound), "Logout"), "Command Logout not found");
}

// name only labels the instantiated test; command, args and error are what the test uses.
struct BadArgsCase {
  std::string name;
  std::string command;
  json args;
  std::string error;
};

class DispatcherBadArgsTest : public ::testing::TestWithParam<BadArgsCase> {};

TEST_P(DispatcherBadArgsTest, RejectsWithTheFrameworkTextAndRunsNothing) {
  AppHarness harness;
  const auto& param = GetParam();
  // Each bad argument must fail with the exact parser text and leave no trace: no queued event, no
  // host event, and the stored config still equal to a default one.
  EXPECT_EQ(harness.call_error(param.command, param.args), param.error);
  EXPECT_TRUE(harness.queued_events().empty());
  EXPECT_TRUE(harness.host().events().empty());
  EXPECT_EQ(harness.stored_config(), store::Config{});
}

// Cases: missing key, text for a number, a negative number, 5.0 where an integer is expected, and
// 4294967296, one past the u32 maximum of 4294967295. A JSON array where a map is expected reads
// as a missing key, while null or a list in a map field is a type error.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherBadArgsTest,
    ::testing::Values(
        BadArgsCase{"set_settings_without_minutes", "set_settings", json::object(),
                    "invalid args `refreshMinutes` for command `set_settings`: command set_settings missing required "
                    "key refreshMinutes"},
        BadArgsCase{"set_settings_minutes_as_text", "set_settings", json{{"refreshMinutes", "5"}},
                    "invalid args `refreshMinutes` for command `set_settings`: invalid type: string \"5\", expected "
                    "u32"},
        BadArgsCase{"set_settings_negative_minutes", "set_settings", json{{"refreshMinutes", -1}},
                    "invalid args `refreshMinutes` for command `set_settings`: invalid value: integer `-1`, expected "
                    "u32"},
        BadArgsCase{"set_settings_fractional_minutes", "set_settings", json{{"refreshMinutes", 5.0}},
                    "invalid args `refreshMinutes` for command `set_settings`: invalid type: floating point `5.0`, "
                    "expected u32"},
        BadArgsCase{"set_settings_minutes_beyond_u32", "set_settings", json{{"refreshMinutes", 4294967296LL}},
                    "invalid args `refreshMinutes` for command `set_settings`: invalid value: integer `4294967296`, "
                    "expected u32"},
        BadArgsCase{"save_and_push_numeric_id", "save_and_push", json{{"id", 7}, {"message", "x"}},
                    "invalid args `id` for command `save_and_push`: invalid type: integer `7`, expected a string"},
        BadArgsCase{"save_and_push_without_message", "save_and_push", json{{"id", "ana/informe"}},
                    "invalid args `message` for command `save_and_push`: command save_and_push missing required key "
                    "message"},
        BadArgsCase{"remove_project_args_as_list", "remove_project", json::array({"ana/informe"}),
                    "invalid args `id` for command `remove_project`: command remove_project missing required key id"},
        BadArgsCase{"add_project_reuse_as_text", "add_project",
                    json{{"fullName", "a/b"},
                         {"owner", "a"},
                         {"repo", "b"},
                         {"cloneUrl", "http://x/a/b.git"},
                         {"parent", "/tmp"},
                         {"reuse", "true"}},
                    "invalid args `reuse` for command `add_project`: invalid type: string \"true\", expected a "
                    "boolean"},
        BadArgsCase{"resolve_conflicts_numeric_choice", "resolve_conflicts",
                    json{{"id", "a/b"}, {"choices", {{"f.txt", 1}}}},
                    "invalid args `choices` for command `resolve_conflicts`: invalid type: integer `1`, expected a "
                    "string"},
        BadArgsCase{"resolve_conflicts_choices_as_list", "resolve_conflicts",
                    json{{"id", "a/b"}, {"choices", json::array()}},
                    "invalid args `choices` for command `resolve_conflicts`: invalid type: sequence, expected a map"},
        BadArgsCase{"request_review_reviewers_as_text", "request_review",
                    json{{"id", "a/b"}, {"title", "t"}, {"description", ""}, {"reviewers", "luis"}},
                    "invalid args `reviewers` for command `request_review`: invalid type: string \"luis\", expected "
                    "a sequence"},
        BadArgsCase{"review_detail_fractional_number", "review_detail",
                    json{{"owner", "a"}, {"repo", "b"}, {"number", 1.5}},
                    "invalid args `number` for command `review_detail`: invalid type: floating point `1.5`, "
                    "expected i64"},
        BadArgsCase{"submit_review_numeric_approve", "submit_review",
                    json{{"owner", "a"}, {"repo", "b"}, {"number", 2}, {"approve", 1}, {"comment", ""}},
                    "invalid args `approve` for command `submit_review`: invalid type: integer `1`, expected a "
                    "boolean"},
        BadArgsCase{"run_action_null_inputs", "run_action",
                    json{{"id", "a/b"}, {"file", "f"}, {"name", "n"}, {"version", "v1"}, {"inputs", nullptr}},
                    "invalid args `inputs` for command `run_action`: invalid type: null, expected a map"}),
    [](const auto& info) { return info.param.name; });

TEST(DispatcherTest, CallCommandsAnswerBeforeDispatchReturnsAndTasksRunOnAWorker) {
  AppHarness harness;
  bool answered = false;
  // get_settings runs as a call, so the callback has already set answered by the time
  // dispatch_command returns true.
  ASSERT_TRUE(dispatch_command(harness.app(), "get_settings", json::object(), [&](CommandResult result) {
    answered = result.has_value();
  }));
  EXPECT_TRUE(answered);

  std::promise<std::thread::id> ran_on;
  auto future = ran_on.get_future();
  // install_cli is not among the call commands; its callback records the thread it ran on through
  // the promise.
  ASSERT_TRUE(dispatch_command(harness.app(), "install_cli", json::object(), [&](CommandResult) {
    ran_on.set_value(std::this_thread::get_id());
  }));
  // The wait is bounded so a worker that never runs fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // The callback ran on a thread other than the test's.
  EXPECT_NE(future.get(), std::this_thread::get_id());
}

TEST(DispatcherTest, UpdatesAnswerUntilTheShellProvidesThem) {
  AppHarness harness;
  EXPECT_EQ(harness.call_error("update_check"), kUpdatesUnavailable);
  EXPECT_EQ(harness.call_error("update_install"), kUpdatesUnavailable);
}

TEST(GitLockDeathTest, TakingItTwiceOnOneThreadStopsAtOnce) {
  // The threadsafe style runs the death test in a fresh run of the test binary, which keeps it
  // working when other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A second guard on the same thread must end the process with a message containing "bloqueo de
  // git", not block forever.
  EXPECT_DEATH(
      {
        GitLock lock;
        GitLock::Guard first(lock);
        GitLock::Guard second(lock);
      },
      "bloqueo de git");
}

TEST(GitLockTest, ReleasedWhenTheHolderThrows) {
  GitLock lock;
  try {
    // The guard is destroyed while the exception unwinds, which must release the lock.
    GitLock::Guard guard(lock);
    throw std::runtime_error("fallo");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(GitLock::held_by_this_thread());
  // If the lock were still held, this thread would block and join would never return.
  std::thread other([&] { GitLock::Guard guard(lock); });
  other.join();
}

}  // namespace
}  // namespace quenvar::commands::testing
