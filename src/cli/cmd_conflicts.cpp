/*
 * Provides the console's `conflictos` and `resolver` commands on top of a git conflict preview.
 * Both start from project_and_preview, which resolves the project and asks the git layer which
 * files clash and what each side holds. `conflictos` prints one block per file, chosen by whether
 * the file is not text, is deleted on one side, or differs line by line. `resolver` builds a
 * path-to-side map from flags and `<archivo>=lado` arguments, and refuses to go on until every
 * clashing file has a side. It then hands the map to git::resolve_with_choices and reports the
 * result through report_git_outcome.
 */
#include "cli/cmd_conflicts.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "cli/cmd_sync.hpp"
#include "cli/project_selection.hpp"
#include "cli/text.hpp"
#include "git/conflicts.hpp"

namespace quenvar::cli {

namespace fs = std::filesystem;

namespace {

// These two words are the only values stored in ConflictChoices. Every accepted spelling, whether
// from side_of or from the whole-file flags, ends up as one of them.
constexpr std::string_view kMine = "mine";
constexpr std::string_view kTheirs = "theirs";

struct SideLabels {
  std::string mine;
  std::string theirs;
};

// A clash with the main version names the branch; one with the server's copy
// of the branch speaks of "yours" and "the server's".
SideLabels side_labels(const git::ConflictPreview& preview) {
  // Only the kind "base" (work branch against the main version) names the branch. Every other kind
  // falls through to the server labels.
  if (preview.kind == "base") return {fmt::format("lo de «{}»", terminal_line(preview.branch)), "lo de la principal"};
  return {"lo tuyo", "lo del servidor"};
}

// Splits at each '\n'. Tracing "a\r\nb\n": the first piece "a\r" is followed by a line feed, so it
// becomes "a". Then "b" is read, start reaches the size, and the loop stops, giving {"a","b"}.
// Empty text gives no lines, and "a\n\nb" keeps the blank middle line.
std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // The carriage return is dropped only before a line feed. A final line with no line feed keeps
    // a trailing '\r'.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Compares by membership, not by count. Each line of `lines` that is absent from `other` is kept,
// in order and with its repeats. So {"x","x","y"} against {"y"} gives {"x","x"}, while {"x","x"}
// against {"x"} gives nothing.
std::vector<std::string> missing_from(const std::vector<std::string>& lines, const std::vector<std::string>& other) {
  const std::set<std::string> present(other.begin(), other.end());
  std::vector<std::string> missing;
  for (const auto& line : lines) {
    if (!present.contains(line)) missing.push_back(line);
  }
  return missing;
}

// The side a word names ("mine" or "theirs"), compared in lower case.
std::optional<std::string_view> side_of(std::string_view word) {
  const std::string lower = lower_text(word);
  // Both the plain and the accented spelling are listed, so either form typed by the user matches.
  if (lower == "mio" || lower == "mío" || lower == "mine") return kMine;
  // "principal" is accepted for the theirs side, matching the `--principal` flag in
  // command_resolver.
  if (lower == "servidor" || lower == "principal" || lower == "theirs") return kTheirs;
  return std::nullopt;
}

// This is the shared first step of both commands. An error from resolve_project or from
// preview_conflicts is returned unchanged as the command's error text.
std::expected<std::pair<store::Project, git::ConflictPreview>, std::string> project_and_preview(
    const ConsoleContext& context, const CommandLine& command_line) {
  auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  auto preview = git::preview_conflicts(context.identity, fs::path(project->path));
  if (!preview) return std::unexpected(preview.error());
  return std::pair{std::move(*project), std::move(*preview)};
}

}  // namespace

LineDifference line_difference(std::string_view mine, std::string_view theirs) {
  const auto mine_lines = split_lines(mine);
  const auto their_lines = split_lines(theirs);
  // The first field holds my lines missing from theirs, and the second holds their lines missing
  // from mine. Each side is split only once.
  return {missing_from(mine_lines, their_lines), missing_from(their_lines, mine_lines)};
}

CommandResult command_conflictos(const ConsoleContext& context, const CommandLine& command_line) {
  const auto found = project_and_preview(context, command_line);
  if (!found) return std::unexpected(found.error());
  const auto& [project, preview] = *found;
  // The labels are computed once and reused for the per-file lines, the legend and the help lines
  // at the end.
  const SideLabels labels = side_labels(preview);

  // Everything below but the fixed texts was written by people: file names
  // and lines reach the terminal without its control characters.
  std::ostream& out = context.io.out;
  out << fmt::format("Cambios que chocan en {} ({} archivo(s)):\n\n", terminal_line(project.name),
                     preview.files.size());
  for (const auto& file : preview.files) {
    out << "== " << terminal_line(file.path) << '\n';
    // The binary check comes first, so a non-text file never gets a line listing, even when both
    // sides exist.
    if (file.binary) {
      out << "   (no es texto o es muy grande: elige un lado entero)\n";
    } else if (!file.mine) {
      out << fmt::format("   {}: borrado · {}: modificado\n", labels.mine, labels.theirs);
    } else if (!file.theirs) {
      // This mirrors the branch above. The labels are swapped so that the deleted side is named
      // first.
      out << fmt::format("   {}: borrado · {}: modificado\n", labels.theirs, labels.mine);
    } else {
      const LineDifference difference = line_difference(*file.mine, *file.theirs);
      for (const auto& line : difference.only_mine) out << "   ◀ " << terminal_line(line) << '\n';
      for (const auto& line : difference.only_theirs) out << "   ▶ " << terminal_line(line) << '\n';
    }
    out << '\n';
  }
  out << fmt::format("◀ = {}   ▶ = {}\n\n", labels.mine, labels.theirs);
  out << "Para resolverlo, quedándote con una versión entera de cada archivo:\n";
  out << fmt::format("  quenvar resolver --mio            Todo con {}\n", labels.mine);
  out << fmt::format("  quenvar resolver --servidor       Todo con {}\n", labels.theirs);
  out << "  quenvar resolver <archivo>=mio <archivo>=servidor   Archivo a archivo\n";
  // The command succeeds even when the preview has no files. In that case it prints a count of 0
  // followed by the help text.
  return {};
}

CommandResult command_resolver(const ConsoleContext& context, const CommandLine& command_line) {
  const auto found = project_and_preview(context, command_line);
  if (!found) return std::unexpected(found.error());
  const auto& [project, preview] = *found;

  git::ConflictChoices choices;
  // Only one whole-file flag takes effect. The mine flags are checked first, so if both kinds are
  // given, mine wins.
  std::optional<std::string_view> whole;
  if (command_line.has_flag("mio") || command_line.has_flag("mío")) {
    whole = kMine;
  } else if (command_line.has_flag("servidor") || command_line.has_flag("principal")) {
    whole = kTheirs;
  }
  if (whole) {
    // The flag fills every file before the positional arguments are read. Because of this order, a
    // per-file argument overwrites the flag's choice.
    for (const auto& file : preview.files) choices[file.path] = std::string(*whole);
  }

  for (const auto& argument : command_line.positionals) {
    // The split is at the last '='. So "a=b.txt=mio" gives the path "a=b.txt" and the word "mio".
    const auto equals = argument.rfind('=');
    if (equals == std::string::npos) {
      return std::unexpected(
          fmt::format("No entiendo «{}». Usa <archivo>=mio o <archivo>=servidor.", terminal_line(argument)));
    }
    const std::string path = argument.substr(0, equals);
    const std::string word = argument.substr(equals + 1);
    const auto side = side_of(word);
    // The side word is checked before the path. A bad word is reported even if the path does not
    // clash either.
    if (!side) return std::unexpected(fmt::format("«{}» no vale: usa mio o servidor.", terminal_line(word)));
    // The path must equal a preview path exactly. No case folding or path normalisation is done.
    const bool clashes = std::ranges::any_of(preview.files, [&](const auto& file) { return file.path == path; });
    if (!clashes) {
      return std::unexpected(fmt::format("«{}» no es uno de los archivos que chocan.", terminal_line(path)));
    }
    // If the same path is given twice, the later argument replaces the earlier one.
    choices[path] = std::string(*side);
  }

  // Every file still without a side is gathered into one comma-separated list. This reports all
  // the gaps at once, and nothing is merged until the map covers every clashing file.
  std::string missing;
  for (const auto& file : preview.files) {
    if (choices.contains(file.path)) continue;
    if (!missing.empty()) missing += ", ";
    missing += terminal_line(file.path);
  }
  if (!missing.empty()) {
    return std::unexpected(fmt::format(
        "Falta elegir en: {}.\nUsa --mio, --servidor o <archivo>=mio|servidor (mira «quenvar conflictos»).", missing));
  }

  context.io.out << "Juntando y subiendo…\n";
  // The flush makes the progress line appear before the merge and upload start.
  context.io.out.flush();
  return report_git_outcome(context, git::resolve_with_choices(context.identity, fs::path(project.path), choices));
}

}  // namespace quenvar::cli
