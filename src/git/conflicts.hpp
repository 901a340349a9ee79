#pragma once
// Settling a conflict without knowing git: a preview of the files that would
// clash, with the three versions of each (mine, theirs, their common
// ancestor), and a resolution that takes each clashing file whole from the
// side the user chose, commits the merge and uploads it.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "git/outcome.hpp"
#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// Largest version shown as text; anything larger is treated as binary.
inline constexpr std::size_t kMaxPreviewBytes = 307200;

struct ConflictFile {
  std::string path;                   // relative to the project folder, as git writes it
  std::optional<std::string> mine;    // at HEAD; absent when the file does not exist there
  std::optional<std::string> theirs;  // at the merge target
  std::optional<std::string> base;    // at the common ancestor; absent without one
  bool binary = false;                // some version read is not shown as text (it is then "")

  bool operator==(const ConflictFile&) const = default;
};

struct ConflictPreview {
  std::string kind;            // "server" or "base" (see MergeTarget)
  std::string branch;          // the current branch
  std::string default_branch;  // the main branch
  std::vector<ConflictFile> files;

  bool operator==(const ConflictPreview&) const = default;
};

// {"path","mine","theirs","base","binary"} and
// {"kind","branch","defaultBranch","files"}, keys in this order; absent versions are null.
nlohmann::ordered_json conflict_file_json(const ConflictFile& file);
nlohmann::ordered_json conflict_preview_json(const ConflictPreview& preview);
// The preview as compact JSON text; a path that is not valid UTF-8 is written
// with replacement characters instead of failing.
std::string write_conflict_preview_json(const ConflictPreview& preview);

// One version of a file, as the preview shows it.
struct FileVersion {
  std::optional<std::string> text;  // absent when the file does not exist at that revision
  bool binary = false;              // not shown as text: larger than the limit, a NUL byte, or not UTF-8

  bool operator==(const FileVersion&) const = default;
};

// The file at `path` in `rev` (`show <rev>:<path>`); absent when it does not
// exist there, when git fails, or when `rev` would read as an option.
FileVersion read_file_at(const GitIdentity& identity, const fs::path& folder, std::string_view rev,
                         std::string_view path);

// How one version's bytes are shown: as they are, or "" with the binary flag.
FileVersion shown_version(std::string bytes);

// Saves pending changes (prepare_merge), then lists, without touching the
// folder, the files that merging the branch's target would make clash, with
// their versions. Errors: nothing to merge, no clash, or git's message.
std::expected<ConflictPreview, std::string> preview_conflicts(const GitIdentity& identity, const fs::path& folder);

// Path → "theirs" (the merge target's side) or anything else (the local side).
using ConflictChoices = std::map<std::string, std::string>;

// Merges the same target as the preview, takes each clashing file whole from
// the chosen side (a side without the file removes it), commits and uploads.
// Any file left without a choice, or a step that fails, undoes the merge.
OutcomeResult resolve_with_choices(const GitIdentity& identity, const fs::path& folder,
                                   const ConflictChoices& choices);

}  // namespace quenvar::git
