#pragma once
// The program's one HTTP client, over libcurl. It is made once, shared by
// reference count and used from any number of threads at once: each request
// runs on its own easy handle, while connections, TLS sessions and resolved
// addresses are shared between requests.
//
// Fixed properties: the user agent (Quenvar/<version>), a time limit for the
// whole request (30 s; tests shorten it), certificate and host-name checks that
// are never turned off, the proxy from the environment (http_proxy,
// https_proxy, no_proxy, as libcurl reads them), and a cap on the size of an
// answer's body far above any real answer, so that a broken or hostile server
// cannot fill the memory.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quenvar::platform {

// "Quenvar/1.0.12", from the build's version.
std::string default_user_agent();

struct HttpOptions {
  // Sent with every request; empty sends no User-Agent header at all.
  std::string user_agent = default_user_agent();
  // Limit for one whole request: connecting, sending and reading the answer.
  std::chrono::milliseconds timeout{30'000};
  // Bodies beyond this many bytes (after content decoding) fail the request.
  std::size_t max_body_bytes = 64u * 1024u * 1024u;
};

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;              // sent as given, in this order
  std::optional<std::string> body;  // sent when present, even when empty
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;  // names in lower case, in the order received (last answer only)
  std::string body;     // raw bytes, content encoding already undone

  // First value of a header (name compared without regard to case); "" when absent.
  std::string header(std::string_view name) const;
  // The body as UTF-8 text, decoded from the charset named by Content-Type
  // (UTF-8 when it names none or one that is not known); bytes that do not
  // decode are replaced with U+FFFD.
  std::string text() const;
};

// How a request failed without an HTTP answer.
enum class HttpErrorKind {
  Timeout,  // the whole-request limit (or a lower-level time-out) was reached
  Connect,  // the connection could not be made: name resolution, refused, TLS handshake or certificate
  Other,    // anything else: connection cut, malformed answer, body too large...
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Other;
  std::string detail;  // Spanish description, with libcurl's own text in parentheses
};

class HttpClient {
 public:
  explicit HttpClient(HttpOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpOptions& options() const { return options_; }

  // Sends one request and reads its whole answer. Any status is an answer;
  // only transport failures are errors. Safe to call from several threads.
  std::expected<HttpResponse, HttpError> send(const HttpRequest& request) const;
  // The same, but only the first `max_bytes` bytes of the body are kept (when
  // that is below the client's cap) and reading stops there: a longer body
  // gives its start, not an error.
  std::expected<HttpResponse, HttpError> send_reading_at_most(const HttpRequest& request,
                                                              std::size_t max_bytes) const;

 private:
  std::expected<HttpResponse, HttpError> send_with_cap(const HttpRequest& request,
                                                       std::optional<std::size_t> keep_bytes) const;
  struct Shared;
  HttpOptions options_;
  std::unique_ptr<Shared> shared_;
};

using SharedHttpClient = std::shared_ptr<const HttpClient>;

// A new shared client with the given options.
SharedHttpClient make_http_client(HttpOptions options = {});

// `bytes` decoded from `charset` (a name such as "ISO-8859-1", any case;
// empty or unknown means UTF-8) into UTF-8, with every undecodable byte
// replaced by U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view charset);

// The value of the charset parameter of a Content-Type header, without
// quotes; "" when there is none.
std::string charset_of(std::string_view content_type);

// The first `count` characters (code points) of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t count);

// The standard reason phrase of an HTTP status ("Unauthorized" for 401), or
// "" for a status that has none.
std::string_view reason_phrase(int status);

// The status and its reason phrase, as "401 Unauthorized"; an unknown status
// reads "599 <unknown status code>".
std::string status_with_reason(int status);

}  // namespace quenvar::platform
