#pragma once
// Reading a command's arguments from the page's JSON object by key, with the
// exact JSON types the command expects. The first missing or mistyped
// argument is kept as the error the page receives; the command's body then
// does not run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quenvar::commands {

// "invalid args `{key}` for command `{command}`: {description}"
inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
// The description of a missing key.
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
// The rejection of a command name nobody handles.
inline constexpr std::string_view kCommandNotFound = "Command {} not found";

class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  std::string text(std::string_view key);
  bool boolean(std::string_view key);
  std::uint32_t u32(std::string_view key);
  std::int64_t i64(std::string_view key);
  // An object whose values are all texts.
  std::map<std::string, std::string> text_map(std::string_view key);
  // An array of texts.
  std::vector<std::string> text_list(std::string_view key);

  // The first error met, as the page receives it.
  const std::optional<std::string>& error() const { return error_; }

 private:
  const nlohmann::json* member(std::string_view key);
  void fail(std::string_view key, std::string_view description);
  void wrong_type(std::string_view key, const nlohmann::json& value, std::string_view expected);

  std::string command_;
  const nlohmann::json& args_;
  std::optional<std::string> error_;
};

// How a JSON value is named in an argument error ("string \"x\"", "integer `3`").
std::string describe_json_value(const nlohmann::json& value);

}  // namespace quenvar::commands
