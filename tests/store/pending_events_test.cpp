/*
 * Tests settings reads and the queue of pending events kept in the SQLite file.
 * insert_pending_event works either on a path or on an already open connection.
 * load_pending_events returns up to a limit, oldest creation second first and insertion order
 * within a second. delete_pending_events removes events by id. Rows are planted through the
 * fixture's raw connection, so the store's own functions are checked against independent writes. A
 * path whose folder cannot be created reads as nothing and fails writes with a "No se pudo crear
 * la carpeta" error.
 */
#include "store/pending_events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "store/database.hpp"
#include "store/settings.hpp"
#include "store_fixtures.hpp"
#include "support/env_guard.hpp"

namespace quenvar::store {
namespace {

namespace fs = std::filesystem;
using quenvar::testing::TempDir;
using namespace quenvar::store::testing;

class EventQueue : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path db_ = dir_ / "quenvar.db";
  // A path that can never be opened: its parent is a plain file.
  fs::path blocked() {
    // Creating "archivo" as a regular file makes the returned path's parent unusable as a folder,
    // so any open of it fails.
    std::ofstream(dir_ / "archivo") << "x";
    return dir_ / "archivo" / "quenvar.db";
  }
};

TEST_F(EventQueue, ASettingIsItsStoredTextOrNothing) {
  ASSERT_TRUE(open_database(db_));
  exec(db_, "INSERT INTO ajustes VALUES ('pre_central_equipo_token', 'tok-1'), ('vacio', '')");
  struct Case {
    std::string key;
    std::optional<std::string> expected;
  };
  // An empty stored value comes back as "" rather than nullopt, and a key shaped like SQL matches
  // nothing.
  const Case cases[] = {
      {"pre_central_equipo_token", "tok-1"},
      {"vacio", ""},
      {"no_existe", std::nullopt},
      {"' OR 1=1 --", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_setting(db_, c.key), c.expected) << c.key;
  EXPECT_EQ(read_setting(blocked(), "pre_central_equipo_token"), std::nullopt);
}

// With i*7 % 45, every one of the 45 seconds gets exactly ten events, because 7 and 45 share no
// factor. The ids (i*7919) % 100000 are all distinct for i below 100000, and they are unsorted, so
// the order can only come from creation time and insertion.
TEST_F(EventQueue, TheOldestComeFirstAndOneSecondKeepsInsertionOrder) {
  // 450 events queued out of time order: ten per second, the seconds interleaved.
  struct Queued {
    std::string id;
    std::int64_t creado;
    int inserted;
  };
  std::vector<Queued> queued;
  auto db = open_database(db_);
  ASSERT_TRUE(db);
  // All 450 inserts share one transaction on the open connection, using the overload that takes a
  // Database.
  ASSERT_TRUE(db->exec("BEGIN"));
  for (int i = 0; i < 450; ++i) {
    const std::int64_t second = 1'700'000'000 + (i * 7) % 45;
    Queued q{"ev-" + std::to_string((i * 7919) % 100000), second, i};
    ASSERT_TRUE(insert_pending_event(*db, q.id, "{\"n\":" + std::to_string(i) + "}", q.creado));
    queued.push_back(q);
  }
  ASSERT_TRUE(db->exec("COMMIT"));

  // A stable sort by second keeps insertion order inside each second, which is the order
  // load_pending_events must return.
  std::stable_sort(queued.begin(), queued.end(),
                   [](const Queued& a, const Queued& b) { return a.creado < b.creado; });
  const auto events = load_pending_events(db_, 200);
  ASSERT_EQ(events.size(), 200u);
  for (std::size_t k = 0; k < events.size(); ++k) {
    EXPECT_EQ(events[k].id, queued[k].id) << k;
    EXPECT_EQ(events[k].datos, "{\"n\":" + std::to_string(queued[k].inserted) + "}");
  }
  // A limit above the queue's size returns every event, and a limit of zero returns none.
  EXPECT_EQ(load_pending_events(db_, 1000).size(), 450u);
  EXPECT_EQ(load_pending_events(db_, 0).size(), 0u);
}

TEST_F(EventQueue, ADuplicateIdKeepsTheFirstEvent) {
  ASSERT_TRUE(insert_pending_event(db_, "e1", "{\"primero\":true}", 10));
  // The second insert with the same id succeeds but is ignored, even though its earlier timestamp
  // would place it first.
  ASSERT_TRUE(insert_pending_event(db_, "e1", "{\"segundo\":true}", 5));
  EXPECT_EQ(load_pending_events(db_, 10), (std::vector<PendingEvent>{{"e1", "{\"primero\":true}"}}));
}

TEST_F(EventQueue, UnreadableRowsAreSkippedAndAnUnopenableFileIsAnEmptyQueue) {
  ASSERT_TRUE(open_database(db_));
  exec(db_,
       "INSERT INTO eventos_pendientes VALUES ('a', '{}', 1), ('b', x'ff00', 2), ('c', '{\"c\":1}', 3)");
  // Row 'b' holds bytes that are not valid text, so it is skipped while 'a' and 'c' keep their
  // order.
  EXPECT_EQ(load_pending_events(db_, 10), (std::vector<PendingEvent>{{"a", "{}"}, {"c", "{\"c\":1}"}}));
  EXPECT_TRUE(load_pending_events(blocked(), 10).empty());
  auto failed = insert_pending_event(blocked(), "x", "{}", 1);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("No se pudo crear la carpeta")) << failed.error();
}

TEST_F(EventQueue, DeletingNothingOpensNothing) {
  const fs::path never = dir_ / "nunca" / "quenvar.db";
  // An empty id list returns success without creating the database's folder.
  EXPECT_TRUE(delete_pending_events(never, {}));
  EXPECT_FALSE(fs::exists(never.parent_path()));
}

// Ids that are not queued are ignored: deleting e0 to e189 plus ten unknown ids leaves the 60
// events e190 to e249, still ordered by their creation value.
TEST_F(EventQueue, DeletingByIdRemovesThoseStillQueuedInOneStatement) {
  auto db = open_database(db_);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("BEGIN"));
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(insert_pending_event(*db, "e" + std::to_string(i), "{}", i));
  ASSERT_TRUE(db->exec("COMMIT"));

  // 200 ids, ten of which were already delivered by another attempt.
  std::vector<std::string> ids;
  for (int i = 0; i < 190; ++i) ids.push_back("e" + std::to_string(i));
  for (int i = 0; i < 10; ++i) ids.push_back("entregado" + std::to_string(i));
  ASSERT_TRUE(delete_pending_events(db_, ids));
  const auto left = load_pending_events(db_, 1000);
  ASSERT_EQ(left.size(), 60u);
  EXPECT_EQ(left.front().id, "e190");
  EXPECT_EQ(left.back().id, "e249");
  // A second delivery deleting the same batch finds nothing and is no error.
  EXPECT_TRUE(delete_pending_events(db_, ids));

  auto failed = delete_pending_events(blocked(), ids);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("No se pudo crear la carpeta")) << failed.error();
}

}  // namespace
}  // namespace quenvar::store
