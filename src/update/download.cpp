#include "update/download.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <utility>

#include "platform/http.hpp"

namespace quenvar::update {

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
};

std::optional<UrlParts> url_parts(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  UrlParts parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* value = nullptr;
    if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
    *out = value;
    curl_free(value);
  }
  return parts;
}

struct Transfer {
  CURL* curl = nullptr;
  const DownloadOptions* options = nullptr;
  const ChunkCallback* on_chunk = nullptr;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::string body;
  // Body bytes received by each of some moments, oldest first: the last
  // moment at or before the start of the span too_slow looks at, then the
  // later ones.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::size_t>> received;
  bool too_large = false;
  bool stopped = false;
  bool overdue = false;
  bool too_slow = false;
};

// Whether fewer than `min_rate` bytes a second came in, on average, over the
// last `stall_limit`. The average over the whole span, not a speed of the
// last few seconds: a server sending a burst now and then and nothing in
// between gets no fresh start from each burst.
bool too_slow(Transfer& t) {
  const auto window = t.options->stall_limit;
  if (window.count() <= 0) return false;
  const auto now = std::chrono::steady_clock::now();
  if (t.received.empty()) t.received.emplace_back(t.started, 0);
  // At most one moment a quarter of a second: a fast transfer calls often.
  if (now - t.received.back().first >= std::chrono::milliseconds(250))
    t.received.emplace_back(now, t.body.size());
  const auto from = now - window;
  while (t.received.size() > 1 && t.received[1].first <= from) t.received.pop_front();
  if (t.received.front().first > from) return false;  // not a whole span yet
  const std::size_t least = std::max<std::size_t>(t.options->min_rate, 1) * static_cast<std::size_t>(window.count());
  return t.body.size() - t.received.front().second < least;
}

// Whether the transfer must end now: a stop asked for, or the time up.
bool must_end(Transfer& t) {
  if (t.options->stop.stop_requested()) t.stopped = true;
  if (t.options->total_limit.count() > 0 &&
      std::chrono::steady_clock::now() - t.started >= t.options->total_limit) {
    t.overdue = true;
  }
  return t.stopped || t.overdue;
}

// Called by libcurl at least once a second, data or not.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (must_end(t)) return 1;
  if (too_slow(t)) {
    t.too_slow = true;
    return 1;
  }
  return 0;
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 60000 == 0) return fmt::format("{} min", ms / 60000);
  if (ms % 1000 == 0) return fmt::format("{} s", ms / 1000);
  return fmt::format("{} ms", ms);
}

std::size_t on_write(char* data, std::size_t, std::size_t length, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  if (must_end(t)) return 0;  // ends the transfer
  if (length > t.options->max_bytes - t.body.size()) {
    t.too_large = true;
    return 0;  // ends the transfer
  }
  t.body.append(data, length);
  if (*t.on_chunk) {
    curl_off_t total = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    (*t.on_chunk)(length, total >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt);
  }
  return length;
}

std::string size_text(std::size_t bytes) { return fmt::format("{} MB", bytes / (1024 * 1024)); }

}  // namespace

std::expected<void, std::string> check_address(std::string_view url, bool allow_loopback_http) {
  const auto parts = url_parts(url);
  if (!parts) return std::unexpected(fmt::format("la dirección «{}» no es válida", url));
  if (parts->scheme == "https") return {};
  const bool loopback = parts->host == "127.0.0.1" || parts->host == "[::1]" || parts->host == "localhost";
  if (parts->scheme == "http" && loopback && allow_loopback_http) return {};
  return std::unexpected(fmt::format("la dirección «{}» no usa una conexión segura (https)", url));
}

std::expected<std::string, std::string> download(std::string_view url, const DownloadOptions& options,
                                                 const ChunkCallback& on_chunk) {
  if (auto ok = check_address(url, options.allow_loopback_http); !ok) return std::unexpected(ok.error());
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("no se pudo preparar la descarga"));

  Transfer transfer;
  transfer.curl = curl.get();
  transfer.options = &options;
  transfer.on_chunk = &on_chunk;
  const std::string address(url);
  const std::string agent = platform::default_user_agent();
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, address.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, options.allow_loopback_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  // The least rate is ours to enforce (too_slow, from the progress callback),
  // not libcurl's low-speed limit: that one looks at a speed of its last few
  // seconds and starts counting again after any burst.
  // So is the deadline (must_end, from the progress callback, at least once a
  // second), so that the transfer ends saying it ran out of time. libcurl's
  // own timer only backs it up, a second later: at the same moment the two
  // would race, and libcurl's can fire a millisecond early, leaving an
  // overdue download reported as some other failure.
  const auto backstop = options.total_limit.count() > 0 ? options.total_limit + std::chrono::seconds(1)
                                                        : std::chrono::milliseconds(0);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(backstop.count()));
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);

  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK && rc != CURLE_HTTP_RETURNED_ERROR) (void)must_end(transfer);
  if (transfer.stopped) return std::unexpected(std::string(kDownloadStopped));
  if (transfer.overdue)
    return std::unexpected(
        fmt::format("la descarga de «{}» no terminó en el tiempo máximo de {}", url, limit_text(options.total_limit)));
  if (transfer.too_slow)
    return std::unexpected(fmt::format("la descarga de «{}» es demasiado lenta: menos de {} bytes por segundo durante {} s",
                                       url, std::max<std::size_t>(options.min_rate, 1), options.stall_limit.count()));
  if (transfer.too_large || rc == CURLE_FILESIZE_EXCEEDED)
    return std::unexpected(
        fmt::format("la descarga de «{}» supera el tamaño máximo de {}", url, size_text(options.max_bytes)));
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    return std::unexpected(
        fmt::format("el servidor respondió {} a «{}»", platform::status_with_reason(static_cast<int>(status)), url));
  }
  if (rc == CURLE_UNSUPPORTED_PROTOCOL)
    return std::unexpected(fmt::format("la descarga de «{}» se desvió a una dirección sin conexión segura", url));
  if (rc != CURLE_OK)
    return std::unexpected(
        fmt::format("no se pudo descargar «{}» ({})", url, error[0] != '\0' ? error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300)
    return std::unexpected(
        fmt::format("el servidor respondió {} a «{}»", platform::status_with_reason(static_cast<int>(status)), url));
  return std::move(transfer.body);
}

}  // namespace quenvar::update
