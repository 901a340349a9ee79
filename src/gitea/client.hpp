#pragma once
// The small client through which every call to the Gitea REST API (v1) goes:
// it builds the request for a path under the server's API root, adds the
// access token, sends it on the program's shared HTTP client, turns transport
// failures and unsuccessful statuses into one Spanish sentence, and reads JSON
// answers with forgiving field readers. There are no retries: one failure is
// one message.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http.hpp"

namespace quenvar::gitea {

using Json = nlohmann::json;

// Messages of this client.
inline constexpr std::string_view kNoResponse = "El servidor no responde.";
inline constexpr std::string_view kCannotConnect = "No se puede conectar con el servidor.";
inline constexpr std::string_view kCommunicationError = "Error de comunicación con el servidor: {}";
inline constexpr std::string_view kUnauthorized = "El servidor ha rechazado el acceso. Vuelve a iniciar sesión.";
inline constexpr std::string_view kForbidden = "No tienes permiso para hacer esto en este proyecto.";
inline constexpr std::string_view kNotFound = "El servidor no encuentra lo que se ha pedido.";
inline constexpr std::string_view kOtherStatus = "El servidor respondió {}: {}";
// How many characters of the server's own text an "other status" message keeps.
inline constexpr std::size_t kServerTextLimit = 300;

// A user as the server shows it.
struct User {
  std::string login;
  std::string fullName;
  bool operator==(const User&) const = default;
};

// A client for one Gitea server, made for one command or one background step.
// It keeps no connection and no cache of its own.
struct GiteaClient {
  std::string base;                  // scheme, host and port, without a trailing "/"
  std::optional<std::string> token;  // the access token; absent: no Authorization header
  platform::SharedHttpClient http;   // the program's shared HTTP client
};

GiteaClient gitea_client_new(platform::SharedHttpClient http, std::string_view base, std::optional<std::string> token);

// The request for `path` (which starts with "/" and may carry a query): URL
// "{base}/api/v1{path}", and "Authorization: token {token}" when a token is set.
// Callers build `path` with the encoders below for every text from outside.
platform::HttpRequest gitea_request(const GiteaClient& client, std::string_view method, std::string_view path);

// gitea_request with `body` as JSON text and its Content-Type. Texts typed by
// the user are UTF-8; should one not be, its bad bytes are replaced rather than
// failing the whole request.
platform::HttpRequest gitea_json_request(const GiteaClient& client, std::string_view method, std::string_view path,
                                         const Json& body);

// "/repos/{owner}/{repo}", both names encoded as segments: the start of every
// path about one repository.
std::string repo_api_path(std::string_view owner, std::string_view repo);

// One path segment with every byte but the unreserved ones (letters, digits,
// "-", ".", "_", "~") percent-encoded, so that "/", "?", "#" and "%" in a
// name cannot change which endpoint is called. The segments "." and ".." are
// encoded whole, so that no URL normalisation can remove them.
std::string encode_segment(std::string_view text);

// A branch name for the end of a path: each "/"-separated part encoded as a
// segment, the "/" kept, as the server routes branch names with slashes.
std::string encode_branch(std::string_view branch);

// A query value: every byte but the unreserved ones percent-encoded.
std::string encode_query_value(std::string_view text);

// The message for a transport failure: time-out first, then the connect stage,
// then "Error de comunicación con el servidor: {detail}".
std::string send_error_message(const platform::HttpError& error);

// The response itself for a 2xx status; otherwise the message for its status.
std::expected<platform::HttpResponse, std::string> check_response_status(platform::HttpResponse response);

// GET `path` and parse the whole body as JSON (any value). An empty or
// unparseable body is a communication error.
std::expected<Json, std::string> gitea_get_json(const GiteaClient& client, std::string_view path);

// `method` `path` with `body` as JSON. An empty or non-JSON answer is JSON null.
std::expected<Json, std::string> gitea_send_json(const GiteaClient& client, std::string_view method,
                                                 std::string_view path, const Json& body);

// Forgiving readers: they never fail.
// The text member `key` of an object; "" otherwise.
std::string json_str_field(const Json& value, std::string_view key);
// The integer member `key` of an object; 0 when missing, not a number, a
// number with a fraction or above the signed 64-bit range. Negatives kept.
std::int64_t json_int_field(const Json& value, std::string_view key);
// The boolean member `key`, or nullopt when missing or of another type.
std::optional<bool> json_bool_field(const Json& value, std::string_view key);
// The member `key` of an object, or null when there is none.
const Json* json_member(const Json& value, std::string_view key);
// A user from its object ("login", "full_name"); an absent value gives two empty texts.
User json_user(const Json* value);
inline User json_user(const Json& value) { return json_user(&value); }

}  // namespace quenvar::gitea
