/*
 * Implements the work-version words: crear derives a branch name from free text, cambiar and
 * eliminar pass a typed name on to git after their own checks, and versiones-trabajo lists the
 * branches. Each handler resolves the project before looking at its positional argument. crear,
 * cambiar and eliminar hand the git operation's outcome to report_git_outcome for printing. Before
 * deleting, eliminar checks that the branch exists locally, asks the server whether a review
 * request from it to the main version is still open, and warns of commits that would be lost.
 */
#include "cli/cmd_branches.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "cli/cmd_sync.hpp"
#include "cli/confirm.hpp"
#include "cli/project_selection.hpp"
#include "cli/text.hpp"
#include "git/branches.hpp"
#include "git/status.hpp"
#include "gitea/pulls.hpp"

namespace quenvar::cli {

namespace fs = std::filesystem;

namespace {

// Compared exactly, so "Principal" with a capital is taken as the name of a branch.
constexpr std::string_view kMainWord = "principal";

// The ASCII letter of a folded accented letter (U+00E0 to U+00FC), or 0.
char folded_letter(char32_t c) {
  // Only lower-case forms are listed because branch_name_from_text lower-cases the text before
  // folding.
  switch (c) {
    case U'à': case U'á': case U'ä': return 'a';
    case U'è': case U'é': case U'ë': return 'e';
    case U'ì': case U'í': case U'ï': return 'i';
    case U'ñ': return 'n';
    case U'ò': case U'ó': case U'ö': return 'o';
    case U'ù': case U'ú': case U'ü': return 'u';
    default: return 0;
  }
}

// Only ASCII counts; other letters, such as ç, become a separator.
bool is_ascii_letter_or_digit(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

// Example: "  ¡Hola, Año 2!" gives "-hola-ano-2-" in the loop, since each run of spaces and
// punctuation adds a single "-" and "ñ" folds to "n". Trimming then gives "hola-ano-2"; "¿?"
// leaves only "-" and gives an empty name.
std::string branch_name_from_text(std::string_view text) {
  const std::string lower = lower_text(text);
  std::string name;
  for (std::size_t pos = 0; pos < lower.size();) {
    // decode_char yields the code point and its byte length, and pos advances by that length to
    // the next character.
    const auto [c, size] = decode_char(lower, pos);
    pos += size;
    if (is_ascii_letter_or_digit(c)) {
      name.push_back(static_cast<char>(c));
    } else if (const char folded = folded_letter(c); folded != 0) {
      name.push_back(folded);
    } else if (!name.ends_with('-')) {
      name.push_back('-');
    }
  }
  // Strips the dashes at both ends; a name made only of dashes has no first non-dash and is
  // returned empty.
  const auto first = name.find_first_not_of('-');
  if (first == std::string::npos) return {};
  const auto last = name.find_last_not_of('-');
  return name.substr(first, last - first + 1);
}

CommandResult command_crear(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  if (command_line.positionals.empty()) return std::unexpected("Indica el nombre: quenvar crear <nombre>");
  // Only the first argument: «crear Informe de marzo» without quotes is «informe».
  const std::string name = branch_name_from_text(command_line.positionals.front());
  return report_git_outcome(context, git::create_work_branch(context.identity, fs::path(project->path), name));
}

CommandResult command_cambiar(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  if (command_line.positionals.empty()) {
    return std::unexpected("Indica a cuál: quenvar cambiar <nombre> (o «principal»)");
  }
  const fs::path folder(project->path);
  const std::string& typed = command_line.positionals.front();
  // The name goes to git as typed (as `versiones-trabajo` shows it): one that
  // git would read as an option is no branch of the project, and is said so
  // before git runs.
  if (git::looks_like_option(typed)) {
    return std::unexpected(fmt::format(
        "«{}» no es ninguna versión de trabajo: sus nombres nunca empiezan por «-». Mira cuáles hay con «quenvar "
        "versiones-trabajo».",
        terminal_line(typed)));
  }
  // Only the exact word "principal" is replaced by the default branch's name; any other text is
  // passed on unchanged.
  const std::string target = typed == kMainWord ? git::default_branch(context.identity, folder) : typed;
  return report_git_outcome(context, git::switch_work_branch(context.identity, folder, target));
}

CommandResult command_eliminar(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  if (command_line.positionals.empty()) return std::unexpected("Indica cuál: quenvar eliminar <nombre>");
  const fs::path folder(project->path);
  const std::string& name = command_line.positionals.front();

  // Only a branch the project knows, by its exact name; nothing that git
  // could read as an option ever gets this far, since no branch begins with "-".
  const auto branches = git::collect_branches(context.identity, folder);
  // Exact, case-sensitive match on the branch name, so "Informe" does not find "informe".
  const auto branch = std::ranges::find(branches, name, &git::BranchInfo::name);
  if (branch == branches.end()) {
    return std::unexpected(fmt::format("No existe la versión de trabajo «{}».", terminal_line(name)));
  }
  // Only the main version's name is needed here: no whole status.
  const std::string main_branch = git::default_branch(context.identity, folder);

  std::ostream& out = context.io.out;
  const std::string shown = terminal_line(name);
  // The lookup is for requests from this branch into the main version. The outer result fails when
  // the server could not be asked, and the inner one is empty when no request was found. Deletion
  // is refused only for a request that is open and not merged.
  const auto pull = gitea::gitea_list_pulls(context.gitea, project->owner, project->repo, name, main_branch);
  if (pull && *pull && (*pull)->state == "open" && !(*pull)->merged) {
    return std::unexpected(fmt::format("«{}» tiene una solicitud de revisión abierta («{}»). Intégrala antes de borrarla.",
                                       shown, terminal_line((*pull)->title)));
  }
  if (!pull) {
    // Deleting the branch would also close a review in progress: the user
    // is told that this could not be ruled out before being asked.
    out << fmt::format("Atención: no se ha podido comprobar en el servidor si «{}» tiene una solicitud de revisión "
                       "abierta.\n",
                       shown);
  }
  // unmerged comes from collect_branches; a count of 0 gives no warning.
  if (branch->unmerged > 0) {
    out << fmt::format("Atención: «{}» tiene {} cambio(s) que no están en la principal y se perderán.\n", shown,
                       branch->unmerged);
  }
  // Declining ends with success and the message; nothing is deleted here or on the server.
  if (!confirm_unless_si(context.io, command_line,
                         fmt::format("Se borrará «{}» de tu equipo y del servidor. ¿Seguro?", shown))) {
    out << "No se ha borrado nada.\n";
    return {};
  }
  return report_git_outcome(context, git::delete_work_branch(context.identity, folder, name));
}

CommandResult command_versiones_trabajo(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  const fs::path folder(project->path);
  // Only the default and current branch names are read from this status, to mark lines; a single
  // branch can be marked both as main and as current.
  const git::ProjectStatus status = git::project_status(context.identity, folder, false);
  const auto branches = git::collect_branches(context.identity, folder);

  std::ostream& out = context.io.out;
  out << "Versiones de trabajo de " << terminal_line(project->name) << ":\n\n";
  for (const auto& branch : branches) {
    const std::string name = terminal_line(branch.name);
    out << "  " << (branch.name == status.default_branch ? fmt::format("principal ({})", name) : name);
    if (branch.unmerged > 0) out << fmt::format("  · {} cambio(s) sin integrar", branch.unmerged);
    if (branch.name == status.branch) out << " ← estás aquí";
    out << '\n';
  }
  out << "\n  quenvar crear <nombre>     Crear una nueva desde la principal\n"
         "  quenvar cambiar <nombre>   Cambiar a otra («principal» para volver)\n"
         "  quenvar eliminar <nombre>  Borrarla de tu equipo y del servidor\n";
  return {};
}

}  // namespace quenvar::cli
