/*
 * Sends HTTP requests through a libcurl loaded at first use, and turns response bytes into UTF-8
 * text. send and send_reading_at_most both go through send_with_cap, which starts the client's
 * Shared state once, borrows an easy handle from its idle pool, configures it, and gathers the
 * body and headers through the on_body and on_header callbacks into a per-request Transfer.
 * libcurl failures become an HttpError with a kind and a Spanish message; any exchange that
 * completes, whatever its status code, is a response. charset_of and decode_text read the declared
 * charset and convert with iconv, putting U+FFFD in place of bad bytes.
 */
#include "platform/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>

#include "platform/ascii.hpp"
#include "platform/curl_library.hpp"

#ifndef QUENVAR_VERSION
#error "QUENVAR_VERSION must be defined by the build"
#endif

namespace quenvar::platform {

namespace {

// Leading spaces and tabs go; trailing CR and LF go too, because header lines arrive from libcurl
// with their line ending. Example: " gzip \r\n" becomes "gzip".
std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Per-request state for libcurl's callbacks.
struct Transfer {
  // The body limit for this request: the client's max_body_bytes, or a smaller keep_bytes from
  // send_reading_at_most.
  std::size_t max_body = 0;
  bool too_large = false;
  // Set with a smaller keep_bytes; then cut marks that the body was truncated on purpose and the
  // transfer's write error is not a failure.
  bool keep_start = false;  // a body beyond max_body is cut, not refused
  bool cut = false;
  HttpResponse response;
};

// Example with max_body 4096 and keep_start: chunks of 3000 and 3000 bytes keep the first whole,
// then append only 1096 of the second, set cut and stop the transfer. Without keep_start the same
// second chunk sets too_large and nothing of it is kept.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer->response.body.size() + bytes > transfer->max_body) {
    if (transfer->keep_start) {
      transfer->response.body.append(data, transfer->max_body - transfer->response.body.size());
      transfer->cut = true;
    } else {
      transfer->too_large = true;
    }
    return 0;  // makes libcurl stop with a write error
  }
  transfer->response.body.append(data, bytes);
  return bytes;
}

// Called once per header line, the status line and the final blank line included; the blank line
// has no colon and is ignored.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    // A new answer (after a redirect or an interim 100): only the last one counts.
    transfer->response.headers.clear();
    return bytes;
  }
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // Names are stored lowercased and trimmed; values only trimmed. Repeated headers each get
    // their own entry, in arrival order.
    transfer->response.headers.emplace_back(ascii_lower(trim_ows(line.substr(0, colon))),
                                            std::string(trim_ows(line.substr(colon + 1))));
  }
  return bytes;
}

// Timeouts stay apart; failures to resolve, connect or complete the TLS handshake are grouped as
// Connect; everything else is Other.
HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpErrorKind::Timeout;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return HttpErrorKind::Connect;
    default:
      return HttpErrorKind::Other;
  }
}

// Codes without their own sentence fall back to a generic one; the caller adds libcurl's own text
// after it.
std::string_view spanish_description(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return "se agotó el tiempo de espera";
    case CURLE_COULDNT_RESOLVE_PROXY: return "no se encuentra el proxy";
    case CURLE_COULDNT_RESOLVE_HOST: return "no se encuentra el servidor";
    case CURLE_COULDNT_CONNECT: return "no se pudo abrir la conexión";
    case CURLE_SSL_CONNECT_ERROR: return "falló la conexión segura";
    case CURLE_PEER_FAILED_VERIFICATION: return "el certificado del servidor no es válido";
    case CURLE_UNSUPPORTED_PROTOCOL: return "protocolo no admitido";
    case CURLE_URL_MALFORMAT: return "la dirección no es válida";
    case CURLE_GOT_NOTHING: return "el servidor no envió ninguna respuesta";
    case CURLE_SEND_ERROR: return "falló el envío de datos";
    case CURLE_RECV_ERROR: return "falló la recepción de datos";
    case CURLE_PARTIAL_FILE: return "la respuesta llegó incompleta";
    case CURLE_WEIRD_SERVER_REPLY: return "el servidor envió una respuesta extraña";
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM: return "error del protocolo HTTP/2";
    case CURLE_TOO_MANY_REDIRECTS: return "demasiadas redirecciones";
    case CURLE_BAD_CONTENT_ENCODING: return "la compresión de la respuesta no es válida";
    case CURLE_OUT_OF_MEMORY: return "no hay memoria suficiente";
    default: return "fallo de la comunicación";
  }
}

constexpr std::string_view kTooLarge = "la respuesta del servidor es demasiado grande";

// Appends U+FFFD.
void append_replacement(std::string& out) { out += "\xEF\xBF\xBD"; }

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0.
std::size_t utf8_sequence_length(std::string_view text) {
  // Precondition: text is not empty; lossy_utf8 only calls this while bytes remain.
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  // The allowed range of the second byte; it narrows for lead bytes whose plain range would allow
  // overlong forms, surrogates or values past U+10FFFF.
  unsigned char min1 = 0x80, max1 = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // A lead of 0xE0 needs a second byte of at least 0xA0, otherwise the code point would fit in
    // two bytes (overlong).
    if (b0 == 0xE0) min1 = 0xA0;
    if (b0 == 0xED) max1 = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) min1 = 0x90;
    if (b0 == 0xF4) max1 = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed, so its lead byte alone is replaced.
  if (text.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  if (b1 < min1 || b1 > max1) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return length;
}

// Valid sequences are copied as they are; each byte that cannot start one becomes one U+FFFD, and
// scanning resumes at the next byte. Example: a lone 0xC3 at the end gives length 2 with only 1
// byte left, so it turns into U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t length = utf8_sequence_length(bytes);
    if (length == 0) {
      append_replacement(out);
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return out;
}

// A missing charset is taken as UTF-8.
bool names_utf8(std::string_view charset) {
  return charset.empty() || ascii_iequals(charset, "utf-8") || ascii_iequals(charset, "utf8");
}

}  // namespace

std::string default_user_agent() { return std::string("Quenvar/") + QUENVAR_VERSION; }

// Looks up without regard to case and returns the first matching entry; a missing header and an
// empty value both give an empty string.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequals(key, name)) return value;
  }
  return {};
}

// Decodes with the charset named in Content-Type, or as UTF-8 when none is named or iconv does not
// know it.
std::string HttpResponse::text() const { return decode_text(body, charset_of(header("content-type"))); }

// Idle easy handles, reused so that their live connections are reused too, and
// the share object for resolved names and TLS sessions. Connections themselves
// are not put in the share: libcurl does not support using one connection
// cache from concurrent threads. Nothing of libcurl is touched before the
// first request: a client that is made but never used costs no library load.
struct HttpClient::Shared {
  // Guards start so the library is loaded and the share object made by one thread only.
  std::once_flag started;
  const CurlLibrary* curl = nullptr;  // null until started, and when libcurl could not be loaded
  std::string load_error;
  CURLSH* share = nullptr;
  // One mutex per kind of shared data, indexed by the curl_lock_data value libcurl passes to lock
  // and unlock.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::mutex idle_mutex;
  std::vector<CURL*> idle;
  static constexpr std::size_t kMaxIdle = 8;

  // libcurl calls this with the Shared pointer set as CURLSHOPT_USERDATA; the access kind is
  // ignored, so readers also take the lock exclusively.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  // Loads libcurl and makes the share object, once; false (with
  // `load_error`) when libcurl cannot be used.
  bool start() {
    std::call_once(started, [this] {
      auto library = curl_library();
      if (!library) {
        load_error = std::move(library.error());
        return;
      }
      curl = *library;
      // A failed share_init is not an error: requests then run without sharing DNS and TLS session
      // caches.
      share = curl->share_init();
      if (share != nullptr) {
        curl->share_setopt(share, CURLSHOPT_LOCKFUNC, &Shared::lock);
        curl->share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
        curl->share_setopt(share, CURLSHOPT_USERDATA, this);
        curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl->share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      }
    });
    return curl != nullptr;
  }

  // With curl null, no handle or share can have been made, so there is nothing to clean up and no
  // library to call.
  ~Shared() {
    if (curl == nullptr) return;
    for (CURL* handle : idle) curl->easy_cleanup(handle);
    if (share != nullptr) curl->share_cleanup(share);
  }

  // The lock covers only the pool; easy_init for a new handle runs outside it. Reused handles are
  // reset so no option of an earlier request carries over.
  CURL* take() {
    {
      std::lock_guard guard(idle_mutex);
      if (!idle.empty()) {
        CURL* handle = idle.back();
        idle.pop_back();
        curl->easy_reset(handle);
        return handle;
      }
    }
    return curl->easy_init();
  }

  void give_back(CURL* handle) {
    // Drop the references to this request's buffers before parking the handle.
    curl->easy_reset(handle);
    {
      std::lock_guard guard(idle_mutex);
      // At most kMaxIdle handles are kept; a handle returned beyond that is destroyed, closing its
      // connections.
      if (idle.size() < kMaxIdle) {
        idle.push_back(handle);
        return;
      }
    }
    curl->easy_cleanup(handle);
  }
};

// Shared lives behind a pointer so that its address, given to libcurl as the share's user data,
// stays fixed.
HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {}

HttpClient::~HttpClient() = default;

std::expected<HttpResponse, HttpError> HttpClient::send(const HttpRequest& request) const {
  return send_with_cap(request, std::nullopt);
}

std::expected<HttpResponse, HttpError> HttpClient::send_reading_at_most(const HttpRequest& request,
                                                                        std::size_t max_bytes) const {
  return send_with_cap(request, max_bytes);
}

std::expected<HttpResponse, HttpError> HttpClient::send_with_cap(const HttpRequest& request,
                                                                 std::optional<std::size_t> keep_bytes) const {
  // A client whose libcurl failed to load answers every request with that same load error.
  if (!shared_->start()) return std::unexpected(HttpError{HttpErrorKind::Other, shared_->load_error});
  const CurlLibrary& curl = *shared_->curl;
  CURL* handle = shared_->take();
  if (handle == nullptr) {
    return std::unexpected(HttpError{HttpErrorKind::Other, "no se pudo preparar la petición"});
  }
  // Runs on every return path after this point: the handle goes back to the pool, where it is
  // reset before the header list it pointed to is freed.
  struct Release {
    Shared* shared;
    CURL* handle;
    curl_slist* headers = nullptr;
    ~Release() {
      shared->give_back(handle);
      shared->curl->slist_free_all(headers);
    }
  } release{shared_.get(), handle};

  Transfer transfer;
  transfer.max_body = options_.max_body_bytes;
  // keep_bytes only takes effect when smaller than the client limit; a keep_bytes at or above it
  // leaves the normal limit, where too much data is an error.
  if (keep_bytes && *keep_bytes < transfer.max_body) {
    transfer.max_body = *keep_bytes;
    transfer.keep_start = true;
  }
  std::array<char, CURL_ERROR_SIZE> error_buffer{};

  curl.easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  // Stops libcurl from using signals, which matters when several threads send requests at once.
  curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl.easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer.data());
  // Only HTTP and HTTPS are allowed, for the first URL and for every redirect, and at most 5
  // redirects are followed.
  curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl.easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
  // Certificates and host names are always checked; nothing turns this off.
  curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // A limit on the whole transfer, redirects included, not only on connecting.
  curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
  // An empty string makes libcurl offer every encoding it supports and decompress the body before
  // on_body sees it.
  curl.easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  // A body that is only read in part may announce any size.
  if (!transfer.keep_start) {
    curl.easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options_.max_body_bytes));
  }
  if (!options_.user_agent.empty()) curl.easy_setopt(handle, CURLOPT_USERAGENT, options_.user_agent.c_str());
  // Each request gets the shared DNS and TLS session caches when the share object exists.
  if (shared_->share != nullptr) curl.easy_setopt(handle, CURLOPT_SHARE, shared_->share);
  curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
  curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl.easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
  curl.easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);

  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    if (ascii_iequals(name, "content-type")) has_content_type = true;
    // Header lines are copied into libcurl's list, so the request's strings need not outlive the
    // call.
    const std::string line = name + ": " + value;
    release.headers = curl.slist_append(release.headers, line.c_str());
  }
  if (request.body) {
    // Without these, libcurl would add a form content type of its own and wait
    // for "100 Continue" before sending large bodies.
    if (!has_content_type) release.headers = curl.slist_append(release.headers, "Content-Type:");
    release.headers = curl.slist_append(release.headers, "Expect:");
  }
  if (release.headers != nullptr) curl.easy_setopt(handle, CURLOPT_HTTPHEADER, release.headers);

  // An empty method means GET.
  const std::string method = request.method.empty() ? std::string("GET") : request.method;
  // A body is always sent as POST data; for another method such as PUT, CUSTOMREQUEST replaces
  // only the verb on the wire. The body is not copied, so request must outlive easy_perform, which
  // it does here.
  if (request.body) {
    curl.easy_setopt(handle, CURLOPT_POST, 1L);
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    if (method != "POST") curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "HEAD") {
    curl.easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl.easy_setopt(handle, CURLOPT_POST, 1L);
    curl.easy_setopt(handle, CURLOPT_POSTFIELDS, "");
    curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  } else if (method != "GET") {
    curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  const CURLcode code = curl.easy_perform(handle);
  // With cut set the write error is expected, so the truncated body is returned as a normal
  // response.
  if (code != CURLE_OK && !transfer.cut) {
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(HttpError{HttpErrorKind::Other, std::string(kTooLarge)});
    }
    // libcurl's detailed message when it wrote one, else its generic text for the code.
    const std::string own = error_buffer[0] != '\0' ? std::string(error_buffer.data()) : curl.easy_strerror(code);
    return std::unexpected(HttpError{kind_of(code), fmt::format("{} ({})", spanish_description(code), own)});
  }
  long status = 0;
  // The status of the last response after redirects; no error is raised for 4xx or 5xx, and the
  // caller checks status.
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  return std::move(transfer.response);
}

SharedHttpClient make_http_client(HttpOptions options) { return std::make_shared<const HttpClient>(std::move(options)); }

// Walks the parameters after each ';' and returns the value of the first named charset, matched
// without regard to case, with one pair of quotes removed. Example: "text/plain; q=1; Charset =
// \"latin1\"" skips q=1 and returns latin1; with no charset parameter the result is empty.
std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = content_type.substr(pos + 1);
    const auto next = rest.find(';');
    std::string_view param = trim_ows(rest.substr(0, next));
    const auto eq = param.find('=');
    if (eq != std::string_view::npos && ascii_iequals(trim_ows(param.substr(0, eq)), "charset")) {
      std::string_view value = trim_ows(param.substr(eq + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      return std::string(value);
    }
    // next is relative to rest, which starts one past pos, so the absolute position of the next
    // ';' is pos + 1 + next.
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return {};
}

// UTF-8 and unnamed charsets skip iconv; a charset iconv cannot open is also read as UTF-8.
std::string decode_text(std::string_view bytes, std::string_view charset) {
  if (names_utf8(charset)) return lossy_utf8(bytes);
  const std::string name(charset);
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return lossy_utf8(bytes);

  std::string out;
  std::array<char, 4096> chunk{};
  // Copied because iconv takes a non-const input pointer.
  std::string input(bytes);
  char* in = input.data();
  std::size_t in_left = input.size();
  while (in_left > 0) {
    char* dst = chunk.data();
    std::size_t dst_left = chunk.size();
    // Each pass writes at most one chunk; whatever was converted is appended before the result is
    // checked, so partial output is never lost.
    const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    out.append(chunk.data(), chunk.size() - dst_left);
    if (rc != static_cast<std::size_t>(-1)) continue;
    // E2BIG only means the chunk filled up; the next pass continues where iconv stopped.
    if (errno == E2BIG) continue;
    if (errno == EILSEQ) {
      append_replacement(out);
      // Skips one bad byte, then resets the converter's shift state so a stateful encoding
      // restarts cleanly.
      ++in;
      --in_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    // EINVAL: an incomplete sequence at the end.
    append_replacement(out);
    break;
  }
  iconv_close(cd);
  // iconv's own output is UTF-8; this also guards against a converter that lets bad bytes through.
  return lossy_utf8(out);
}

// Takes count code points by stepping over continuation bytes without checking that the text is
// valid. Example: "ñandú" with count 2 gives "ña", three bytes; a count beyond the text returns
// all of it.
std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  }
  return std::string(text.substr(0, pos));
}

// Returns an empty view for codes it does not list.
std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return {};
  }
}

// Example: 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
std::string status_with_reason(int status) {
  const std::string_view reason = reason_phrase(status);
  if (reason.empty()) return fmt::format("{} <unknown status code>", status);
  return fmt::format("{} {}", status, reason);
}

}  // namespace quenvar::platform
