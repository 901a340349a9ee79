// Signing in: the password is used once, to ask the server for an access token
// of this computer's own; the token goes to the credential store, the account
// to the configuration, and a full refresh starts. The password itself is
// never stored, logged or put in an event.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <sodium.h>

#include "central/activity.hpp"
#include "commands/account.hpp"
#include "commands/json_text.hpp"
#include "commands/session.hpp"
#include "git/workflows.hpp"
#include "gitea/client.hpp"
#include "gitea/session.hpp"
#include "platform/curl_library.hpp"
#include "store/config.hpp"
#include "store/sqlite.hpp"

namespace quenvar::commands {

namespace {

inline constexpr std::string_view kSignInEvent = "sesion_iniciada";
inline constexpr std::string_view kComputerNameVariable = "COMPUTERNAME";
inline constexpr std::string_view kUnnamedComputer = "equipo";
// What the token may do: exactly what the program's own calls need.
inline constexpr std::string_view kTokenScopes[] = {"write:repository", "write:issue", "read:user",
                                                     "read:organization"};
// Words with which the server says the account needs a second step.
inline constexpr std::string_view kTwoStepWords[] = {"otp", "two-factor", "2fa"};

// libcurl's own parser judges the address, the one that will make the
// requests to it; opened here, as the sign-in is about to speak HTTP anyway.
std::expected<bool, std::string> is_absolute_url(const std::string& text) {
  const auto curl = platform::curl_library();
  if (!curl) return std::unexpected(curl.error());
  CURLU* url = (*curl)->url();
  if (url == nullptr) return false;
  const bool ok = (*curl)->url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  (*curl)->url_cleanup(url);
  return ok;
}

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.find('\0'));
  return out;
}

std::string computer_name() {
  std::string name;
  if (const char* set = std::getenv(std::string(kComputerNameVariable).c_str()); set != nullptr && *set != '\0') {
    name = set;
  } else {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) == 0) name = host;
  }
  if (name.empty() || !store::is_valid_utf8(name)) return std::string(kUnnamedComputer);
  return name;
}

// The body of a 401 names the second step when the account has one.
std::string unauthorised_text(const platform::HttpResponse& response) {
  const std::string body = git::lower_text(response.text());
  for (const auto word : kTwoStepWords) {
    if (body.find(word) != std::string::npos) return std::string(kTwoStep);
  }
  return std::string(kWrongPassword);
}

// Asks the server for a new token with the login and password.
std::expected<std::string, std::string> create_token(const App& app, const std::string& base,
                                                     const std::string& login, const std::string& password) {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nlohmann::json body = {{"name", token_name(seconds)}, {"scopes", nlohmann::json::array()}};
  for (const auto scope : kTokenScopes) body["scopes"].push_back(scope);

  platform::HttpRequest request;
  request.method = "POST";
  // The login is one path segment, whatever it holds: it cannot send the
  // password to another endpoint.
  request.url = fmt::format("{}/api/v1/users/{}/tokens", base, gitea::encode_segment(login));
  request.headers.emplace_back("Authorization", "Basic " + base64(login + ":" + password));
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json_text(body);

  auto sent = app.state().http->send(request);
  if (!sent) return std::unexpected(gitea::send_error_message(sent.error()));
  if (sent->status == 401) return std::unexpected(unauthorised_text(*sent));
  auto checked = gitea::check_response_status(std::move(*sent));
  if (!checked) return std::unexpected(std::move(checked.error()));
  const auto reply = nlohmann::json::parse(checked->body, nullptr, false);
  if (reply.is_discarded()) {
    return std::unexpected(gitea::send_error_message({platform::HttpErrorKind::Other, "la respuesta no es JSON válido"}));
  }
  const auto* sha1 = gitea::json_member(reply, "sha1");
  if (sha1 == nullptr || !sha1->is_string()) return std::unexpected(std::string(kNoTokenReturned));
  return sha1->get<std::string>();
}

// Everything from the address to the stored account; any failure ends it.
std::expected<store::Server, std::string> sign_in(const App& app, const std::string& login,
                                                  const std::string& password) {
  auto base = normalise_server_address(configured_server_url());
  if (!base) return std::unexpected(std::move(base.error()));
  auto token = create_token(app, *base, login, password);
  if (!token) return std::unexpected(std::move(token.error()));

  // From here on the server's own account names count, not what was typed.
  const auto client = gitea::gitea_client_new(app.state().http, *base, *token);
  auto user = gitea::gitea_get_json(client, "/user");
  if (!user) return std::unexpected(std::move(user.error()));
  store::Server server{*base, gitea::json_str_field(*user, "login"), gitea::json_str_field(*user, "full_name"),
                       gitea::json_str_field(*user, "email")};

  if (auto saved = gitea::save_token_in_credential_store(app.credentials(), server.url, server.username, *token);
      !saved) {
    return std::unexpected(std::move(saved.error()));
  }

  auto& state = app.state();
  auto stored = state.config.with([&](store::Config& config) -> std::expected<void, std::string> {
    auto previous = std::exchange(config.server, server);
    auto written = store::save_config(state.db_path, config);
    // A failed save must not leave the program signed in as someone the
    // database does not know: the earlier account comes back in memory too.
    if (!written) config.server = std::move(previous);
    return written;
  });
  if (!stored) return std::unexpected(std::move(stored.error()));
  return server;
}

}  // namespace

std::string configured_server_url() {
  if (const char* set = std::getenv(std::string(kServerUrlVariable).c_str()); set != nullptr && *set != '\0') {
    return set;
  }
  return std::string(kDefaultServerUrl);
}

std::expected<std::string, std::string> normalise_server_address(std::string_view address) {
  // Trailing slashes and spaces are peeled together, so an address made only
  // of them is an empty one.
  std::string text = central::trim_unicode_space(address);
  while (!text.empty() && text.back() == '/') {
    while (!text.empty() && text.back() == '/') text.pop_back();
    text = central::trim_unicode_space(text);
  }
  if (text.empty()) return std::unexpected(std::string(kNoServerAddress));
  if (!text.starts_with("http://") && !text.starts_with("https://")) text = "https://" + text;
  const auto absolute = is_absolute_url(text);
  if (!absolute) return std::unexpected(absolute.error());
  if (!*absolute) return std::unexpected(std::string(kBadServerAddress));
  return text;
}

std::string token_name(std::int64_t unix_seconds) {
  return fmt::format("quenvar-{}-{}", git::lower_text(computer_name()), unix_seconds);
}

CommandResult login(const App& app, std::string username, std::string password) {
  const std::string typed_login = central::trim_unicode_space(username);
  auto server = sign_in(app, typed_login, password);
  if (!server) {
    auto event = central::event_with_error(central::new_activity_event(kSignInEvent), server.error());
    queue_activity(app, typed_login, std::move(event));
    return std::unexpected(std::move(server.error()));
  }
  app.runtime().post_task([app] {
    try {
      full_refresh(app, true);
    } catch (...) {
      // A refresh reports nothing to anyone; the next one starts afresh.
    }
  });
  record_activity(app, central::new_activity_event(kSignInEvent));
  return json_text(gitea::write_session_json({server->url, server->username, server->fullName}));
}

}  // namespace quenvar::commands
