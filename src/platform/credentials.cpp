#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <fmt/format.h>

namespace quenvar::platform {

namespace {

const SecretSchema* quenvar_schema() {
  // SECRET_SCHEMA_DONT_MATCH_NAME: entries are found by their attributes alone,
  // so secret-tool and other clients see the same entries as both programs.
  static const SecretSchema schema = {
      "es.brisolde.quenvar.Credential",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Takes ownership of a GError and turns it into text.
std::string error_text(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message != nullptr ? error->message : std::string(fallback);
  g_error_free(error);
  return text;
}

bool valid_utf8_text(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

std::expected<void, std::string> check_entry_name(std::string_view service, std::string_view account) {
  if (service.empty() || account.empty()) return std::unexpected(std::string("el nombre de la entrada está vacío"));
  if (!valid_utf8_text(service) || !valid_utf8_text(account)) {
    return std::unexpected(std::string("el nombre de la entrada no es un texto válido"));
  }
  return {};
}

std::expected<std::optional<std::string>, std::string> SecretServiceStore::read(std::string_view service,
                                                                                std::string_view account) const {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  const std::string s(service), a(account);
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(quenvar_schema(), nullptr, &error, "service", s.c_str(), "account",
                                              a.c_str(), nullptr);
  if (error != nullptr) {
    if (secret != nullptr) secret_password_free(secret);
    return std::unexpected(error_text(error, "error del servicio de secretos"));
  }
  if (secret == nullptr) return std::optional<std::string>{};
  std::string value(secret);
  secret_password_free(secret);  // wipes the copy libsecret made
  return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                           std::string_view secret) {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  if (!g_utf8_validate(secret.data(), static_cast<gssize>(secret.size()), nullptr) ||
      secret.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("el secreto no es un texto válido"));
  }
  const std::string s(service), a(account), value(secret);
  const std::string label = fmt::format("Quenvar ({})", a);
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(quenvar_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                     value.c_str(), nullptr, &error, "service", s.c_str(), "account",
                                                     a.c_str(), nullptr);
  if (!stored || error != nullptr) return std::unexpected(error_text(error, "el servicio de secretos no guardó la entrada"));
  return {};
}

std::expected<void, std::string> SecretServiceStore::remove(std::string_view service, std::string_view account) {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  const std::string s(service), a(account);
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  secret_password_clear_sync(quenvar_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(error_text(error, "error del servicio de secretos"));
  return {};
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::read(std::string_view service,
                                                                                   std::string_view account) const {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  const auto it = entries_.find({std::string(service), std::string(account)});
  if (it == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

std::expected<void, std::string> MemoryCredentialStore::write(std::string_view service, std::string_view account,
                                                              std::string_view secret) {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<void, std::string> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

void MemoryCredentialStore::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<CredentialStore> system_credential_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace quenvar::platform
