#include "git/merge.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "git/data_dirs.hpp"
#include "git/outcome.hpp"
#include "git/sparse.hpp"

namespace quenvar::git {

namespace {

// What git prints when the merge worked but the set-aside changes clashed
// with it on the way back.
constexpr std::string_view kAutostashClash = "Applying autostash resulted in conflicts";

// The newest entry of git's stash, or empty when there is none.
std::string stash_top(const GitIdentity& identity, const fs::path& folder) {
  auto out = git_run(identity, folder, {"rev-parse", "--verify", "--quiet", "refs/stash"});
  return out ? std::string(trim(*out)) : std::string();
}

std::string quoted_list(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& p : paths) {
    if (!text.empty()) text += ", ";
    text += fmt::format("«{}»", p);
  }
  return text;
}

// The merge went through but git could not put the user's uncommitted
// changes back: the files hold conflict markers, the index unmerged entries,
// and the changes themselves sit in the stash entry git made. Leaving that
// state would let a later save commit the markers, so the merge is undone and
// the changes are put back from that entry, exactly as they were.
std::expected<MergeResult, std::string> undo_clashing_autostash(const GitIdentity& identity, const fs::path& folder,
                                                                const std::string& head_before,
                                                                const std::string& stash_before,
                                                                std::vector<std::string> paths) {
  const std::string stash = stash_top(identity, folder);
  const bool stashed = !stash.empty() && stash != stash_before;
  if (paths.empty() && stashed) {
    // Not one path left unmerged: name the files the set-aside changes touch.
    if (auto out = git_output(identity, folder, {"diff", "--name-only", "-z", stash + "^1", stash})) {
      if (out->code == 0) paths = split_nul_list(out->out);
    }
  }
  if (head_before.empty()) {
    return std::unexpected(std::string(
        "La descarga ha chocado con tus cambios sin guardar y no se ha podido deshacer. Tus cambios siguen a salvo "
        "en el historial del proyecto."));
  }
  if (auto reset = git_run(identity, folder, {"reset", "--hard", "--quiet", head_before}); !reset) {
    return std::unexpected(reset.error());
  }
  if (stashed && !git_ok(identity, folder, {"stash", "pop", "--index", "--quiet"})) {
    // Same base as when it was made, so this should not happen; without the
    // staged/unstaged split the changes can still come back whole.
    (void)git_run(identity, folder, {"reset", "--hard", "--quiet", head_before});
    if (!git_ok(identity, folder, {"stash", "pop", "--quiet"})) {
      (void)git_run(identity, folder, {"reset", "--hard", "--quiet", head_before});
      return std::unexpected(std::string(
          "Tus cambios sin guardar chocan con los del servidor y no se han podido volver a poner en los archivos. "
          "Siguen a salvo en el historial del proyecto."));
    }
  }
  return MergeResult{.conflict = true, .paths = std::move(paths)};
}

}  // namespace

std::vector<std::string> split_nul_list(std::string_view text) {
  std::vector<std::string> items;
  while (!text.empty()) {
    const auto nul = text.find('\0');
    const std::string_view item = text.substr(0, nul);
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
    if (item.empty()) continue;
    if (std::find(items.begin(), items.end(), item) == items.end()) items.emplace_back(item);
  }
  return items;
}

bool has_conflict_markers(std::string_view text) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (std::string_view marker : {std::string_view("<<<<<<<"), std::string_view(">>>>>>>")}) {
      if (line.starts_with(marker) && (line.size() == marker.size() || line[marker.size()] == ' ')) return true;
    }
  }
  return false;
}

std::vector<std::string> unmerged_paths(const GitIdentity& identity, const fs::path& folder) {
  auto out = git_output(identity, folder, {"diff", "--name-only", "-z", "--diff-filter=U"});
  if (!out || out->code != 0) return {};
  return split_nul_list(out->out);
}

void abort_merge_in_progress(const GitIdentity& identity, const fs::path& folder) {
  std::error_code ec;
  if (fs::exists(merge_head_path(folder), ec)) (void)git_run(identity, folder, {"merge", "--abort"});
}

std::expected<void, std::string> stage_all_changes(const GitIdentity& identity, const fs::path& folder) {
  if (const auto unmerged = unmerged_paths(identity, folder); !unmerged.empty()) {
    std::vector<std::string> marked;
    for (const auto& path : unmerged) {
      std::ifstream in(folder / path, std::ios::binary);
      if (!in) continue;  // gone from the folder: settled as deleted
      const std::string text((std::istreambuf_iterator<char>(in)), {});
      if (has_conflict_markers(text)) marked.push_back(path);
    }
    if (!marked.empty()) {
      return std::unexpected(fmt::format(
          "Hay archivos que todavía tienen las dos versiones marcadas con <<<<<<< y >>>>>>>: {}. Deja en cada uno "
          "el texto que quieras conservar y vuelve a intentarlo.",
          quoted_list(marked)));
    }
    std::vector<std::string> args = {"add", "-A", "--sparse", "--"};
    args.insert(args.end(), unmerged.begin(), unmerged.end());
    if (auto settled = git_run(identity, folder, args); !settled) return std::unexpected(settled.error());
  }
  auto added = git_run(identity, folder,
                       {"add", "-A", "--", ".", ":(exclude,glob)**/.gitkeep", ":(exclude,glob)**/.gitignore",
                        ":(exclude,glob)**/.gitattributes"});
  if (!added) return std::unexpected(added.error());
  return {};
}

std::expected<MergeResult, std::string> merge_ref(const GitIdentity& identity, const fs::path& folder,
                                                  std::string_view ref, bool autostash) {
  if (trim(ref).empty() || looks_like_option(ref)) {
    return std::unexpected(fmt::format("La operación no se pudo completar: «{}» no es una versión válida.", ref));
  }
  std::string head_before, stash_before;
  if (autostash) {
    head_before = head_commit(identity, folder);
    stash_before = stash_top(identity, folder);
  }
  std::vector<std::string> args = {"merge", "--no-edit"};
  if (autostash) args.emplace_back("--autostash");
  args.emplace_back(ref);
  auto merged = git_output(identity, folder, args);
  if (!merged) return std::unexpected(merged.error());

  if (merged->code == 0) {
    if (!autostash) return MergeResult{};
    auto paths = unmerged_paths(identity, folder);
    const bool clash = !paths.empty() || merged->out.find(kAutostashClash) != std::string::npos ||
                       merged->err.find(kAutostashClash) != std::string::npos;
    if (!clash) return MergeResult{};
    return undo_clashing_autostash(identity, folder, head_before, stash_before, std::move(paths));
  }

  auto paths = unmerged_paths(identity, folder);
  // Back to where the folder was before the merge; with autostash, git puts
  // the set-aside changes back onto that same commit.
  (void)git_run(identity, folder, {"merge", "--abort"});
  if (!paths.empty()) return MergeResult{.conflict = true, .paths = std::move(paths)};
  return std::unexpected(classify_git_failure(merged->err));
}

std::expected<ProjectStatus, std::string> prepare_merge(const GitIdentity& identity, const fs::path& folder) {
  abort_merge_in_progress(identity, folder);
  if (auto fetched = git_run(identity, folder, {"fetch", "--prune", "--quiet", "origin"}); !fetched) {
    return std::unexpected(fetched.error());
  }
  auto status = project_status(identity, folder, false);
  if (status.changes == 0) return status;

  if (auto synced = sync_sparse_and_ignores(identity, folder); !synced) return std::unexpected(synced.error());
  if (auto staged = stage_all_changes(identity, folder); !staged) return std::unexpected(staged.error());
  // A counted change may stage nothing (a file that only changed mode
  // back, say); committing nothing would fail for no reason.
  if (!git_ok(identity, folder, {"diff", "--cached", "--quiet"})) {
    if (auto committed = git_run(identity, folder, {"commit", "--quiet", "-m", std::string(kDefaultCommitMessage)});
        !committed) {
      return std::unexpected(committed.error());
    }
  }
  return project_status(identity, folder, false);
}

std::optional<MergeTarget> merge_target(const ProjectStatus& status) {
  if (status.published && status.behind > 0) return MergeTarget{"@{u}", "server"};
  if (status.on_default || status.base_behind == 0) return std::nullopt;
  return MergeTarget{"origin/" + status.default_branch, "base"};
}

}  // namespace quenvar::git
