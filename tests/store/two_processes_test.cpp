// The windowed and the console program open the same file with no lock of
// their own: SQLite's file locking and the busy time-out must serialise them
// without losing a write.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include "store/config.hpp"
#include "store/database.hpp"
#include "store/pending_events.hpp"
#include "store_fixtures.hpp"
#include "support/env_guard.hpp"

namespace quenvar::store {
namespace {

namespace fs = std::filesystem;
using quenvar::testing::TempDir;
using namespace quenvar::store::testing;

constexpr int kWriters = 3;
constexpr int kEventsEach = 120;

// One writer's work: events through their own connection each time, as
// queueing does, with a whole configuration save every tenth event.
int write_all(const fs::path& db, int writer) {
  for (int i = 0; i < kEventsEach; ++i) {
    const std::string id = "p" + std::to_string(writer) + "-" + std::to_string(i);
    if (!insert_pending_event(db, id, "{\"i\":" + std::to_string(i) + "}", 1'700'000'000 + i)) return 1;
    if (i % 10 == 0) {
      Config config;
      config.refresh_minutes = static_cast<std::uint32_t>(writer);
      if (!save_config(db, config)) return 2;
    }
  }
  return 0;
}

TEST(TwoProcesses, WritingAtOnceLosesNothing) {
  TempDir dir;
  const fs::path db = dir / "compartida" / "quenvar.db";

  // Every writer starts when the parent closes the pipe, so they overlap from the
  // first statement (the first ones even race to create the file and its tables).
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int writer = 1; writer < kWriters; ++writer) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char byte;
      (void)::read(gate[0], &byte, 1);
      ::_exit(write_all(db, writer));
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  const int own = write_all(db, 0);

  EXPECT_EQ(own, 0);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "writer process " << pid;
  }

  const auto events = load_pending_events(db, 100000);
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kWriters * kEventsEach));
  std::set<std::string> ids;
  for (const auto& e : events) ids.insert(e.id);
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int i = 0; i < kEventsEach; ++i) {
      EXPECT_TRUE(ids.count("p" + std::to_string(writer) + "-" + std::to_string(i))) << writer << "-" << i;
    }
  }
  const auto refresh = load_config(db).refresh_minutes;
  ASSERT_TRUE(refresh);
  EXPECT_LT(*refresh, static_cast<std::uint32_t>(kWriters));
}

}  // namespace
}  // namespace quenvar::store
