/*
 * Reads each typed command argument from the page's JSON object, turning a missing key or a wrong
 * JSON type into one error text. Every reader goes through member, which stops returning values
 * once an error is kept; fail keeps only the first message. describe_json_value names the
 * offending value inside that message.
 */
#include "commands/args.hpp"

#include <limits>

#include <fmt/format.h>

#include "platform/json_text.hpp"

namespace quenvar::commands {

std::string describe_json_value(const nlohmann::json& value) {
  // Integers keep their signed or unsigned storage when printed, and strings and floats use the
  // JSON text form, so the page sees the value as it was sent.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::string:
      return fmt::format("string {}", platform::json_text(value));
    case nlohmann::json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", platform::json_text(value));
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Once an error is kept, this returns null, so every later read yields its default without
// touching the error. Arguments that are not an object count as missing every key.
const nlohmann::json* ArgReader::member(std::string_view key) {
  if (error_) return nullptr;
  if (args_.is_object()) {
    auto it = args_.find(std::string(key));
    if (it != args_.end()) return &*it;
  }
  fail(key, fmt::format(fmt::runtime(kMissingKey), command_, key));
  return nullptr;
}

void ArgReader::fail(std::string_view key, std::string_view description) {
  // Only the first failure is kept; later calls leave it unchanged.
  if (!error_) error_ = fmt::format(fmt::runtime(kInvalidArgs), key, command_, description);
}

void ArgReader::wrong_type(std::string_view key, const nlohmann::json& value, std::string_view expected) {
  fail(key, fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected));
}

std::string ArgReader::text(std::string_view key) {
  const auto* value = member(key);
  if (!value) return {};
  if (!value->is_string()) {
    wrong_type(key, *value, "a string");
    return {};
  }
  return value->get<std::string>();
}

bool ArgReader::boolean(std::string_view key) {
  const auto* value = member(key);
  if (!value) return false;
  if (!value->is_boolean()) {
    wrong_type(key, *value, "a boolean");
    return false;
  }
  return value->get<bool>();
}

std::uint32_t ArgReader::u32(std::string_view key) {
  const auto* value = member(key);
  if (!value) return 0;
  // A number parsed from text is unsigned when not negative; one built in
  // C++ from a plain int is signed: both count when they fit.
  if (value->is_number_integer() && !value->is_number_float()) {
    // A signed value is checked for sign before it is read as unsigned. For example, -1 is
    // negative and 4294967296 is above the limit, and both get "invalid value" below.
    const bool negative = !value->is_number_unsigned() && value->get<std::int64_t>() < 0;
    if (!negative && value->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(value->get<std::uint64_t>());
    }
  }
  // An integer that reaches this point is out of range; floats, strings and other types get the
  // type error instead.
  if (value->is_number_integer()) {
    fail(key, fmt::format("invalid value: {}, expected u32", describe_json_value(*value)));
    return 0;
  }
  wrong_type(key, *value, "u32");
  return 0;
}

std::int64_t ArgReader::i64(std::string_view key) {
  const auto* value = member(key);
  if (!value) return 0;
  // A signed integer is returned as it is. An unsigned one is accepted up to 9223372036854775807,
  // and 9223372036854775808 gets "invalid value".
  if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
  if (value->is_number_unsigned()) {
    if (value->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    fail(key, fmt::format("invalid value: {}, expected i64", describe_json_value(*value)));
    return 0;
  }
  wrong_type(key, *value, "i64");
  return 0;
}

std::map<std::string, std::string> ArgReader::text_map(std::string_view key) {
  std::map<std::string, std::string> out;
  const auto* value = member(key);
  if (!value) return out;
  if (!value->is_object()) {
    wrong_type(key, *value, "a map");
    return out;
  }
  for (const auto& [name, item] : value->items()) {
    // One non-string item empties the whole result. The error names the map's key and describes
    // the item.
    if (!item.is_string()) {
      wrong_type(key, item, "a string");
      return {};
    }
    out[name] = item.get<std::string>();
  }
  return out;
}

std::vector<std::string> ArgReader::text_list(std::string_view key) {
  std::vector<std::string> out;
  const auto* value = member(key);
  if (!value) return out;
  if (!value->is_array()) {
    wrong_type(key, *value, "a sequence");
    return out;
  }
  for (const auto& item : *value) {
    // As in text_map, one non-string element discards the elements already read.
    if (!item.is_string()) {
      wrong_type(key, item, "a string");
      return {};
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace quenvar::commands
