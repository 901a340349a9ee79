#pragma once
// The update feed, `latest.json`:
//   {"version": "1.0.13", "notes": "…", "pub_date": "…",
//    "platforms": {"linux-x86_64": {"url": "https://…/quenvar-1.0.13.tar",
//                                   "signature": "<base64 of the .minisig file>"}}}
// `notes` and `pub_date` may be missing; the platform entry is required only
// when the version is newer than the running one.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quenvar::update {

// A newer version the feed offers for this platform.
struct Offer {
  std::string version;
  std::string notes;      // "" when the feed gives none
  std::string url;        // the package (a tar archive)
  std::string signature;  // the .minisig file, in base64
};

// nullopt when the feed's version is not newer than `current`. A feed that is
// not JSON, has no valid version or no usable entry for `platform` is a
// Spanish reason.
std::expected<std::optional<Offer>, std::string> parse_feed(std::string_view text, std::string_view current,
                                                            std::string_view platform);

}  // namespace quenvar::update
