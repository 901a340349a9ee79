#pragma once
// The credential store: where the access token lives, never in the clear.
// Entries are named by a service and an account text. The programs use the
// Secret Service (libsecret) of the user's session; unit tests use the
// in-memory store. There is deliberately no file fallback: without a Secret
// Service every operation fails with the store's own text.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quenvar::platform {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The secret of the entry; nullopt when there is none. An error is the
  // store's text (no service, locked keyring, refused...).
  virtual std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                                      std::string_view account) const = 0;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
  // Deletes the entry; deleting an entry that does not exist is no error.
  virtual std::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

// Checks that a service and an account can name an entry: non-empty UTF-8
// text without control characters. The error is a Spanish text.
std::expected<void, std::string> check_entry_name(std::string_view service, std::string_view account);

// The Secret Service through libsecret: schema "es.brisolde.quenvar.Credential"
// (matched by its attributes only, so any Secret Service client finds the
// entries), attributes "service" and "account", label "Quenvar ({account})",
// stored in the default collection. Calls are serialised.
class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view account) const override;
  std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                         std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

 private:
  mutable std::mutex mutex_;
};

// Entries kept in memory only, for tests. `fail_with` makes every operation
// fail with that text, as a store without a service would.
class MemoryCredentialStore final : public CredentialStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view service,
                                                              std::string_view account) const override;
  std::expected<void, std::string> write(std::string_view service, std::string_view account,
                                         std::string_view secret) override;
  std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

  void fail_with(std::optional<std::string> text);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  std::optional<std::string> failure_;
};

// The store the programs use: the Secret Service.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace quenvar::platform
