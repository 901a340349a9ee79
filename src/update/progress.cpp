/*
 * Builds the JSON told to the page about updates and turns received chunks into percentages to
 * announce. Both builders use ordered_json, so keys come out in the order they are set.
 */
#include "update/progress.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quenvar::update {

std::string update_check_json(std::string_view current, const std::optional<std::string>& available,
                              std::string_view notes) {
  nlohmann::ordered_json reply;
  reply["current"] = current;
  reply["available"] = available ? nlohmann::ordered_json(*available) : nlohmann::ordered_json(nullptr);
  // Notes go out only with an available version; otherwise they are an empty string.
  reply["notes"] = available ? notes : std::string_view();
  return reply.dump();
}

std::string update_status_json(InstallState state, std::string_view version, std::optional<int> percent,
                               std::string_view message) {
  // Indexed by the enum's value, so this array must follow InstallState's order.
  static constexpr std::string_view kStates[] = {"downloading", "installing", "error"};
  nlohmann::ordered_json status;
  status["state"] = kStates[static_cast<int>(state)];
  status["version"] = version;
  status["percent"] = percent ? nlohmann::ordered_json(*percent) : nlohmann::ordered_json(nullptr);
  status["message"] = message;
  return status.dump();
}

std::optional<int> DownloadProgress::add_chunk(std::size_t length, std::optional<std::uint64_t> total) {
  // fetch_add returns the count before this chunk, so adding `length` gives the bytes received so
  // far.
  const std::uint64_t received = received_.fetch_add(length) + length;
  if (!total || *total == 0) return std::nullopt;
  // bytes × 100 could overflow only past 184 PB; the size cap keeps us far below.
  const std::uint64_t percent = std::min<std::uint64_t>(100, received * 100 / *total);
  // The last percentage starts at 0, so chunks that still round to 0% announce nothing.
  const std::uint64_t before = last_percent_.exchange(percent);
  if (percent == before) return std::nullopt;
  return static_cast<int>(percent);
}

}  // namespace quenvar::update
