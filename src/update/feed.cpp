/*
 * Turns the update feed's JSON text into an Offer for this platform, or nullopt when nothing newer
 * is offered. parse_feed parses without exceptions and reads and compares the version first. Only
 * then does it look up the platform entry, through two helpers that answer null instead of
 * throwing when a value is missing or of the wrong kind.
 */
#include "update/feed.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "update/version.hpp"

namespace quenvar::update {

namespace {

using nlohmann::json;

// Null when `object` is not a JSON object or lacks `key`, so lookups can be chained over values of
// any kind.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& object, std::string_view key) {
  const auto* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::expected<std::optional<Offer>, std::string> parse_feed(std::string_view text, std::string_view current,
                                                            std::string_view platform) {
  const json feed = json::parse(text, nullptr, false);
  if (feed.is_discarded() || !feed.is_object())
    return std::unexpected(std::string("la respuesta del servidor de actualizaciones no es válida"));
  const auto version = text_member(feed, "version");
  if (!version || !is_safe_version_name(*version))
    return std::unexpected(std::string("el servidor de actualizaciones no indica una versión válida"));
  // An older or equal version ends here, so a feed without this platform's entry is then no error.
  if (!is_newer(*version, current)) return std::nullopt;

  const auto* platforms = member(feed, "platforms");
  const auto* entry = platforms != nullptr ? member(*platforms, platform) : nullptr;
  const auto url = entry != nullptr ? text_member(*entry, "url") : std::nullopt;
  const auto signature = entry != nullptr ? text_member(*entry, "signature") : std::nullopt;
  if (!url || !signature || url->empty() || signature->empty())
    return std::unexpected(fmt::format("el servidor de actualizaciones no tiene la versión {} para este sistema ({})",
                                       *version, platform));
  return Offer{
      .version = *version,
      .notes = text_member(feed, "notes").value_or(""),
      .url = *url,
      .signature = *signature,
  };
}

}  // namespace quenvar::update
