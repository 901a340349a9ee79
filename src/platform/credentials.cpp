/*
 * Keeps secrets in the desktop Secret Service through libsecret, loaded at run time, and offers an
 * in-memory store behind the same three operations. Every Secret Service call first checks the
 * entry name, then gets the process-wide table of libsecret functions, then makes one synchronous
 * libsecret call under the store's mutex. That call finds the entry by the attributes "service"
 * and "account" of one schema. Failures come back as text: GLib's message when there is one,
 * otherwise a fixed fallback. MemoryCredentialStore keeps entries in a map and can be made to fail
 * every call through fail_with, and system_credential_store hands out one shared
 * SecretServiceStore.
 */
#include "platform/credentials.hpp"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <fmt/format.h>

namespace quenvar::platform {

namespace {

// libsecret, opened when the first entry is read or written rather than when
// the program starts: it brings GIO, GObject and libgcrypt along, which a
// command that never reaches the store (help, the version) should not load.
// The types come from libsecret's own header.
struct SecretLibrary {
  // Each pointer stays null until secret_library fills it from the loaded library.
  decltype(&::secret_password_lookup_sync) lookup_sync = nullptr;
  decltype(&::secret_password_store_sync) store_sync = nullptr;
  decltype(&::secret_password_clear_sync) clear_sync = nullptr;
  decltype(&::secret_password_free) password_free = nullptr;
  decltype(&::g_error_free) error_free = nullptr;
};

// The versioned file name is opened, which the runtime package provides without the development
// link.
constexpr const char* kSecretSoname = "libsecret-1.so.0";

// The table, or the text of why it cannot be had; the same answer for the
// whole process.
std::expected<const SecretLibrary*, std::string> secret_library() {
  struct Loaded {
    SecretLibrary library;
    std::string error;
  };
  // A function-local static is set up exactly once, even when threads race on it, and a failure is
  // kept as well, so loading is never retried.
  static const Loaded* loaded = [] {
    // The handle is never closed either, so the function pointers stay valid for the process's
    // life.
    auto* result = new Loaded();  // lives as long as the process, like the library itself
    // RTLD_NOW resolves all symbols at load, so a broken dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps them out of the global symbol space.
    void* handle = ::dlopen(kSecretSoname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      // dlerror can return null, in which case the file name stands in as the detail.
      const char* why = ::dlerror();
      result->error = fmt::format("no se pudo cargar libsecret ({})", why != nullptr ? why : kSecretSoname);
      return result;
    }
    auto& l = result->library;
    // g_error_free is found through libsecret's own dependency on GLib.
    l.lookup_sync = reinterpret_cast<decltype(l.lookup_sync)>(::dlsym(handle, "secret_password_lookup_sync"));
    l.store_sync = reinterpret_cast<decltype(l.store_sync)>(::dlsym(handle, "secret_password_store_sync"));
    l.clear_sync = reinterpret_cast<decltype(l.clear_sync)>(::dlsym(handle, "secret_password_clear_sync"));
    l.password_free = reinterpret_cast<decltype(l.password_free)>(::dlsym(handle, "secret_password_free"));
    l.error_free = reinterpret_cast<decltype(l.error_free)>(::dlsym(handle, "g_error_free"));
    // One missing symbol makes the whole table unusable, so no caller ever calls through a null
    // pointer.
    if (!l.lookup_sync || !l.store_sync || !l.clear_sync || !l.password_free || !l.error_free) {
      result->error = "la biblioteca libsecret instalada no está completa";
    }
    return result;
  }();
  if (!loaded->error.empty()) return std::unexpected(loaded->error);
  return &loaded->library;
}

// The attribute list ends with an entry whose name is null; the trailing zeros fill the schema's
// reserved fields.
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
std::string error_text(const SecretLibrary& secret, GError* error, std::string_view fallback) {
  // Callers pass a null GError when the call failed without one, and the fallback text covers that
  // case.
  if (error == nullptr) return std::string(fallback);
  std::string text = error->message != nullptr ? error->message : std::string(fallback);
  // The message is copied before the GError is freed, including when the fallback was used.
  secret.error_free(error);
  return text;
}

// Well-formed UTF-8 without NUL: no overlong forms, no surrogates, nothing
// above U+10FFFF (what GLib's check accepts).
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 == 0) return false;
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // By default the second byte must be a continuation byte, 0x80 to 0xBF; some lead bytes narrow
    // that range.
    unsigned char min1 = 0x80, max1 = 0xBF;
    // Leads 0xC0 and 0xC1 are left out because they could only start overlong two-byte forms.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      // After 0xE0 the second byte must be at least 0xA0 to avoid overlong forms; after 0xED it is
      // at most 0x9F, which excludes the surrogates.
      if (b0 == 0xE0) min1 = 0xA0;
      if (b0 == 0xED) max1 = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      // After 0xF0 the second byte must be at least 0x90 (no overlong forms); after 0xF4 it is at
      // most 0x8F, so nothing goes past U+10FFFF.
      if (b0 == 0xF0) min1 = 0x90;
      if (b0 == 0xF4) max1 = 0x8F;
    } else {
      // This branch rejects continuation bytes used as leads, 0xC0, 0xC1 and 0xF5 to 0xFF.
      return false;
    }
    // A sequence cut short by the end of the text is rejected. Example: "é" is C3 A9, which has
    // length 2 with A9 in range, so i advances by 2.
    if (text.size() - i < length) return false;
    const auto b1 = static_cast<unsigned char>(text[i + 1]);
    if (b1 < min1 || b1 > max1) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if (b < 0x80 || b > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

bool valid_utf8_text(std::string_view text) {
  if (!valid_utf8(text)) return false;
  for (const char c : text) {
    // Names must also hold no C0 control characters and no DEL, so a tab or a newline in a name is
    // refused.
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
  // The name is checked before the library is loaded, so a bad name fails without dlopen.
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  const auto library = secret_library();
  if (!library) return std::unexpected(library.error());
  const SecretLibrary& lib = **library;
  // Copies give the NUL-terminated strings the C varargs call needs.
  const std::string s(service), a(account);
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  // The attributes go as name/value pairs closed by nullptr; the null second argument is the
  // cancellable, so the call blocks until the service answers.
  gchar* secret =
      lib.lookup_sync(quenvar_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) {
    // If a secret comes back along with an error, it is still freed.
    if (secret != nullptr) lib.password_free(secret);
    return std::unexpected(error_text(lib, error, "error del servicio de secretos"));
  }
  // A null secret with no error means no entry, which is a success with an empty optional.
  if (secret == nullptr) return std::optional<std::string>{};
  std::string value(secret);
  lib.password_free(secret);  // wipes the copy libsecret made
  return std::optional<std::string>(std::move(value));
}

std::expected<void, std::string> SecretServiceStore::write(std::string_view service, std::string_view account,
                                                           std::string_view secret) {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  // The secret is only UTF-8-checked, so tabs or newlines are allowed in it, unlike in names; NUL
  // is refused because the value travels as a C string.
  if (!valid_utf8(secret)) return std::unexpected(std::string("el secreto no es un texto válido"));
  const auto library = secret_library();
  if (!library) return std::unexpected(library.error());
  const SecretLibrary& lib = **library;
  const std::string s(service), a(account), value(secret);
  // The label is the entry's display name in keyring tools.
  const std::string label = fmt::format("Quenvar ({})", a);
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  // SECRET_COLLECTION_DEFAULT stores into the user's default collection; an existing entry with
  // the same attributes is replaced.
  const gboolean stored = lib.store_sync(quenvar_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                         nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  // A false result can come without a GError, and the fallback text covers that case.
  if (!stored || error != nullptr) {
    return std::unexpected(error_text(lib, error, "el servicio de secretos no guardó la entrada"));
  }
  return {};
}

std::expected<void, std::string> SecretServiceStore::remove(std::string_view service, std::string_view account) {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  const auto library = secret_library();
  if (!library) return std::unexpected(library.error());
  const SecretLibrary& lib = **library;
  const std::string s(service), a(account);
  std::lock_guard lock(mutex_);
  GError* error = nullptr;
  // The call also reports whether anything was removed, but that is ignored, so removing an entry
  // that does not exist succeeds.
  lib.clear_sync(quenvar_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
  if (error != nullptr) return std::unexpected(error_text(lib, error, "error del servicio de secretos"));
  return {};
}

std::expected<std::optional<std::string>, std::string> MemoryCredentialStore::read(std::string_view service,
                                                                                   std::string_view account) const {
  // Runs the same name check as the Secret Service store, so both reject the same names.
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  // While a failure text is set, every read, write and remove returns it after the name check.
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
  // Replaces any earlier value; unlike SecretServiceStore::write, the secret is not UTF-8-checked
  // here.
  entries_[{std::string(service), std::string(account)}] = std::string(secret);
  return {};
}

std::expected<void, std::string> MemoryCredentialStore::remove(std::string_view service, std::string_view account) {
  if (auto ok = check_entry_name(service, account); !ok) return std::unexpected(ok.error());
  std::lock_guard lock(mutex_);
  if (failure_) return std::unexpected(*failure_);
  // Erasing a key that is not there does nothing and still succeeds.
  entries_.erase({std::string(service), std::string(account)});
  return {};
}

void MemoryCredentialStore::fail_with(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  // nullopt clears the failure, so calls succeed again.
  failure_ = std::move(text);
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::shared_ptr<CredentialStore> system_credential_store() {
  // One store per process, so every caller shares its mutex and the libsecret table.
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace quenvar::platform
