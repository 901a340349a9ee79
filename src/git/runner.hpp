#pragma once
// Finding and running the git program with a fixed environment, and turning
// its failures into a few Spanish messages meant for the user.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenvar::git {

namespace fs = std::filesystem;

// Domain of the fallback e-mail address given to git when the account has none.
inline constexpr std::string_view kLocalMailDomain = "usuarios.quenvar.local";

struct GitIdentity {
  std::string name;   // author and committer name (user.name)
  std::string email;  // user.email
  // A whole header line ("Authorization: Basic ...") and the server address it
  // belongs to. git receives them through its environment, scoped to that
  // address, so the token is on no command line and reaches no other host.
  std::optional<std::string> auth_header;
  std::string auth_scope;  // e.g. "https://gitea.example.org/"; empty: no header sent
};

struct GitOutput {
  std::string out;
  std::string err;
  std::int32_t code = 0;
};

// Message when no git program can be started.
inline constexpr std::string_view kGitMissing = "No se encuentra el componente de sincronización (git) en este equipo.";

// The git program to start, found once per process: $QUENVAR_GIT when it names
// an existing file, then git/bin/git or ../lib/quenvar/git/bin/git beside the
// program, then the first git in an absolute PATH entry, then the bare name.
// Several threads may ask at once; the first computes it.
std::string locate_git();

// Forgets the found program so that the next call looks again (tests only:
// the program never changes its git while running).
void forget_git_location();

// The search itself, without the cache (used by locate_git and tests).
std::string find_git_program();

// Starts git in `folder` and waits for it; both streams and the exit code as they are.
std::expected<GitOutput, std::string> git_output(const GitIdentity& identity, const fs::path& folder,
                                                 const std::vector<std::string>& args);

// Standard output as text when git exits with 0, else the classified Spanish message.
std::expected<std::string, std::string> git_run(const GitIdentity& identity, const fs::path& folder,
                                                const std::vector<std::string>& args);

// True only when git started and exited with 0.
bool git_ok(const GitIdentity& identity, const fs::path& folder, const std::vector<std::string>& args);

// The message for a git failure, from its standard error.
std::string classify_git_failure(std::string_view stderr_text);

// The first line whose trimmed form is not empty, trimmed.
std::optional<std::string> first_text_line(std::string_view text);

// The identity of the signed-in account: author name and e-mail, and the
// Basic authorization header for `server_url`.
GitIdentity git_identity(std::string_view username, std::string_view full_name, std::string_view email,
                         std::string_view token, std::string_view server_url);

// The environment git runs with for `folder` (exposed for tests): the caller's,
// without inherited repository variables and prompts, plus the fixed values.
std::vector<std::string> git_environment(const GitIdentity& identity, const fs::path& folder);

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Trims ASCII white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace quenvar::git
