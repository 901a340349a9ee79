/*
 * Checks post_pending_events, which reads queued activity rows from a database file and sends them
 * oldest first, as JSON array batches, to a console URL taken from an environment variable. The
 * token stored in the ajustes table is sent with each batch. A fake console records each request
 * and can require a token or force a status. The cases cover a missing token or empty queue,
 * batches of 200 with at most 20 per attempt, refusals and an unreachable console keeping every
 * row, and unreadable rows being dropped. The last test checks how console_base_url picks and
 * trims the address.
 */
#include "central/delivery.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/database.hpp"
#include "store/pending_events.hpp"
#include "support/closed_port.hpp"
#include "support/env_guard.hpp"
#include "support/fake_console.hpp"

namespace quenvar::central {
namespace {

using namespace std::chrono_literals;

class DeliveryTest : public ::testing::Test {
 protected:
  DeliveryTest() {
    // The trailing slash here must not double up in the request path; the batches below expect
    // /api/v1/eventos.
    env.set(std::string(kConsoleUrlVariable), console.base_url() + "/");
  }

  // Writes the token under the key delivery reads. Without this row nothing is sent, as the first
  // test shows.
  void set_token(const std::string& token) {
    auto db = store::open_database(db_path);
    ASSERT_TRUE(db);
    auto st = db->prepare("INSERT INTO ajustes (clave, valor) VALUES ('pre_central_equipo_token', ?1)");
    ASSERT_TRUE(st);
    ASSERT_TRUE(st->bind_text(1, token));
    ASSERT_TRUE(st->run());
  }

  // `count` rows, ids e0000.., each with a JSON text that names its position.
  std::vector<std::string> queue(int count, int first = 0) {
    std::vector<std::string> texts;
    auto db = store::open_database(db_path);
    EXPECT_TRUE(db);
    EXPECT_TRUE(db->exec("BEGIN"));
    for (int i = first; i < first + count; ++i) {
      // For example, i = 7 gives id e00007 and the text {"id":"e00007", "tipo" : "subir","n":7}.
      // Its odd spacing lets the body check below show that stored texts go out unchanged.
      const std::string text = fmt::format(R"({{"id":"e{:05}", "tipo" : "subir","n":{}}})", i, i);
      // creado steps once per 100 rows, so many rows share a second. The oldest-first order
      // checked below must therefore also hold within a second.
      EXPECT_TRUE(store::insert_pending_event(*db, fmt::format("e{:05}", i), text, 1'700'000'000 + i / 100));
      texts.push_back(text);
    }
    EXPECT_TRUE(db->exec("COMMIT"));
    return texts;
  }

  std::size_t queued() { return store::load_pending_events(db_path, -1).size(); }

  testing::FakeConsole console;
  testing::EnvGuard env;
  testing::TempDir dir;
  fs::path db_path = dir.path() / "quenvar.db";
  platform::HttpClient http{platform::HttpOptions{.timeout = 5s}};
};

TEST_F(DeliveryTest, NothingIsSentWithoutATokenOrWithAnEmptyQueue) {
  queue(5);
  // Five queued rows but no token: no request is made and every row stays.
  EXPECT_EQ(post_pending_events(db_path, http).requests, 0);
  EXPECT_EQ(console.batch_count(), 0u);
  EXPECT_EQ(queued(), 5u);

  // A second database with a token but no rows also sends nothing.
  testing::TempDir other;
  const fs::path empty = other.path() / "vacia.db";
  {
    auto db = store::open_database(empty);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("INSERT INTO ajustes (clave, valor) VALUES ('pre_central_equipo_token', 't')"));
  }
  EXPECT_EQ(post_pending_events(empty, http).requests, 0);
  EXPECT_EQ(console.batch_count(), 0u);
}

TEST_F(DeliveryTest, SendsOldestFirstInBatchesOf200AndEmptiesTheQueue) {
  set_token("equipo-123");
  console.require_token("equipo-123");
  const auto texts = queue(450);
  const auto report = post_pending_events(db_path, http);
  // 450 rows at 200 per batch make batches of 200, 200 and 50, three requests in all.
  EXPECT_EQ(report.requests, 3);
  EXPECT_EQ(report.delivered, 450u);
  const auto batches = console.batches();
  ASSERT_EQ(batches.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& batch : batches) {
    EXPECT_EQ(batch.method, "POST");
    EXPECT_EQ(batch.path, "/api/v1/eventos");
    EXPECT_EQ(batch.header("Authorization"), "Bearer equipo-123");
    EXPECT_EQ(batch.header("Content-Type"), "application/json");
    EXPECT_EQ(batch.header("User-Agent"), "Quenvar/1.0.12");
    EXPECT_EQ(batch.status, 200);
    sizes.push_back(batch.json().size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));
  // Stored texts go out as they are, joined with "," inside "[" and "]".
  std::string expected = "[";
  for (int i = 0; i < 200; ++i) expected += (i ? "," : "") + texts[static_cast<std::size_t>(i)];
  EXPECT_EQ(batches[0].body, expected + "]");
  // The 50th element of the third batch is row 449, that is 400 + 49.
  EXPECT_EQ(batches[2].json()[49]["n"], 449);
  EXPECT_EQ(queued(), 0u);
}

TEST_F(DeliveryTest, OneAttemptSendsAtMost20Batches) {
  set_token("t");
  queue(4500);
  const auto report = post_pending_events(db_path, http);
  // 4500 rows would need 23 batches. The cap stops at 20, delivering 4000 and leaving 500, the
  // first of which is e04000.
  EXPECT_EQ(report.requests, 20);
  EXPECT_EQ(console.batch_count(), 20u);
  const auto left = store::load_pending_events(db_path, -1);
  ASSERT_EQ(left.size(), 500u);
  EXPECT_EQ(left.front().id, "e04000");
}

TEST_F(DeliveryTest, ARefusedBatchDeletesNothingAndPrintsOneLine) {
  set_token("revocado");
  console.require_token("otro");
  queue(450);
  ::testing::internal::CaptureStderr();
  const auto report = post_pending_events(db_path, http);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Consola central: actividad rechazada (401 Unauthorized)\n");
  // The first refused batch ends the attempt: one request, nothing deleted, and the status kept in
  // the report.
  EXPECT_EQ(report.rejected_status, 401);
  EXPECT_EQ(console.batch_count(), 1u);
  EXPECT_EQ(queued(), 450u);

  console.require_token(std::nullopt);
  // An unrecognised status such as 599 is still reported, with a placeholder reason.
  console.answer_with(599);
  ::testing::internal::CaptureStderr();
  post_pending_events(db_path, http);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Consola central: actividad rechazada (599 <unknown status code>)\n");
  EXPECT_EQ(queued(), 450u);
}

TEST_F(DeliveryTest, AnUnreachableConsoleIsSilentAndDeletesNothing) {
  set_token("t");
  queue(3);
  const std::string closed = quenvar::testing::closed_base_url();
  env.set(std::string(kConsoleUrlVariable), closed);
  ::testing::internal::CaptureStderr();
  const auto report = post_pending_events(db_path, http);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // A failed connection prints nothing and keeps all rows, flagging the failure in the report
  // instead.
  EXPECT_TRUE(report.transport_failed);
  EXPECT_EQ(queued(), 3u);
}

TEST_F(DeliveryTest, UnreadableRowsAreDroppedInsteadOfBlockingTheQueue) {
  set_token("t");
  queue(2);
  {
    auto db = store::open_database(db_path);
    ASSERT_TRUE(db);
    // roto is not valid JSON and is dropped with one line naming its id. raro is valid JSON though
    // not an object, so it is sent as stored, spaces and all, and first, because its creado is
    // oldest.
    ASSERT_TRUE(store::insert_pending_event(*db, "roto", "{\"id\":", 1'600'000'000));
    ASSERT_TRUE(store::insert_pending_event(*db, "raro", "  [1, \"dos\"]  ", 1'600'000'001));
  }
  ::testing::internal::CaptureStderr();
  const auto report = post_pending_events(db_path, http);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Consola central: se descarta un evento ilegible (roto)\n");
  EXPECT_EQ(report.dropped, 1u);
  // Delivered counts raro plus the two queued rows.
  EXPECT_EQ(report.delivered, 3u);
  ASSERT_EQ(console.batch_count(), 1u);
  EXPECT_TRUE(console.batches()[0].body.starts_with("[  [1, \"dos\"]  ,{\"id\":\"e00000\""));
  EXPECT_EQ(queued(), 0u);
}

TEST(ConsoleAddress, BuildConstantUnlessTheVariableIsSet) {
  testing::EnvGuard env;
  env.set(std::string(kConsoleUrlVariable), std::nullopt);
  EXPECT_EQ(console_base_url(), kDefaultConsoleUrl);
  EXPECT_TRUE(console_base_url().starts_with("https://"));
  env.set(std::string(kConsoleUrlVariable), "http://127.0.0.1:9//");
  EXPECT_EQ(console_base_url(), "http://127.0.0.1:9");
}

}  // namespace
}  // namespace quenvar::central
