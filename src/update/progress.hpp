#pragma once
// What the page is told about an update: the reply of `update_check` and the
// payload of the `update-status` event, and the download's percentage.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::update {

// {"current", "available", "notes"} in this order; `available` null when nothing newer.
std::string update_check_json(std::string_view current, const std::optional<std::string>& available,
                              std::string_view notes);

enum class InstallState { downloading, installing, error };

// {"state", "version", "percent", "message"} in this order; `percent` is null
// unless given (only downloading events carry one).
std::string update_status_json(InstallState state, std::string_view version, std::optional<int> percent,
                               std::string_view message);

// The two counters of one installation: bytes received and the last
// percentage announced, both from 0. Atomic, so the download's callback
// needs no lock.
class DownloadProgress {
 public:
  // Adds a chunk; the percentage to announce, or nullopt when there is no
  // known non-zero total or the percentage has not changed.
  std::optional<int> add_chunk(std::size_t length, std::optional<std::uint64_t> total);

 private:
  std::atomic<std::uint64_t> received_{0};
  std::atomic<std::uint64_t> last_percent_{0};
};

}  // namespace quenvar::update
