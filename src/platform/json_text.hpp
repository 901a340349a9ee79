#pragma once
// The one way the programs turn JSON into text. Texts from git, the server,
// the disk or the command line are not always valid UTF-8; a plain dump()
// throws on such bytes, so every write replaces them with U+FFFD instead.
// Compact form, no indentation, non-ASCII characters kept as they are.

#include <string>

#include <nlohmann/json.hpp>

namespace quenvar::platform {

template <class Json>
std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quenvar::platform
