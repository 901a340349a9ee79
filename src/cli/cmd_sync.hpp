#pragma once
// The daily commands on one project: its state with the next steps
// (`estado`), uploading (`subir`), downloading (`descargar`) and bringing the
// main version's news into a work branch (`traer-novedades`); and how every
// console command that changes a repository tells its outcome.

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "git/outcome.hpp"
#include "git/status.hpp"

namespace quenvar::cli {

inline constexpr std::string_view kAffectedFiles = "Archivos afectados:";
inline constexpr std::string_view kConflictHint =
    "Mira qué choca con «quenvar conflictos» y resuélvelo con «quenvar resolver».";

// A done outcome prints its message (and a line end) and succeeds; any other
// outcome is the command's error: its message, then, when files clash,
// "\nArchivos afectados:", one "\n  - {path}" per file and the hint to
// `conflictos` and `resolver`. Paths come from other people's work, so they
// are printed on one line each with terminal controls removed.
CommandResult report_git_outcome(const ConsoleContext& context, const git::Outcome& outcome);

// The same for an operation's answer; a failure's text is the error as it is.
CommandResult report_git_outcome(const ConsoleContext& context, const git::OutcomeResult& result);

// One thing the user can do next: the command as typed after "quenvar", and
// what it does.
struct NextStep {
  std::string command;
  std::string sentence;

  bool operator==(const NextStep&) const = default;
};

// What fits the project's state, in the order `estado` shows it: upload when
// there are changes (or clashes), download when the server has news, try
// again without a connection; when up to date, publish or launch on the main
// version, or ask for a review, bring the main version's news and merge on a
// work branch; and, with a connection, the work-branch list.
std::vector<NextStep> next_steps(const git::ProjectStatus& status);

// `estado` (alias `comprobar`): the project's state fetched from the server,
// where the folder stands and the next steps. Without a project to choose and
// no --proyecto/-p, the project list instead.
CommandResult command_estado(const ConsoleContext& context, const CommandLine& command_line);

// The local time as the default upload message shows it: "05/03/2026 a las 09:41".
std::string upload_date_text(const std::tm& local_time);

// `subir` (aliases `carga`, `cargar`): every change saved with the message of
// --mensaje/-m or the first argument ("Cambios del {fecha}" when blank) and
// uploaded, the server's news merged first.
CommandResult command_subir(const ConsoleContext& context, const CommandLine& command_line);

// `descargar` (aliases `descarga`, `bajar`): the server's news of the current
// branch brought into the folder, unsaved changes kept.
CommandResult command_descargar(const ConsoleContext& context, const CommandLine& command_line);

// `traer-novedades` (alias `novedades`): the main version's news merged into
// the current work branch.
CommandResult command_traer_novedades(const ConsoleContext& context, const CommandLine& command_line);

}  // namespace quenvar::cli
