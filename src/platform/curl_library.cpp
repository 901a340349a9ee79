/*
 * Opens the system libcurl at run time and fills a CurlLibrary table with its functions looked up
 * by name. curl_library runs load once per process under std::call_once, so every caller and
 * thread gets the same table or the same error text. load opens the library, resolves every
 * function, then calls curl_global_init; a failure at any step becomes the stored error.
 * curl_library_loaded only checks whether the library is already mapped and never opens it.
 */
#include "platform/curl_library.hpp"

#include <dlfcn.h>

#include <fmt/format.h>

#include <mutex>

namespace quenvar::platform {

namespace {

// The soname of the libcurl whose header the program is built against: the
// ABI that header describes.
constexpr const char* kSoname = "libcurl.so.4";

// The outcome of one load attempt: an empty error means every slot in library is filled and global
// init succeeded.
struct Loaded {
  CurlLibrary library;
  std::string error;
};

// Resolves one symbol into its typed slot. Only the first missing name is kept, so the error names
// one function even when several are absent.
template <typename Function>
bool look_up(void* handle, const char* name, Function& slot, std::string& missing) {
  slot = reinterpret_cast<Function>(::dlsym(handle, name));
  if (slot == nullptr && missing.empty()) missing = name;
  return slot != nullptr;
}

// Order matters: the symbols must all resolve before global_init can be called through its slot.
// With RTLD_LOCAL the symbols stay out of the global namespace and are reached only through this
// table.
Loaded load() {
  Loaded loaded;
  // Never closed: handles and callbacks live until the process ends.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    loaded.error = fmt::format("no se pudo cargar la biblioteca de comunicaciones ({})", why != nullptr ? why : kSoname);
    return loaded;
  }
  auto& l = loaded.library;
  std::string missing;
  look_up(handle, "curl_global_init", l.global_init, missing);
  look_up(handle, "curl_easy_init", l.easy_init, missing);
  look_up(handle, "curl_easy_cleanup", l.easy_cleanup, missing);
  look_up(handle, "curl_easy_reset", l.easy_reset, missing);
  look_up(handle, "curl_easy_setopt", l.easy_setopt, missing);
  look_up(handle, "curl_easy_perform", l.easy_perform, missing);
  look_up(handle, "curl_easy_getinfo", l.easy_getinfo, missing);
  look_up(handle, "curl_easy_strerror", l.easy_strerror, missing);
  look_up(handle, "curl_slist_append", l.slist_append, missing);
  look_up(handle, "curl_slist_free_all", l.slist_free_all, missing);
  look_up(handle, "curl_share_init", l.share_init, missing);
  look_up(handle, "curl_share_setopt", l.share_setopt, missing);
  look_up(handle, "curl_share_cleanup", l.share_cleanup, missing);
  look_up(handle, "curl_url", l.url, missing);
  look_up(handle, "curl_url_set", l.url_set, missing);
  look_up(handle, "curl_url_cleanup", l.url_cleanup, missing);
  if (!missing.empty()) {
    loaded.error = fmt::format("la biblioteca de comunicaciones no está completa (falta {})", missing);
    return loaded;
  }
  // Runs after every lookup succeeded; a failed init still leaves the table filled, but the error
  // makes curl_library refuse it.
  if (l.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.error = "no se pudo iniciar la biblioteca de comunicaciones";
  }
  return loaded;
}

}  // namespace

// The first call pays for dlopen and global init; later calls only read the stored result.
std::expected<const CurlLibrary*, std::string> curl_library() {
  static std::once_flag flag;
  static Loaded* loaded = nullptr;  // kept for the whole process, never destroyed
  std::call_once(flag, [] { loaded = new Loaded(load()); });
  // A failed load is not retried: the same text comes back on every later call.
  if (!loaded->error.empty()) return std::unexpected(loaded->error);
  return &loaded->library;
}

bool curl_library_loaded() {
  // RTLD_NOLOAD only looks among the libraries already mapped.
  void* handle = ::dlopen(kSoname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  ::dlclose(handle);  // drops the reference just taken, not the library
  return true;
}

}  // namespace quenvar::platform
