/*
 * Builds Gitea API requests, sends them on the client's shared HTTP client and turns the replies
 * into JSON or one Spanish message. gitea_request makes the URL and token header, and
 * gitea_json_request adds a JSON body on top of it. gitea_get_json and gitea_send_json send that
 * request, map transport failures through send_error_message and non-2xx statuses through
 * check_response_status, and only then parse the body. Path pieces from outside go through the
 * percent encoders here, and answers are read with the json_* field readers, which return empty
 * values instead of failing.
 */
#include "gitea/client.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "platform/json_text.hpp"

namespace quenvar::gitea {

namespace {

// ASCII letters, digits and - . _ ~ only; every byte of 0x80 and above is outside the set, so each
// byte of a UTF-8 name gets encoded.
bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Works byte by byte with uppercase hex from the high and low nibbles: a space (0x20) gives %20,
// and é (0xC3 0xA9) gives %C3%A9. With encode_dots, '.' becomes %2E as well. The reserve is only a
// lower bound, since an encoded byte takes three characters.
std::string percent_encode(std::string_view text, bool encode_dots) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_unreserved(c) && !(encode_dots && c == '.')) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// kCommunicationError holds one {} for the detail; fmt::runtime is needed because the format is a
// string_view constant, not a compile-time literal.
std::string communication_error(std::string_view detail) { return fmt::format(fmt::runtime(kCommunicationError), detail); }

}  // namespace

GiteaClient gitea_client_new(platform::SharedHttpClient http, std::string_view base, std::optional<std::string> token) {
  return GiteaClient{std::string(base), std::move(token), std::move(http)};
}

platform::HttpRequest gitea_request(const GiteaClient& client, std::string_view method, std::string_view path) {
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = fmt::format("{}/api/v1{}", client.base, path);
  if (client.token) request.headers.emplace_back("Authorization", "token " + *client.token);
  return request;
}

platform::HttpRequest gitea_json_request(const GiteaClient& client, std::string_view method, std::string_view path,
                                         const Json& body) {
  auto request = gitea_request(client, method, path);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = platform::json_text(body);
  return request;
}

std::string encode_segment(std::string_view text) {
  // Dots are encoded only when the whole segment is "." or "..", giving %2E or %2E%2E; a name like
  // "v1.2" keeps its dot.
  return percent_encode(text, text == "." || text == "..");
}

std::string repo_api_path(std::string_view owner, std::string_view repo) {
  return fmt::format("/repos/{}/{}", encode_segment(owner), encode_segment(repo));
}

std::string encode_branch(std::string_view branch) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto slash = branch.find('/', start);
    // When find returns npos, the rest of the text is the last piece. "feature/a b" gives
    // "feature/a%20b", and "a/../b" gives "a/%2E%2E/b". A leading, trailing or doubled "/" leaves
    // an empty piece.
    out += encode_segment(branch.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::string encode_query_value(std::string_view text) { return percent_encode(text, false); }

// Any kind not handled by a case (Other included) falls through to the communication message that
// carries the transport's detail.
std::string send_error_message(const platform::HttpError& error) {
  switch (error.kind) {
    case platform::HttpErrorKind::Timeout:
      return std::string(kNoResponse);
    case platform::HttpErrorKind::Connect:
      return std::string(kCannotConnect);
    case platform::HttpErrorKind::Other:
      break;
  }
  return communication_error(error.detail);
}

std::expected<platform::HttpResponse, std::string> check_response_status(platform::HttpResponse response) {
  if (response.status >= 200 && response.status <= 299) return response;
  switch (response.status) {
    case 401:
      return std::unexpected(std::string(kUnauthorized));
    case 403:
      return std::unexpected(std::string(kForbidden));
    case 404:
      return std::unexpected(std::string(kNotFound));
    default:
      break;
  }
  // For other statuses the raw body is the text, replaced by a string "message" member when the
  // body parses to an object. Parsing without exceptions gives a discarded value on bad JSON,
  // which is not an object. For example, a 500 with {"message":"x"} gives "El servidor respondió
  // 500: x".
  std::string text = response.text();
  const Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_object()) {
    if (const auto it = parsed.find("message"); it != parsed.end() && it->is_string()) text = it->get<std::string>();
  }
  return std::unexpected(
      fmt::format(fmt::runtime(kOtherStatus), response.status, platform::utf8_prefix(text, kServerTextLimit)));
}

std::expected<Json, std::string> gitea_get_json(const GiteaClient& client, std::string_view path) {
  auto sent = client.http->send(gitea_request(client, "GET", path));
  if (!sent) return std::unexpected(send_error_message(sent.error()));
  auto checked = check_response_status(std::move(*sent));
  if (!checked) return std::unexpected(std::move(checked.error()));
  // Unlike gitea_send_json, an empty 2xx body is an error here, with its own detail separate from
  // invalid JSON.
  if (checked->body.empty()) return std::unexpected(communication_error("la respuesta está vacía"));
  Json parsed = Json::parse(checked->body, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(communication_error("la respuesta no es JSON válido"));
  return parsed;
}

std::expected<Json, std::string> gitea_send_json(const GiteaClient& client, std::string_view method,
                                                 std::string_view path, const Json& body) {
  auto sent = client.http->send(gitea_json_request(client, method, path, body));
  if (!sent) return std::unexpected(send_error_message(sent.error()));
  auto checked = check_response_status(std::move(*sent));
  if (!checked) return std::unexpected(std::move(checked.error()));
  Json parsed = Json::parse(checked->text(), nullptr, false);
  // A reply with no usable body, such as an empty 2xx, counts as success with JSON null.
  if (parsed.is_discarded()) return Json(nullptr);
  return parsed;
}

const Json* json_member(const Json& value, std::string_view key) {
  // An array, null or scalar has no members. The pointer points into `value` and lives only as
  // long as it does.
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string json_str_field(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

std::int64_t json_int_field(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  if (member == nullptr) return 0;
  // The library keeps unsigned numbers apart, and is_number_integer is true for both kinds, so
  // signed values are read directly here. Unsigned values above INT64_MAX (for example 2^63) give
  // 0 instead of wrapping to a negative. Floats reach the final 0.
  if (member->is_number_integer() && !member->is_number_unsigned()) return member->get<std::int64_t>();
  if (member->is_number_unsigned()) {
    const auto number = member->get<std::uint64_t>();
    return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(number)
               : 0;
  }
  return 0;
}

std::optional<bool> json_bool_field(const Json& value, std::string_view key) {
  const Json* member = json_member(value, key);
  // A missing or non-boolean member gives nullopt, so each caller picks its own default.
  if (member == nullptr || !member->is_boolean()) return std::nullopt;
  return member->get<bool>();
}

User json_user(const Json* value) {
  if (value == nullptr) return {};
  return User{json_str_field(*value, "login"), json_str_field(*value, "full_name")};
}

}  // namespace quenvar::gitea
