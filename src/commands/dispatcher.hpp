#pragma once
// The one entry point of the page's invocations in the windowed program: the
// command is matched by its exact name, its arguments are read by key with
// their JSON types, and it runs at once ("call") or as a task on the worker
// pool ("task"). The reply reaches the page through `reply`, exactly once.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/result.hpp"

namespace quenvar::commands {

using ReplyFn = std::function<void(CommandResult)>;

enum class Runs { call, task };

// False for a name that is not a command (the caller rejects it with
// kCommandNotFound); true otherwise, the reply having been sent (call) or to
// come (task).
bool dispatch_command(const App& app, std::string_view name, const nlohmann::json& args, ReplyFn reply);

// One message of the page's bridge, {"cmd": name, "args": {...}}: the name
// (empty when missing or not a text, which no command has) and the arguments
// (an empty object when missing). Nothing when the text is not a JSON object.
struct PageCall {
  std::string name;
  nlohmann::json args;
};
std::optional<PageCall> read_page_call(std::string_view text);

// What dispatch_command would answer of the arguments of `name`, without
// running anything: nothing when every argument is there with its type, else
// the error text the page would receive. Nothing for an unknown name.
std::optional<std::string> argument_error(std::string_view name, const nlohmann::json& args);

// The table, for the shell and the tests: every name with where it runs.
struct CommandName {
  std::string_view name;
  Runs runs;
};
std::vector<CommandName> command_names();

}  // namespace quenvar::commands
