/*
 * Checks two things. DownloadProgress reports each new whole percentage of a download only once.
 * update_check_json and update_status_json write their keys in a fixed order, with null where a
 * value is absent.
 */
#include "update/progress.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

namespace quenvar::update {
namespace {

// Feeds each chunk size, in order, to one fresh DownloadProgress that is given the same total
// every time. It collects only the calls that return a percentage, so the result lists what would
// be announced.
std::vector<int> announced(const std::vector<std::size_t>& chunks, std::optional<std::uint64_t> total) {
  DownloadProgress progress;
  std::vector<int> out;
  for (auto chunk : chunks)
    if (auto p = progress.add_chunk(chunk, total)) out.push_back(*p);
  return out;
}

TEST(DownloadProgressTest, AnnouncesEachNewWholePercentageOnce) {
  // The running sums 300, 600, 900 and 1000 of 1000 give 30, 60, 90 and 100.
  EXPECT_EQ(announced({300, 300, 300, 100}, 1000), (std::vector<int>{30, 60, 90, 100}));

  std::vector<int> every;
  for (int i = 1; i <= 100; ++i) every.push_back(i);
  // A thousand one-byte chunks cross a new whole percent every tenth byte, so every value from 1
  // to 100 appears once.
  EXPECT_EQ(announced(std::vector<std::size_t>(1000, 1), 1000), every);

  // No total, or a total of 0: nothing beyond the first event.
  EXPECT_TRUE(announced({300, 700}, std::nullopt).empty());
  EXPECT_TRUE(announced({300, 700}, 0).empty());
  // A first chunk still at 0 % sends nothing; more than announced stays at 100.
  EXPECT_EQ(announced({4, 6, 1000, 500}, 1000), (std::vector<int>{1, 100}));
}

TEST(UpdateJsonTest, KeysInTheirOrderWithNulls) {
  // With no version available, the given notes are replaced by an empty string.
  EXPECT_EQ(update_check_json("1.0.12", std::nullopt, "ignored"),
            R"({"current":"1.0.12","available":null,"notes":""})");
  EXPECT_EQ(update_check_json("1.0.12", "1.0.13", ""), R"({"current":"1.0.12","available":"1.0.13","notes":""})");
  EXPECT_EQ(update_status_json(InstallState::downloading, "1.0.13", 30, "Descargando Quenvar 1.0.13…"),
            R"({"state":"downloading","version":"1.0.13","percent":30,"message":"Descargando Quenvar 1.0.13…"})");
  EXPECT_EQ(update_status_json(InstallState::error, "1.0.13", std::nullopt, "x"),
            R"({"state":"error","version":"1.0.13","percent":null,"message":"x"})");
}

}  // namespace
}  // namespace quenvar::update
