#pragma once
// Fetching the feed and the package over HTTPS with libcurl, chunk by chunk.
//
// Only https addresses are fetched (plain http to this machine's loopback
// address only when the caller allows it, for test feeds), redirects are
// followed only to https, the body is never decoded (so the bytes counted and
// checked are exactly the bytes the server sent) and a body longer than the
// cap ends the transfer with an error, however the server announces it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace quenvar::update {

struct DownloadOptions {
  std::size_t max_bytes = 0;
  bool allow_loopback_http = false;
  // Time to connect; then the transfer stops when fewer than `min_rate`
  // bytes a second came in on average over the last `stall_limit` (counted
  // from the start, a connection's time included), bursts or not.
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds stall_limit{60};
  std::size_t min_rate = 1;
  // Limit for the whole transfer, so that a server that sends just enough
  // cannot keep it going for ever; 0 for none.
  std::chrono::milliseconds total_limit{0};
  // Ends the transfer (within about a second) when a stop is requested.
  std::stop_token stop;
};

// The reason a download gives when `stop` ended it.
inline constexpr std::string_view kDownloadStopped = "la descarga se detuvo al cerrar Quenvar";

// Called for each chunk received: its length and the total length when the
// server gave one.
using ChunkCallback = std::function<void(std::size_t length, std::optional<std::uint64_t> total)>;

// Whether `url` may be fetched: https, or http to 127.0.0.1, ::1 or localhost
// when `allow_loopback_http`. The failure is a Spanish reason naming the address.
std::expected<void, std::string> check_address(std::string_view url, bool allow_loopback_http);

// The whole body of a 2xx answer to GET `url`; any other answer, a transport
// failure or a body over the cap is a Spanish reason.
std::expected<std::string, std::string> download(std::string_view url, const DownloadOptions& options,
                                                 const ChunkCallback& on_chunk = {});

}  // namespace quenvar::update
