#pragma once
// Which registered project a console command works on: the one named with
// --proyecto/-p, else the one whose folder holds the current folder, else the
// only one there is.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "cli/command_line.hpp"
#include "store/config.hpp"

namespace quenvar::cli {

// A folder path as a key that compares equal for two ways of writing one
// folder ("/a/b/", "/a//b", "/a/./b") and never matches a sibling whose name
// merely begins the same way: the lexically normal form, with exactly one
// trailing "/". Linux folders differ by case, so nothing is lower-cased (two
// folders that differ only in case are two projects); a backslash is an
// ordinary character of a name. Invalid UTF-8 becomes U+FFFD.
std::string normalize_folder_key(const std::filesystem::path& folder);

// The project for this command line, in this order:
//  1. no projects: "No tienes proyectos. Añádelos desde la ventana de Quenvar.";
//  2. a value of --proyecto (then -p): the first project whose name, then id,
//     equals it in lower case, else "No tienes ningún proyecto llamado «…».
//     Mira la lista con: quenvar proyectos" (never falls back to 3 and 4);
//  3. the projects whose folder holds `current_folder` (keys compared as byte
//     prefixes; a stored folder reached through a symbolic link also matches
//     by its real path): the longest stored path wins, the later one among
//     equal lengths;
//  4. the only project, else "¿Sobre qué proyecto? …" with every name.
// An empty `current_folder` (it could not be read) skips step 3.
std::expected<store::Project, std::string> resolve_project(std::span<const store::Project> projects,
                                                            const CommandLine& command_line,
                                                            const std::filesystem::path& current_folder);

// The same with the process's current folder.
std::expected<store::Project, std::string> resolve_project(std::span<const store::Project> projects,
                                                            const CommandLine& command_line);

}  // namespace quenvar::cli
