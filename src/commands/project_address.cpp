// The clone address of a new project, and checks on addresses. git sends the
// account's token to the signed-in server only (its header is scoped to that
// address), yet an address of another host, another transport or one that
// git would read as an option must never reach `git clone` at all. So the
// address is not taken from the page (nor from the server's repository
// object, whose host is the server's own idea of its address, which behind a
// proxy is not the one the user signs in with): it is built from the
// signed-in address and the repository's owner and name.
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "commands/add_project.hpp"
#include "gitea/client.hpp"
#include "platform/ascii.hpp"

namespace quenvar::commands {

namespace {

struct HttpAddress {
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case; an IPv6 literal keeps its brackets
  unsigned port = 0;   // the scheme's default when none is written
  std::string path;    // "" or beginning with "/"
  bool has_user = false;
  bool has_query_or_fragment = false;
};

bool has_unsafe_character(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '\\') return true;
  }
  return false;
}

std::optional<unsigned> parse_port(std::string_view digits) {
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) return std::nullopt;
  return value;
}

// "scheme://[user@]host[:port][/path][?query][#fragment]" for http and https.
std::optional<HttpAddress> parse_http_address(std::string_view text) {
  if (has_unsafe_character(text)) return std::nullopt;
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  HttpAddress address;
  address.scheme = platform::ascii_lower(text.substr(0, separator));
  if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(separator + 3);

  const auto authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view tail = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (const auto mark = tail.find_first_of("?#"); mark != std::string_view::npos) {
    address.has_query_or_fragment = true;
    tail = tail.substr(0, mark);
  }
  address.path = std::string(tail);

  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    address.has_user = true;
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  if (host.empty() || host == "[]") return std::nullopt;
  address.host = platform::ascii_lower(host);
  if (port.empty()) {
    address.port = address.scheme == "https" ? 443 : 80;
  } else {
    const auto number = parse_port(port);
    if (!number) return std::nullopt;
    address.port = *number;
  }
  return address;
}

// A segment with every "%2e" (in either case) read as the "." it stands for:
// servers and proxies decode it before they resolve "." and "..".
std::string with_dots_decoded(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
        (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      out += '.';
      i += 2;
    } else {
      out += segment[i];
    }
  }
  return out;
}

bool has_dot_segment(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string segment = with_dots_decoded(path.substr(0, slash));
    if (segment == "." || segment == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// The repository part of a path for comparison: lower case (the server's
// names are not case-sensitive), without trailing "/" and ".git".
std::string repository_key(std::string_view path) {
  path = without_trailing_slashes(path);
  if (path.ends_with(".git")) path.remove_suffix(4);
  return platform::ascii_lower(without_trailing_slashes(path));
}

}  // namespace

bool clone_url_on_server(std::string_view clone_url, std::string_view server_url) {
  const auto clone = parse_http_address(clone_url);
  const auto server = parse_http_address(git::trim(server_url));
  if (!clone || !server) return false;
  if (clone->has_user || clone->has_query_or_fragment || has_dot_segment(clone->path)) return false;
  if (clone->scheme != server->scheme || clone->host != server->host || clone->port != server->port) return false;
  // Below the server's own path, with something after it: a server at
  // https://host/gitea owns https://host/gitea/ana/x.git, not https://host/x.git.
  const std::string base = std::string(without_trailing_slashes(server->path)) + "/";
  return clone->path.size() > base.size() && clone->path.starts_with(base);
}

std::optional<std::string> project_clone_address(std::string_view server_url, std::string_view owner,
                                                 std::string_view repo) {
  const std::string_view server = git::trim(server_url);
  const auto parsed = parse_http_address(server);
  if (!parsed || parsed->has_user || parsed->has_query_or_fragment || has_dot_segment(parsed->path)) {
    return std::nullopt;
  }
  for (const std::string_view name : {owner, repo}) {
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos) return std::nullopt;
  }
  // Below the signed-in address exactly as the token's scope names it, so
  // that git sends the token to this address and to no other.
  std::string address(server);
  if (!address.ends_with('/')) address += '/';
  address += fmt::format("{}/{}.git", gitea::encode_segment(owner), gitea::encode_segment(repo));
  if (!clone_url_on_server(address, server)) return std::nullopt;
  return address;
}

bool same_repository_address(std::string_view a, std::string_view b) {
  a = git::trim(a);
  b = git::trim(b);
  const auto first = parse_http_address(a);
  const auto second = parse_http_address(b);
  if (!first || !second) return a == b;
  return first->scheme == second->scheme && first->host == second->host && first->port == second->port &&
         repository_key(first->path) == repository_key(second->path);
}

bool valid_folder_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace quenvar::commands
