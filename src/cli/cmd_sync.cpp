/*
 * Provides the console commands that move a project's work between its folder and the server, plus
 * `estado`. `subir`, `descargar` and `traer-novedades` each resolve the project, run one git-layer
 * operation and pass its outcome to report_git_outcome. That function prints a success message, or
 * turns a failure into error text that includes any conflicting files. `estado` prints
 * git::project_status and the suggestions from next_steps. When no project can be resolved and
 * none was named, it lists every project instead.
 */
#include "cli/cmd_sync.hpp"

#include <chrono>
#include <filesystem>

#include <fmt/format.h>

#include "cli/project_list.hpp"
#include "cli/project_selection.hpp"
#include "cli/text.hpp"
#include "git/download.hpp"
#include "git/news.hpp"
#include "git/runner.hpp"
#include "git/save_upload.hpp"

namespace quenvar::cli {

namespace fs = std::filesystem;

namespace {

// This is the column width for the command words in `estado`, so the sentences line up. The
// longest step word, "solicitar-revision", fits within it.
constexpr std::size_t kStepCommandWidth = 22;

// The date of the default upload message, or "hoy" when the local time
// cannot be read.
std::string upload_date_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  // If the local time cannot be converted, the date is replaced by the word "hoy".
  if (::localtime_r(&now, &local) == nullptr) return "hoy";
  std::string text = upload_date_text(local);
  return text.empty() ? std::string("hoy") : text;
}

// The message of an upload: --mensaje, then -m, then the first argument;
// a blank one becomes "Cambios del {fecha}".
std::string upload_message(const CommandLine& command_line) {
  std::string message;
  // The first positional is used only when neither option is given. An option given with a blank
  // value does not fall back to the positional; it gets the dated message "Cambios del dd/mm/aaaa
  // a las hh:mm".
  if (auto typed = option_value(command_line, {"mensaje", "m"})) {
    message = std::move(*typed);
  } else if (!command_line.positionals.empty()) {
    message = command_line.positionals.front();
  }
  if (git::trim(message).empty()) message = fmt::format("Cambios del {}", upload_date_now());
  return message;
}

}  // namespace

CommandResult report_git_outcome(const ConsoleContext& context, const git::Outcome& outcome) {
  if (outcome.ok) {
    // The success message goes to the output stream. A failure is not printed here but returned,
    // so the caller decides how to show it.
    context.io.out << terminal_text(outcome.message) << '\n';
    return {};
  }
  std::string error = outcome.message;
  // The file list and the conflict hint are added only when the failure names conflicting files.
  // Each file appears on its own "  - " line.
  if (!outcome.conflicts.empty()) {
    error += '\n';
    error += kAffectedFiles;
    for (const auto& path : outcome.conflicts) {
      error += "\n  - ";
      error += terminal_line(path);
    }
    error += '\n';
    error += kConflictHint;
  }
  return std::unexpected(std::move(error));
}

CommandResult report_git_outcome(const ConsoleContext& context, const git::OutcomeResult& result) {
  // If the git operation could not run at all, its error text is passed through unchanged.
  if (!result) return std::unexpected(result.error());
  return report_git_outcome(context, *result);
}

// Builds the suggestions from the status light. For example, Verde on a work branch with
// base_ahead 2 and base_behind 0 gives `solicitar-revision`, `integrar` and `versiones-trabajo`.
std::vector<NextStep> next_steps(const git::ProjectStatus& status) {
  std::vector<NextStep> steps;
  switch (status.light) {
    case git::Light::Amarillo:
      steps.push_back({"subir", "Sube tus cambios al servidor."});
      break;
    case git::Light::Azul:
      steps.push_back({"descargar", "Descarga las novedades del servidor."});
      break;
    case git::Light::Rojo:
      steps.push_back({"subir", "Junta tus cambios con los del servidor y los sube."});
      break;
    case git::Light::Gris:
      // Gris returns early, so `estado` is its only suggestion and `versiones-trabajo` is not
      // appended.
      return {{"estado", "Volver a comprobar cuando haya conexión."}};
    case git::Light::Verde:
      if (status.on_default) {
        // On the main version, actions are offered only when a version exists and no commits
        // follow it. Otherwise the user is told to publish first.
        if (status.version.empty() || status.since_version > 0) {
          steps.push_back({"publicar", "Publica una nueva versión para poder lanzar acciones."});
        } else {
          steps.push_back({"acciones", fmt::format("Lista las acciones que puedes lanzar sobre la versión {}.",
                                                   terminal_line(status.version))});
          steps.push_back({"lanzar \"<acción>\"", "Lanza una acción."});
        }
      } else {
        if (status.base_ahead > 0) {
          steps.push_back({"solicitar-revision", "Pide que revisen tus cambios para integrarlos."});
        }
        if (status.base_behind > 0) steps.push_back({"traer-novedades", "Trae las novedades de la principal."});
        // `integrar` is always suggested on a Verde work branch, whether or not a request exists.
        steps.push_back({"integrar", "Integra tu solicitud de revisión si ya está aprobada."});
      }
      break;
  }
  steps.push_back({"versiones-trabajo", "Lista, crea o cambia de versión de trabajo."});
  return steps;
}

CommandResult command_estado(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) {
    // Asked from outside every project without naming one: all of them.
    if (!option_value(command_line, {"proyecto", "p"})) return print_project_list(context);
    return std::unexpected(project.error());
  }
  const git::ProjectStatus status = git::project_status(context.identity, fs::path(project->path), true);

  std::ostream& out = context.io.out;
  out << terminal_line(project->name) << "  (" << terminal_line(project->id) << ")\n";
  out << "  Carpeta:  " << terminal_line(project->path) << '\n';
  out << "  Estado:   " << state_label(status.light) << " — " << terminal_line(status.summary) << '\n';
  out << "  Dónde:    " << terminal_line(describe_location(status)) << '\n';
  // The main version's news count is shown only on a work branch. On the main version, base_behind
  // is not consulted.
  if (!status.on_default && status.base_behind > 0) {
    out << fmt::format("  La principal tiene {} novedad(es) que no tienes: quenvar traer-novedades\n",
                       status.base_behind);
  }
  out << "\nQué puedes hacer ahora:\n";
  for (const auto& step : next_steps(status)) {
    out << "  quenvar " << pad_right(step.command, kStepCommandWidth) << ' ' << step.sentence << '\n';
  }
  return {};
}

std::string upload_date_text(const std::tm& local_time) {
  char buffer[64];
  // strftime returns 0 when the text does not fit in 64 bytes. The result is then empty, and
  // upload_date_now uses "hoy" instead.
  const std::size_t length = std::strftime(buffer, sizeof buffer, "%d/%m/%Y a las %H:%M", &local_time);
  return std::string(buffer, length);
}

CommandResult command_subir(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  const std::string message = upload_message(command_line);
  context.io.out << "Subiendo al servidor «" << terminal_line(project->name) << "»…\n";
  context.io.out.flush();  // the upload takes a moment
  return report_git_outcome(context, git::commit_and_push(context.identity, fs::path(project->path), message));
}

CommandResult command_descargar(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  context.io.out << "Descargando del servidor «" << terminal_line(project->name) << "»…\n";
  context.io.out.flush();
  // The progress line is flushed before the merge so it appears while the download runs.
  return report_git_outcome(context, git::merge_from_server(context.identity, fs::path(project->path)));
}

CommandResult command_traer_novedades(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  // Unlike `subir` and `descargar`, this command prints no progress line before the merge.
  return report_git_outcome(context, git::merge_main_into_work_branch(context.identity, fs::path(project->path)));
}

}  // namespace quenvar::cli
