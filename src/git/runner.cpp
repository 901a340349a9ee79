/*
 * Runs the git program for one project folder and turns its results into Spanish answers for the
 * user. locate_git finds the program once and caches it under a mutex until forget_git_location.
 * git_environment strips inherited repository and config variables and points git at the project's
 * history folder when it exists. It also adds the identity's auth header as a config entry scoped
 * to the server URL. git_output spawns git with that environment and fixed -c options, and git_run
 * and git_ok reduce its result to text or success. classify_git_failure maps stderr to a user
 * message, and lossy_utf8 and trim clean git's text along the way.
 */
#include "git/runner.hpp"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fmt/format.h>
#include <mutex>

#include "git/data_dirs.hpp"
#include "platform/ascii.hpp"
#include "platform/process.hpp"

namespace quenvar::git {

namespace {

// Uses stat rather than lstat, so a symlink to a regular file counts; directories and missing
// paths do not.
bool is_file(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Variables with which an inherited environment (a hook, an editor's terminal)
// would point git at another repository or another configuration.
constexpr std::array kRepositoryVariables = {
    "GIT_DIR",          "GIT_WORK_TREE",           "GIT_INDEX_FILE",        "GIT_OBJECT_DIRECTORY",
    "GIT_COMMON_DIR",   "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
    "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX", "GIT_INTERNAL_SUPER_PREFIX",
    "GIT_SHALLOW_FILE", "GIT_CONFIG",              "GIT_CONFIG_PARAMETERS", "GIT_NAMESPACE",
};

std::string scope_of(std::string_view server_url) {
  std::string scope(trim(server_url));
  if (scope.empty()) return scope;
  if (scope.back() != '/') scope.push_back('/');
  return scope;
}

// sodium_base64_ENCODED_LEN counts the terminating NUL, so the buffer is one byte longer than the
// text; the resize cuts at that NUL. E.g. 5 bytes encode to 8 characters in a 9-byte buffer.
std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace

// Returns a view into `text`, valid only while that text lives; empty or all-whitespace input
// gives an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  const auto begin = text.find_first_not_of(ws);
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(ws);
  return text.substr(begin, end - begin + 1);
}

std::string lossy_utf8(std::string_view bytes) {
  // Each ill-formed subsequence (its longest valid start) becomes one U+FFFD,
  // the way browsers and most decoders do it.
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // need stays 0 for bytes that never start a sequence (80–C1, F5–FF), so each such byte becomes
    // one U+FFFD on its own.
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      // E0 followed by a byte below A0 would be an overlong form, and ED followed by one above 9F
      // a UTF-16 surrogate.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      // F0 followed by a byte below 90 is overlong, and F4 followed by one above 8F would pass
      // U+10FFFF.
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // E.g. the bytes E2 82 41: E2 needs two continuation bytes, 82 fits but 41 does not. So E2 82
    // become one U+FFFD, and 41 is then read as 'A'.
    std::size_t len = 1;
    bool complete = need != 0;
    // Stops at the first byte that does not fit or at the end of input, so len counts only the
    // valid prefix that is replaced as a whole.
    for (std::size_t k = 1; complete && k <= need; ++k) {
      const bool in_range =
          i + k < n && (k == 1 ? (s[i + k] >= lo && s[i + k] <= hi) : (s[i + k] & 0xC0) == 0x80);
      if (in_range) {
        ++len;
      } else {
        complete = false;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, len));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += len;
  }
  return out;
}

// Looks first at QUENVAR_GIT when it names an existing file, then at a bundled git beside the
// executable or under ../lib/quenvar, then on PATH. The first hit wins.
std::string find_git_program() {
  if (const char* named = std::getenv("QUENVAR_GIT"); named != nullptr && *named != '\0' && is_file(named)) {
    return named;
  }
  if (const auto self = platform::self_executable(); !self.empty() && self.has_parent_path()) {
    const auto dir = self.parent_path();
    for (const auto& candidate : {dir / "git" / "bin" / "git", dir / ".." / "lib" / "quenvar" / "git" / "bin" / "git"}) {
      if (is_file(candidate)) return candidate.lexically_normal().string();
    }
  }
  if (auto found = platform::find_on_path("git"); !found.empty()) return found.string();
  return "git";  // not found: starting it fails with the missing-git message
}

namespace {
// Result of find_git_program shared by all threads; empty until the first locate_git or after
// forget_git_location.
std::mutex g_git_location_mutex;
std::optional<std::string> g_git_location;
}  // namespace

// Searches only on the first call or after forget_git_location, so a git installed or removed
// later is seen only once the cache is reset.
std::string locate_git() {
  std::lock_guard lock(g_git_location_mutex);
  if (!g_git_location) g_git_location = find_git_program();
  return *g_git_location;
}

void forget_git_location() {
  std::lock_guard lock(g_git_location_mutex);
  g_git_location.reset();
}

std::vector<std::string> git_environment(const GitIdentity& identity, const fs::path& folder) {
  auto env = platform::current_environment();
  for (const char* name : kRepositoryVariables) platform::env_remove(env, name);
  // The GIT_CONFIG_COUNT/KEY_n/VALUE_n family goes as a whole, so inherited entries cannot mix
  // with the auth entry set below, which uses index 0.
  std::erase_if(env, [](const std::string& entry) {
    return entry.starts_with("GIT_CONFIG_COUNT=") || entry.starts_with("GIT_CONFIG_KEY_") ||
           entry.starts_with("GIT_CONFIG_VALUE_");
  });
  // Only an existing history folder is set as GIT_DIR; otherwise git looks for a repository from
  // the working directory, which git_output sets to the folder.
  if (auto history = history_dir_for(folder); history) {
    std::error_code ec;
    if (fs::is_directory(*history, ec)) {
      platform::env_set(env, "GIT_DIR", history->string());
      platform::env_set(env, "GIT_WORK_TREE", folder.string());
    }
  }
  platform::env_set(env, "GIT_TERMINAL_PROMPT", "0");
  platform::env_set(env, "GCM_INTERACTIVE", "never");
  // LC_ALL=C keeps git's messages in the C locale's wording, which the text matching in
  // classify_git_failure relies on.
  platform::env_set(env, "LC_ALL", "C");
  // Empty values stop git from starting a graphical password program that an
  // inherited SSH_ASKPASS or core.askPass would name.
  platform::env_set(env, "GIT_ASKPASS", "");
  platform::env_set(env, "SSH_ASKPASS", "");
  // The header is passed through the environment, never in the arguments, and keyed by the server
  // prefix, so git sends it only to URLs under that prefix.
  if (identity.auth_header && !identity.auth_scope.empty()) {
    platform::env_set(env, "GIT_CONFIG_COUNT", "1");
    platform::env_set(env, "GIT_CONFIG_KEY_0", fmt::format("http.{}.extraHeader", identity.auth_scope));
    platform::env_set(env, "GIT_CONFIG_VALUE_0", *identity.auth_header);
  }
  return env;
}

std::expected<GitOutput, std::string> git_output(const GitIdentity& identity, const fs::path& folder,
                                                 const std::vector<std::string>& args) {
  platform::ProcessRequest request;
  request.program = locate_git();
  // No git in any absolute PATH entry: the only places left to look are
  // relative ones, where a file in the project folder could pose as git.
  if (request.program.find('/') == std::string::npos) return std::unexpected(std::string(kGitMissing));
  request.working_dir = folder;
  request.env = git_environment(identity, folder);
  // credential.helper= empties the helper list, and core.quotepath=false keeps non-ASCII paths
  // unescaped in output. The user.name and user.email settings make commits carry the identity.
  // These must come before the caller's subcommand, since -c is a git option rather than a
  // subcommand option.
  request.args = {"-c", "credential.helper=", "-c", "core.quotepath=false", "-c", "user.name=" + identity.name,
                  "-c", "user.email=" + identity.email};
  request.args.insert(request.args.end(), args.begin(), args.end());

  auto result = platform::run_process(request);
  if (!result) {
    // A missing program gets the same kGitMissing text as the relative-path case above; other
    // spawn failures keep the platform's detail.
    if (result.error().kind == platform::SpawnFailure::ProgramNotFound) return std::unexpected(std::string(kGitMissing));
    return std::unexpected(fmt::format("No se pudo ejecutar la sincronización: {}", result.error().detail));
  }
  // A non-zero exit is not an error here; git_run and git_ok decide what it means.
  return GitOutput{std::move(result->out), std::move(result->err), static_cast<std::int32_t>(result->exit_code)};
}

// Skips blank and whitespace-only lines and strips a CRLF's \r. Returns the first remaining line
// trimmed, or nullopt when every line is blank.
std::optional<std::string> first_text_line(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const auto t = trim(line); !t.empty()) return std::string(t);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::nullopt;
}

std::string classify_git_failure(std::string_view stderr_text) {
  // Decoded first so that invalid bytes from git reach the message as U+FFFD. Matching uses an
  // ASCII-lowercased copy, so letter case does not matter.
  const std::string text = lossy_utf8(stderr_text);
  const std::string lower = platform::ascii_lower(text);
  const auto has = [&](std::string_view needle) { return lower.find(needle) != std::string::npos; };
  // An HTTP status counts only as the whole number after the words git and
  // curl put before it: a port such as 40312 in "port 40312" is no refusal.
  const auto has_status = [&](std::string_view code) {
    for (std::string_view before : {std::string_view("error: "), std::string_view("http ")}) {
      const std::string needle = std::string(before) + std::string(code);
      // E.g. "http 403" found inside "http 4031" is skipped because a digit follows, and the
      // search goes on. At the end of the text or before ": " it matches.
      for (auto at = lower.find(needle); at != std::string::npos; at = lower.find(needle, at + 1)) {
        const auto end = at + needle.size();
        if (end == lower.size() || lower[end] < '0' || lower[end] > '9') return true;
      }
    }
    return false;
  };
  // git asks for a user name only after the server refused the header it sent;
  // with prompts disabled that refusal reads "could not read Username".
  if (has("authentication failed") || has_status("401") || has_status("403") || has("could not read username") ||
      has("could not read password")) {
    return "El servidor ha rechazado el acceso.";
  }
  if (has("could not resolve host") || has("failed to connect") || has("couldn't connect") || has("timed out")) {
    return "Sin conexión con el servidor.";
  }
  // The two words may appear anywhere in the text, not necessarily together.
  if (has("repository") && has("not found")) return "El proyecto no existe en el servidor o no tienes acceso.";

  // Otherwise the first non-blank line is shown without its leading prefixes, e.g. "fatal: error:
  // bad ref" becomes "La operación no se pudo completar: bad ref".
  std::string line = first_text_line(text).value_or("error desconocido");
  std::string_view rest = line;
  for (std::string_view prefix : {std::string_view("fatal:"), std::string_view("error:")}) {
    while (rest.starts_with(prefix)) rest = trim(rest.substr(prefix.size()));
  }
  return fmt::format("La operación no se pudo completar: {}", trim(rest));
}

std::expected<std::string, std::string> git_run(const GitIdentity& identity, const fs::path& folder,
                                                const std::vector<std::string>& args) {
  auto output = git_output(identity, folder, args);
  if (!output) return std::unexpected(output.error());
  // Only stderr of a failed run is classified; its stdout is dropped, and output is decoded
  // lossily only on success.
  if (output->code != 0) return std::unexpected(classify_git_failure(output->err));
  return lossy_utf8(output->out);
}

// Any spawn failure or non-zero exit gives false and all output is discarded, which suits yes/no
// commands such as `diff --cached --quiet`.
bool git_ok(const GitIdentity& identity, const fs::path& folder, const std::vector<std::string>& args) {
  auto output = git_output(identity, folder, args);
  return output && output->code == 0;
}

// Falls back to the username for a blank full name and to username@kLocalMailDomain for a blank
// email. The Basic header is always built from username:token, even with an empty token.
GitIdentity git_identity(std::string_view username, std::string_view full_name, std::string_view email,
                         std::string_view token, std::string_view server_url) {
  GitIdentity identity;
  identity.name = trim(full_name).empty() ? std::string(username) : std::string(full_name);
  identity.email = trim(email).empty() ? fmt::format("{}@{}", username, kLocalMailDomain) : std::string(email);
  identity.auth_header = "Authorization: Basic " + base64(fmt::format("{}:{}", username, token));
  identity.auth_scope = scope_of(server_url);
  return identity;
}

}  // namespace quenvar::git
