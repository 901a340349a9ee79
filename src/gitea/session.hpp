#pragma once
// The signed-in session: the account kept in the configuration plus the access
// token kept in the credential store. The password is never kept. The windowed
// program copies the account under its configuration lock and then calls
// load_session without holding it; the console program does the same from the
// stored account.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gitea/client.hpp"
#include "platform/credentials.hpp"
#include "store/config.hpp"

namespace quenvar::gitea {

inline constexpr std::string_view kCredentialService = "Quenvar";
inline constexpr std::string_view kNotSignedIn = "No has iniciado sesión.";
inline constexpr std::string_view kNoSavedSession = "No hay una sesión guardada. Vuelve a conectarte.";
inline constexpr std::string_view kCredentialStoreError = "No se pudo acceder al almacén de credenciales: {}";
inline constexpr std::string_view kTokenNotSaved = "No se pudo guardar el acceso: {}";

// The signed-in account with its token, copied for one operation. The token is
// a secret: there is deliberately no way to print or serialise a Session.
struct Session {
  std::string url;
  std::string username;
  std::string fullName;
  std::string email;
  std::string token;
};

// What the page sees of the account.
struct SessionView {
  std::string url;
  std::string username;
  std::string fullName;
  bool operator==(const SessionView&) const = default;
};

// {"url": ..., "username": ..., "fullName": ...}, in this order.
nlohmann::ordered_json write_session_json(const SessionView& view);

// The credential-store entry of one account's token: service "Quenvar",
// account "{login}@{server base address as stored}".
class CredentialEntry {
 public:
  const std::string& service() const { return service_; }
  const std::string& account() const { return account_; }

  // The token; nullopt when there is no entry; an error is the store's text.
  std::expected<std::optional<std::string>, std::string> read_secret() const;
  std::expected<void, std::string> set_secret(std::string_view token) const;
  std::expected<void, std::string> remove() const;

 private:
  friend std::expected<CredentialEntry, std::string> credential_entry(std::shared_ptr<platform::CredentialStore>,
                                                                      std::string_view, std::string_view);
  CredentialEntry(std::shared_ptr<platform::CredentialStore> store, std::string account)
      : store_(std::move(store)), service_(kCredentialService), account_(std::move(account)) {}
  std::shared_ptr<platform::CredentialStore> store_;
  std::string service_;
  std::string account_;
};

// The entry for (server address, login); touches no stored secret. Fails with
// "No se pudo acceder al almacén de credenciales: {}" when the names cannot
// address an entry.
std::expected<CredentialEntry, std::string> credential_entry(std::shared_ptr<platform::CredentialStore> store,
                                                             std::string_view server_url, std::string_view login);

// Stores a new token for (server address, login), replacing any earlier one.
std::expected<void, std::string> save_token_in_credential_store(std::shared_ptr<platform::CredentialStore> store,
                                                                std::string_view server_url, std::string_view login,
                                                                std::string_view token);

// The session of the stored account: "No has iniciado sesión." without one,
// the entry's error, or "No hay una sesión guardada. Vuelve a conectarte." for
// any failure to read the token (the store's own text is not shown).
std::expected<Session, std::string> load_session(const std::optional<store::Server>& server,
                                                 std::shared_ptr<platform::CredentialStore> store);

// A client for the session's server with its token, on the shared HTTP client.
GiteaClient gitea_for_session(const Session& session, platform::SharedHttpClient http);

}  // namespace quenvar::gitea
