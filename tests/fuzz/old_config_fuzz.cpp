// The older configuration file (store::parse_old_config): any content is read
// or refused with a Spanish message; what is read holds valid UTF-8 texts
// without NUL, the store accepts it, and written back as JSON it reads the same.

#include "fuzz_check.hpp"
#include "platform/json_text.hpp"
#include "store/config.hpp"
#include "store/old_config.hpp"

using namespace quenvar;

namespace {

void check_text(const std::string& text) {
  FUZZ_CHECK(fuzz::valid_utf8(text));
  FUZZ_CHECK(text.find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto config = store::parse_old_config(fuzz::bytes(data, size));
  if (!config) {
    FUZZ_CHECK(!config.error().empty());
    FUZZ_CHECK(fuzz::terminal_safe(config.error(), false));
    return 0;
  }
  FUZZ_CHECK(!config->rows_unread);
  if (config->server) {
    for (const auto* text : {&config->server->url, &config->server->username, &config->server->fullName,
                             &config->server->email}) {
      check_text(*text);
    }
  }
  for (const auto& p : config->projects) {
    for (const auto* text : {&p.id, &p.name, &p.owner, &p.repo, &p.cloneUrl, &p.path}) check_text(*text);
  }
  FUZZ_CHECK(!store::unstorable_config_text(*config));

  const std::string json = platform::json_text(nlohmann::ordered_json(*config));
  const auto again = store::parse_old_config(json);
  FUZZ_CHECK(again && *again == *config);
  return 0;
}
