#pragma once
// `quenvar proyectos`: every registered project with a fresh state from the
// server, and the texts about a project's state shared with `estado`.

#include <string>
#include <string_view>

#include "cli/console.hpp"
#include "git/status.hpp"

namespace quenvar::cli {

// The user's situation for a light: "Al día", "Cambios sin subir",
// "Novedades en el servidor", "Requiere atención" or "Sin conexión".
std::string_view state_label(git::Light light);

// Where the folder stands: "versión de trabajo «rama»" off the main version;
// else "principal", with ", versión publicada X" and " + N cambio(s) sin
// publicar" when there is a version and commits since it.
std::string describe_location(const git::ProjectStatus& status);

// The project list: each project's status fetched from the server in turn,
// three lines per project (name, label and location; summary; folder) and an
// empty line, columns counted in characters. Never fails.
CommandResult print_project_list(const ConsoleContext& context);

}  // namespace quenvar::cli
