// The page's messages to the windowed program ({"cmd", "args"}), read as the
// bridge reads them, and every command's arguments read from them as the
// dispatcher reads them (nothing runs). An error, when there is one, is the
// framework's own text about one key, in valid UTF-8 whatever the page sent.

#include <string>

#include "commands/dispatcher.hpp"
#include "fuzz_check.hpp"

using namespace quenvar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto call = commands::read_page_call(fuzz::bytes(data, size));
  if (!call) return 0;
  FUZZ_CHECK(!call->args.is_discarded());
  FUZZ_CHECK(!commands::argument_error(std::string("sin-orden-") + call->name, call->args));
  for (const auto& command : commands::command_names()) {
    const auto error = commands::argument_error(command.name, call->args);
    if (!error) continue;
    FUZZ_CHECK(fuzz::valid_utf8(*error));
    FUZZ_CHECK(error->starts_with("invalid args `"));
    FUZZ_CHECK(error->find("` for command `" + std::string(command.name) + "`: ") != std::string::npos);
  }
  return 0;
}
