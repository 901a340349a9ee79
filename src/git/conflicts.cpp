/*
 * Builds the conflict preview and applies the user's per-file choices. preview_conflicts and
 * resolve_with_choices both start with prepare_merge and merge_target, so they work on the same
 * target ref. The preview runs merge-tree and leaves the folder untouched. The resolution runs a
 * real merge, settles each unmerged path from git's stage 2 or stage 3, commits and uploads.
 * read_file_at and shown_version turn each revision's bytes into text or a binary flag, which the
 * JSON functions write out.
 */
#include "git/conflicts.hpp"

#include <fmt/format.h>

#include <system_error>

#include "git/data_dirs.hpp"
#include "git/merge.hpp"
#include "git/save_upload.hpp"
#include "git/status.hpp"
#include "platform/json_text.hpp"

namespace quenvar::git {

namespace {

// An absent version becomes JSON null rather than "", so a missing file and an empty file stay
// distinct.
nlohmann::ordered_json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

}  // namespace

nlohmann::ordered_json conflict_file_json(const ConflictFile& file) {
  nlohmann::ordered_json j;
  j["path"] = file.path;
  j["mine"] = optional_text(file.mine);
  j["theirs"] = optional_text(file.theirs);
  j["base"] = optional_text(file.base);
  j["binary"] = file.binary;
  return j;
}

nlohmann::ordered_json conflict_preview_json(const ConflictPreview& preview) {
  nlohmann::ordered_json j;
  j["kind"] = preview.kind;
  j["branch"] = preview.branch;
  j["defaultBranch"] = preview.default_branch;
  auto files = nlohmann::ordered_json::array();
  for (const auto& f : preview.files) files.push_back(conflict_file_json(f));
  j["files"] = std::move(files);
  return j;
}

std::string write_conflict_preview_json(const ConflictPreview& preview) {
  return platform::json_text(conflict_preview_json(preview));
}

FileVersion shown_version(std::string bytes) {
  // Binary when larger than kMaxPreviewBytes, when it holds a NUL byte, or when lossy_utf8 changes
  // it; a 400000-byte text file is binary on size alone.
  const bool binary = bytes.size() > kMaxPreviewBytes || bytes.find('\0') != std::string::npos ||
                      lossy_utf8(bytes) != bytes;
  if (binary) return FileVersion{std::string(), true};
  return FileVersion{std::move(bytes), false};
}

FileVersion read_file_at(const GitIdentity& identity, const fs::path& folder, std::string_view rev,
                         std::string_view path) {
  // An empty rev would make the spec ":<path>", which reads the index, and a rev starting with a
  // dash could be taken as a flag; both give an absent version.
  if (rev.empty() || looks_like_option(rev)) return FileVersion{};
  auto out = git_output(identity, folder, {"show", fmt::format("{}:{}", rev, path)});
  // A non-zero exit, as when the path does not exist at that revision, gives an absent text rather
  // than an error.
  if (!out || out->code != 0) return FileVersion{};
  return shown_version(std::move(out->out));
}

std::expected<ConflictPreview, std::string> preview_conflicts(const GitIdentity& identity, const fs::path& folder) {
  auto status = prepare_merge(identity, folder);
  if (!status) return std::unexpected(status.error());
  const auto target = merge_target(*status);
  if (!target) {
    return std::unexpected(
        std::string("Ahora mismo no hay nada que juntar: el proyecto ya no tiene cambios que choquen."));
  }

  auto tree = git_output(identity, folder,
                         {"merge-tree", "--write-tree", "--name-only", "--no-messages", "-z", "HEAD", target->ref});
  if (!tree) return std::unexpected(tree.error());
  // Exit 0: a clean merge; 1: conflicts, listed after the merged tree's id.
  // Anything else, or 1 without names (a ref git cannot merge), is a
  // failure and must not read as "no clash".
  auto entries = split_nul_list(tree->out);
  // With -z the first entry is the merged tree's id and the rest are the clashing paths.
  if (!entries.empty()) entries.erase(entries.begin());
  if (tree->code == 0) {
    return std::unexpected(std::string(
        "Los cambios ya no chocan: usa «Subir al servidor», «Descargar del servidor» o «Traer novedades»."));
  }
  if (tree->code != 1 || entries.empty()) return std::unexpected(classify_git_failure(tree->err));

  std::string base;
  // Without a merge base, every ancestor version stays absent.
  if (auto out = git_run(identity, folder, {"merge-base", "HEAD", target->ref})) base = std::string(trim(*out));

  ConflictPreview preview{target->kind, status->branch, status->default_branch, {}};
  for (auto& path : entries) {
    ConflictFile file;
    const auto mine = read_file_at(identity, folder, "HEAD", path);
    const auto theirs = read_file_at(identity, folder, target->ref, path);
    const auto ancestor = base.empty() ? FileVersion{} : read_file_at(identity, folder, base, path);
    file.mine = mine.text;
    file.theirs = theirs.text;
    file.base = ancestor.text;
    file.binary = mine.binary || theirs.binary || ancestor.binary;
    file.path = std::move(path);
    preview.files.push_back(std::move(file));
  }
  return preview;
}

OutcomeResult resolve_with_choices(const GitIdentity& identity, const fs::path& folder,
                                   const ConflictChoices& choices) {
  auto status = prepare_merge(identity, folder);
  if (!status) return std::unexpected(status.error());
  const auto target = merge_target(*status);
  if (!target) return ok_outcome("No había nada que juntar.");

  auto merged = git_output(identity, folder, {"merge", "--no-commit", "--no-edit", target->ref});
  if (!merged) return std::unexpected(merged.error());
  std::error_code ec;
  // Read before the choices are applied. MERGE_HEAD exists only when the merge stopped short of a
  // commit; a fast-forward leaves none, so no commit follows.
  const bool merge_open = fs::exists(merge_head_path(folder), ec);
  const auto unmerged = unmerged_paths(identity, folder);
  // Every failure after the merge has started goes through give_up, which runs "merge --abort"
  // before returning the message.
  const auto give_up = [&](std::string message) -> OutcomeResult {
    (void)git_run(identity, folder, {"merge", "--abort"});
    return std::unexpected(std::move(message));
  };
  // A merge that failed without stopping at conflicts merged nothing: going
  // on would upload the branch as if it had been settled.
  if (merged->code != 0 && unmerged.empty()) return give_up(classify_git_failure(merged->err));

  for (const auto& path : unmerged) {
    const auto choice = choices.find(path);
    if (choice == choices.end()) {
      return give_up(fmt::format("Falta elegir qué hacer con «{}». No se ha cambiado nada.", path));
    }
    // Any value other than "theirs" takes the local side.
    const bool theirs = choice->second == "theirs";
    // Stage 3 holds their version and stage 2 ours; when the chosen stage is missing, that side
    // deleted the file, so the file is removed.
    const bool exists = git_ok(identity, folder, {"cat-file", "-e", fmt::format("{}{}", theirs ? ":3:" : ":2:", path)});
    // --sparse: a clashing file may lie where the sparse patterns keep
    // files out of the folder (.gitignore, .gitea/…); it must still be settled.
    if (exists) {
      if (auto out = git_run(identity, folder, {"checkout", theirs ? "--theirs" : "--ours", "--", path}); !out) {
        return give_up(out.error());
      }
      if (auto out = git_run(identity, folder, {"add", "--sparse", "--", path}); !out) return give_up(out.error());
    } else if (auto out = git_run(identity, folder, {"rm", "-q", "--sparse", "--", path}); !out) {
      return give_up(out.error());
    }
  }
  // Checked again after every choice is applied, so a path that git still counts as unmerged
  // aborts the merge instead of being committed.
  if (!unmerged_paths(identity, folder).empty()) {
    return give_up("No se han podido juntar todos los archivos. No se ha cambiado nada.");
  }
  if (merge_open) {
    if (auto committed = git_run(identity, folder, {"commit", "--quiet", "--no-edit"}); !committed) {
      return std::unexpected(committed.error());
    }
  }
  // The upload runs whether or not a commit was made.
  if (auto uploaded = upload_branch(identity, folder); !uploaded) return std::unexpected(uploaded.error());
  return ok_outcome("Cambios juntados y subidos al servidor.");
}

}  // namespace quenvar::git
