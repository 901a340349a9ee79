/*
 * Builds the credential-store entry of one account and uses it to read, store or remove that
 * account's token, then joins the stored account and the read token into a Session and a client.
 * The only way to get a CredentialEntry is credential_entry, which names the account
 * "{login}@{server_url}" and checks that name with platform::check_entry_name before any store is
 * touched. save_token_in_credential_store and load_session both go through it, so a name that
 * cannot address an entry fails the same way in both.
 */
#include "gitea/session.hpp"

#include <fmt/format.h>

namespace quenvar::gitea {

// ordered_json keeps keys in insertion order, which is what fixes the order of the three keys.
nlohmann::ordered_json write_session_json(const SessionView& view) {
  nlohmann::ordered_json out;
  out["url"] = view.url;
  out["username"] = view.username;
  out["fullName"] = view.fullName;
  return out;
}

// The three entry methods forward to the store with the fixed service and this account; the
// store's result and error text come back unchanged.
std::expected<std::optional<std::string>, std::string> CredentialEntry::read_secret() const {
  return store_->read(service_, account_);
}

std::expected<void, std::string> CredentialEntry::set_secret(std::string_view token) const {
  return store_->write(service_, account_, token);
}

std::expected<void, std::string> CredentialEntry::remove() const { return store_->remove(service_, account_); }

std::expected<CredentialEntry, std::string> credential_entry(std::shared_ptr<platform::CredentialStore> store,
                                                             std::string_view server_url, std::string_view login) {
  // A null store fails with the store-error message before any name is checked.
  if (!store) return std::unexpected(fmt::format(fmt::runtime(kCredentialStoreError), "no hay almacén"));
  // The server address goes in as stored, with no normalising, so two spellings of one server
  // address two different entries.
  std::string account = fmt::format("{}@{}", login, server_url);
  if (auto ok = platform::check_entry_name(kCredentialService, account); !ok) {
    return std::unexpected(fmt::format(fmt::runtime(kCredentialStoreError), ok.error()));
  }
  return CredentialEntry(std::move(store), std::move(account));
}

std::expected<void, std::string> save_token_in_credential_store(std::shared_ptr<platform::CredentialStore> store,
                                                                std::string_view server_url, std::string_view login,
                                                                std::string_view token) {
  auto entry = credential_entry(std::move(store), server_url, login);
  // The error already carries the store-error wording, so it is passed on as it is.
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (auto set = entry->set_secret(token); !set) {
    return std::unexpected(fmt::format(fmt::runtime(kTokenNotSaved), set.error()));
  }
  return {};
}

std::expected<Session, std::string> load_session(const std::optional<store::Server>& server,
                                                 std::shared_ptr<platform::CredentialStore> store) {
  if (!server) return std::unexpected(std::string(kNotSignedIn));
  auto entry = credential_entry(std::move(store), server->url, server->username);
  if (!entry) return std::unexpected(std::move(entry.error()));
  auto secret = entry->read_secret();
  // !secret covers a failed read and !secret->has_value() a missing entry; both end in the same
  // message.
  if (!secret || !secret->has_value()) return std::unexpected(std::string(kNoSavedSession));
  // The token is moved out of the read result; the other fields come from the configured account.
  return Session{server->url, server->username, server->fullName, server->email, std::move(**secret)};
}

GiteaClient gitea_for_session(const Session& session, platform::SharedHttpClient http) {
  return gitea_client_new(std::move(http), session.url, session.token);
}

}  // namespace quenvar::gitea
