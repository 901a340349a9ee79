#pragma once
// The daily commands on one project: its state with the next steps
// (`estado`), uploading (`subir`), downloading (`descargar`) and bringing the
// main version's news into a work branch (`traer-novedades`); and how every
// console command that changes a repository tells its outcome.

#include <string_view>

#include "cli/command_line.hpp"
#include "cli/console.hpp"
#include "git/outcome.hpp"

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

}  // namespace quenvar::cli
