#pragma once
// Published versions: an annotated tag on the current commit, sent to the
// server, where it stands as a version of the project.
//
// The operation runs its git steps in the project folder and answers; it
// takes no lock and tells no one. Callers that need the git lock, a status
// refresh or a page event wrap the call themselves.

#include <filesystem>
#include <string_view>

#include "git/outcome.hpp"
#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// Tags HEAD as `version` (trimmed) with `notes` as the message, kept exactly
// as written apart from white space at both ends ("Versión <version>" when
// blank), and pushes the tag. The tagger is the identity. A version that
// already exists, here or on the server, is refused; when the push fails the
// local tag is removed again, so the same version can be published later.
// Neither the branch nor unsaved changes are checked: only committed work is
// tagged, on whatever HEAD is.
OutcomeResult create_version_tag(const GitIdentity& identity, const fs::path& folder, std::string_view version,
                                 std::string_view notes);

}  // namespace quenvar::git
