#pragma once
// Keeping the project folder free of git's own files: a sparse checkout that
// never writes the server's automation folders or git's meta files into the
// folder, and copies of the committed ignore and attribute rules in the
// history folder, so that those rules keep applying although their files are
// not in the folder.

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "git/runner.hpp"

namespace quenvar::git {

namespace fs = std::filesystem;

// The sparse-checkout patterns (non-cone), in this order.
inline constexpr std::array<std::string_view, 6> kSparsePatterns = {
    "/*", "!/.gitea/", "!/.github/", "!.gitignore", "!.gitattributes", "!.gitkeep",
};

// First line of the generated info/exclude and info/attributes.
inline constexpr std::string_view kGeneratedHeader =
    "# Generado por Quenvar a partir de los archivos del proyecto. No editar.\n";

// Closing block of the generated info/exclude: the same paths the sparse
// patterns keep out of the folder, as ignore rules. A copy of such a file made
// by the user (a stray .gitkeep, a template's .github/) would otherwise lie
// outside the sparse definition: git would list it as a change for ever and
// refuse `add -A`, so no upload could succeed. Written last so that it wins
// over any negation among the copied rules.
inline constexpr std::string_view kHiddenExcludeBlock =
    "# Archivos internos de git y del servidor, que el proyecto no muestra ni sube\n"
    ".gitignore\n"
    ".gitattributes\n"
    ".gitkeep\n"
    "/.gitea/\n"
    "/.github/\n";

// Runs `sparse-checkout set --no-cone` with the six patterns.
std::expected<void, std::string> sparse_checkout_set(const GitIdentity& identity, const fs::path& folder);

// Applies the sparse patterns when git's file no longer holds exactly them,
// and, once per new HEAD, copies the committed .gitignore and .gitattributes
// rules into the history folder's info/exclude and info/attributes (with the
// marker info/quenvar-head). Does nothing for a project without a history
// folder. When HEAD has not moved it starts no git process at all.
std::expected<void, std::string> sync_sparse_and_ignores(const GitIdentity& identity, const fs::path& folder);

// The full identifier of the commit HEAD names, or empty when there is none
// (no commit yet, not a repository). Read from the repository's files when
// they are plain; git is asked (`rev-parse HEAD`) whenever they are not.
std::string head_commit(const GitIdentity& identity, const fs::path& folder);

// `pattern`, from the rule file in repository folder `rule_folder`, rewritten
// relative to the repository root ("build/" in docs gives "/docs/**/build/").
std::string rooted_pattern(std::string_view rule_folder, std::string_view pattern);

// The text that one committed rule file contributes to the generated file:
// "# <path>" and its rules rewritten for the root. `path` is the file's path
// in the repository; only files named exactly .gitignore or .gitattributes
// contribute (anything else gives an empty text).
std::string copied_rules(std::string_view path, std::string_view content);

// True for a repository path that the sparse patterns keep out of the folder:
// anything named .gitignore, .gitattributes or .gitkeep at any depth (or
// inside a folder so named), and anything inside .gitea/ or .github/ at the root.
bool is_hidden_path(std::string_view path);

// ---------------------------------------------------------------------------
// Reading refs straight from a repository's files. A status runs several
// times a minute for every project, so the questions that are a file read
// away are not put to a new git process. Every answer that the files cannot
// give for certain is `Unknown`, and the caller asks git instead.

// The repository folder of a project when its refs are plain files: the
// history folder, else a `.git` folder in the project. Absent for a `.git`
// link file, a linked work tree (a `commondir` file), a reftable repository,
// or no repository.
std::optional<fs::path> plain_git_dir(const fs::path& folder);

struct RefValue {
  enum class Kind {
    Missing,   // neither a loose file nor a packed-refs line
    Object,    // `text` is an object identifier (lower-case hexadecimal)
    Symbolic,  // `text` is the ref it points to ("refs/...")
    Unknown,   // something the files alone cannot settle
  };
  Kind kind = Kind::Unknown;
  std::string text;
};

// One ref as the files backend keeps it: its loose file, else its line in
// packed-refs. `refname` is "HEAD" or begins with "refs/".
RefValue read_ref(const fs::path& git_dir, std::string_view refname);

// Whether any ref exists under refs/tags/ (a loose file or a packed line);
// absent when that cannot be told.
std::optional<bool> has_tags(const fs::path& git_dir);

}  // namespace quenvar::git
