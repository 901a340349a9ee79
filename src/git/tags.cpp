#include "git/tags.hpp"

#include <fmt/format.h>
#include <string>

namespace quenvar::git {

namespace {

constexpr std::string_view kVersionInvalid = "Ese nombre de versión no es válido.";

}  // namespace

OutcomeResult create_version_tag(const GitIdentity& identity, const fs::path& folder, std::string_view version,
                                 std::string_view notes) {
  const std::string name(trim(version));
  const std::string ref = fmt::format("refs/tags/{}", name);
  // check-ref-format accepts "refs/tags/-d"; as an argument of `tag` it
  // would be read as an option, so such names are refused here.
  if (name.empty() || looks_like_option(name) || !git_ok(identity, folder, {"check-ref-format", ref})) {
    return std::unexpected(std::string(kVersionInvalid));
  }

  // Brings the versions published from elsewhere; without a connection the
  // check below sees only the local ones and the push fails later.
  (void)git_run(identity, folder, {"fetch", "--tags", "--quiet", "origin"});
  if (git_ok(identity, folder, {"rev-parse", "--verify", "--quiet", ref})) {
    return std::unexpected(fmt::format("La versión {} ya existe.", name));
  }

  const std::string_view trimmed_notes = trim(notes);
  const std::string message =
      trimmed_notes.empty() ? fmt::format("Versión {}", name) : std::string(trimmed_notes);
  // git's default clean-up of a tag message drops every line that begins
  // with "#" (a Markdown heading in the notes) and folds blank lines; the
  // notes are kept exactly as the user wrote them.
  auto tagged = git_run(identity, folder, {"tag", "-a", "--cleanup=verbatim", "-m", message, "--", name});
  if (!tagged) return std::unexpected(tagged.error());

  auto pushed = git_run(identity, folder, {"push", "origin", ref});
  if (!pushed) {
    // No local tag is left behind, so the version is not refused next time.
    (void)git_run(identity, folder, {"tag", "-d", "--", name});
    return std::unexpected(pushed.error());
  }
  return ok_outcome(fmt::format("Versión {} publicada.", name));
}

}  // namespace quenvar::git
