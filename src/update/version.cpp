/*
 * Parses version texts of the form major.minor.patch, with an optional pre-release after '-' and
 * build data after '+', and orders them. A single leading 'v' or 'V' is accepted. Build data is
 * validated and then dropped, so it never affects ordering. is_newer and is_safe_version_name both
 * rely on parse_version, and a text it rejects is never newer and never a safe name.
 */
#include "update/version.hpp"

#include <algorithm>
#include <charconv>

namespace quenvar::update {

namespace {

bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  // Empty parts are kept: "1..2" gives "1", "", "2", and "" gives one empty part. Callers then
  // refuse them through is_identifier or number.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports a value too large for 64 bits, so a 21-digit part is refused rather than
  // wrapped.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Everything after the first '+' is build data: "1.2.3+build.5" is checked, then parsed as
  // 1.2.3.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split_dots(text.substr(plus + 1)))
      if (!is_identifier(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  // The first '-' starts the pre-release, which may contain further dashes: "1.2.3-rc-1.2" gives
  // "rc-1" and "2". A bare "1.2.3-" is refused.
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  const auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  Version v;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (!pre.empty()) {
    for (auto part : split_dots(pre)) {
      if (!is_identifier(part)) return std::nullopt;
      // Numeric identifiers follow the same no-leading-zero rule as the core: "rc.01" is refused.
      if (is_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
      v.pre_release.emplace_back(part);
    }
  }
  return v;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release outranks any of its pre-releases.
  if (a.pre_release.empty() || b.pre_release.empty()) return a.pre_release.empty() <=> b.pre_release.empty();
  const auto n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      // Compared as numbers without converting: no leading zeros, so the
      // longer one is the larger.
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below an alphanumeric one: "1" < "alpha".
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  // When one list is a prefix of the other, the longer one is greater: "alpha" < "alpha.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer(std::string_view offered, std::string_view current) {
  const auto o = parse_version(offered);
  const auto c = parse_version(current);
  if (!o || !c) return false;
  return compare_versions(*o, *c) > 0;
}

bool is_safe_version_name(std::string_view text) {
  // parse_version guarantees non-empty text before text[0] is read. With a leading 'v' refused,
  // the name starts with a digit. The character set below leaves no '/', so the name cannot be a
  // path or "..".
  if (!parse_version(text) || text[0] == 'v' || text[0] == 'V') return false;
  for (char c : text) {
    const bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace quenvar::update
