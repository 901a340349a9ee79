/*
 * Adds to a FakeGitea the route that creates an access token for the account signed in with its
 * password. The route checks the caller, the name and the scopes, then records the token in a
 * shared State under its mutex. It then registers the new secret with the server as the account's
 * credential. created() returns a copy of what was recorded, in order.
 */
#include "support/fake_gitea_tokens.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>

#include "platform/ascii.hpp"

namespace quenvar::testing {

namespace {

// The scopes the real server knows; any other is refused.
const std::set<std::string>& known_scopes() {
  // Built once on first use: "all" plus read and write for each of nine areas, 19 scopes in all.
  static const std::set<std::string> scopes = [] {
    std::set<std::string> all = {"all"};
    for (const char* area : {"activitypub", "admin", "issue", "misc", "notification", "organization", "package",
                             "repository", "user"}) {
      all.insert(fmt::format("read:{}", area));
      all.insert(fmt::format("write:{}", area));
    }
    return all;
  }();
  return scopes;
}

std::string new_sha1() {
  // The engine is shared by every request thread, so it is only used under the mutex.
  static std::mt19937_64 random{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string out;
  // Five 32-bit values, each as 8 hex digits, make a 40-character hex string.
  for (int i = 0; i < 5; ++i) out += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
  return out;
}

}  // namespace

struct FakeGiteaTokens::State {
  FakeGitea* server = nullptr;
  mutable std::mutex mutex;
  std::vector<Created> created;
  std::int64_t next_id = 1;
};

FakeGiteaTokens::FakeGiteaTokens(FakeGitea& server) : state_(std::make_shared<State>()) {
  state_->server = &server;
  auto st = state_;
  server.on("POST", "/users/([^/]+)/tokens", [st](const ApiRequest& req, httplib::Response& res) {
    if (req.scheme != AuthScheme::basic_password) return reply_error(req, res, 401, "auth required");
    if (!platform::ascii_iequals(req.params.at(0), req.user.login)) {
      return reply_error(req, res, 403, "only the account itself may create its tokens");
    }
    const auto body = req.json();
    const std::string name = body && body->is_object() ? body->value("name", "") : "";
    // A missing or non-object body leaves name empty and returns here, before body is dereferenced
    // below.
    if (name.empty()) return reply_error(req, res, 422, "[Name]: Required");
    std::vector<std::string> scopes;
    // A missing or non-array "scopes" gives a token with no scopes.
    if (const auto it = body->find("scopes"); it != body->end() && it->is_array()) {
      for (const auto& scope : *it) {
        if (!scope.is_string() || !known_scopes().contains(scope.get<std::string>())) {
          return reply_error(req, res, 400, "invalid access token scope provided");
        }
        scopes.push_back(scope.get<std::string>());
      }
    }
    Created made{req.user.login, name, scopes, new_sha1()};
    std::int64_t id = 0;
    {
      std::lock_guard lock(st->mutex);
      // Token names are unique per account. The name must match exactly, while the login is
      // compared without regard to case.
      if (std::any_of(st->created.begin(), st->created.end(), [&](const Created& c) {
            return c.name == name && platform::ascii_iequals(c.login, made.login);
          })) {
        return reply_error(req, res, 400, "access token name has been used already");
      }
      // Ids count up across all accounts and are used only by tokens that pass every check.
      id = st->next_id++;
      st->created.push_back(made);
    }
    st->server->add_user(req.user.login, made.sha1, req.user.full_name, req.user.email);
    reply_json(res, 201,
               nlohmann::json{{"id", id},
                              {"name", name},
                              {"sha1", made.sha1},
                              {"token_last_eight", made.sha1.substr(made.sha1.size() - 8)},
                              {"scopes", scopes}});
  });
}

std::vector<FakeGiteaTokens::Created> FakeGiteaTokens::created() const {
  std::lock_guard lock(state_->mutex);
  return state_->created;
}

}  // namespace quenvar::testing
