/*
 * Turns a project's git status into the Spanish state label and location text the console shows,
 * and prints every registered project. print_project_list calls git::project_status for each
 * project in turn, writes three lines and a blank one per project, and flushes after each so the
 * lines appear as each server check ends.
 */
#include "cli/project_list.hpp"

#include <fmt/format.h>

#include "cli/text.hpp"

namespace quenvar::cli {

namespace {

constexpr std::size_t kNameWidth = 24;
constexpr std::size_t kProjectStateWidth = 26;

}  // namespace

std::string_view state_label(git::Light light) {
  switch (light) {
    case git::Light::Verde:
      return "Al día";
    case git::Light::Amarillo:
      return "Cambios sin subir";
    case git::Light::Azul:
      return "Novedades en el servidor";
    case git::Light::Rojo:
      return "Requiere atención";
    case git::Light::Gris:
      return "Sin conexión";
  }
  // The switch has no default, so this line is reached only by a value outside the five
  // enumerators, which is then shown as offline.
  return "Sin conexión";
}

std::string describe_location(const git::ProjectStatus& status) {
  if (!status.on_default) return fmt::format("versión de trabajo «{}»", status.branch);
  std::string text = "principal";
  if (!status.version.empty()) {
    text += fmt::format(", versión publicada {}", status.version);
    if (status.since_version > 0) text += fmt::format(" + {} cambio(s) sin publicar", status.since_version);
  }
  return text;
}

CommandResult print_project_list(const ConsoleContext& context) {
  std::ostream& out = context.io.out;
  const auto& projects = context.config.projects;
  if (projects.empty()) {
    out << "No tienes proyectos. Añádelos desde la ventana de Quenvar (quenvar abrir).\n";
    return {};
  }
  out << "Comprobando con el servidor…\n\n";
  out.flush();  // the fetches take a moment: show that something is happening
  // 2 + 24 + 1 = 27 spaces, so the summary and folder lines start under the state-label column.
  const std::string indent(2 + kNameWidth + 1, ' ');
  for (const auto& project : projects) {
    const git::ProjectStatus status = git::project_status(context.identity, project.path, true);
    out << "  " << pad_right(terminal_line(project.name), kNameWidth) << ' '
        << pad_right(state_label(status.light), kProjectStateWidth) << ' ' << terminal_line(describe_location(status))
        << '\n';
    out << indent << terminal_line(status.summary) << '\n';
    out << indent << terminal_line(project.path) << "\n\n";
    out.flush();
  }
  return {};
}

}  // namespace quenvar::cli
