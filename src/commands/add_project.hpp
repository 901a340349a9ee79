#pragma once
// Adding a project: the server's repositories the page offers, the folder
// dialog, and the download of a repository (or the link of a folder that
// already holds its files) with the git data kept in the project's history
// folder.
//
// Everything the page sends for it is checked before it reaches git or the
// disk: the repository is cloned from an address built from the signed-in
// server's address and the repository's owner and name (from its full name,
// the project's id), never from the address the page sends (so the token in git's environment can never be sent
// elsewhere, no option, local path or other transport reaches `git clone`,
// and a server whose own idea of its address differs from the one the user
// signs in with, as behind a proxy, still works); the project folder's name
// must be one path component and the parent folder absolute.
// A folder that is already a repository is taken over only when it is a
// working copy of that same repository, and a history folder only when it is
// sound (see history_is_sound); one that is not is moved aside, never
// deleted, as it may hold commits never uploaded. What a failed download
// created is removed, so that a retry never registers a half-made copy whose
// empty index would make the next upload delete every file on the server.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "git/runner.hpp"
#include "gitea/session.hpp"
#include "store/config.hpp"

namespace quenvar::commands {

inline constexpr std::string_view kProjectAddedEvent = "proyecto_anadido";
inline constexpr std::string_view kAlreadyInList = "Ese proyecto ya está en tu lista.";
inline constexpr std::string_view kAddressNotOnServer = "La dirección del proyecto no pertenece a tu servidor.";
inline constexpr std::string_view kInvalidProjectName = "El nombre del proyecto no es válido.";
inline constexpr std::string_view kInvalidTarget = "La carpeta de destino no es válida.";
inline constexpr std::string_view kFolderOfOtherProject =
    "La carpeta de destino ya guarda otro proyecto. Elige otra carpeta.";
inline constexpr std::string_view kCannotCreateFolder = "No se pudo crear la carpeta: {}";
inline constexpr std::string_view kCannotPrepareHistory = "No se pudo preparar el historial: {}";
// The temporary folder of a link, inside the parent folder; the placeholder
// is the process id.
inline constexpr std::string_view kLinkFolderName = ".quenvar-enlazar-{}";
// A history folder that could not be trusted is kept beside the new one
// under its own name, this and the date ("notas-1a2b3c4d.copia-antigua-2026-12-14").
inline constexpr std::string_view kOldHistoryCopy = ".copia-antigua-";
// What the reply tells the user then, as the member kProjectNotice of the new
// project in the list; the placeholder is where it went.
inline constexpr std::string_view kProjectNotice = "notice";
inline constexpr std::string_view kOldHistoryKept =
    "El historial que había de este proyecto estaba incompleto y se ha guardado aparte, por si tenía cambios "
    "sin subir: {}";

// The page's list of repositories from the body of GET /repos/search: one
// {"fullName","name","owner","cloneUrl","description"} per element of `data`,
// in order; an empty list when `data` is missing or not an array.
nlohmann::ordered_json remote_repos_json(const nlohmann::json& body);

// True when `clone_url` is an http or https address with the scheme, host and
// port of `server_url` (letter case and a default port aside) and a path
// below the server's own path, and has no user part, query, fragment, "." or
// ".." segment (also written with "%2e"), blank, backslash or control
// character.
bool clone_url_on_server(std::string_view clone_url, std::string_view server_url);

// "{server}/{owner}/{repo}.git" for the signed-in `server_url` (kept as it is
// written, a sub-path included), with owner and name percent-encoded as path
// segments; nullopt when the server address is no plain http(s) address or
// a name is empty, "." or "..".
std::optional<std::string> project_clone_address(std::string_view server_url, std::string_view owner,
                                                 std::string_view repo);

// True when two remote addresses name the same repository: for http(s)
// addresses the same scheme, host, port and path, ignoring a user part,
// letter case, trailing "/" and a trailing ".git"; otherwise the same text.
bool same_repository_address(std::string_view a, std::string_view b);

// A project folder name: one path component, not empty, "." or "..", without
// "/" or NUL.
bool valid_folder_name(std::string_view name);

// A history folder is kept for `target` only when all of these hold:
// - `target` is a folder holding at least one entry other than ".git";
// - HEAD names a commit (`rev-parse --verify HEAD^{commit}`);
// - `history`/index is a git index, and it lists at least one entry unless
//   HEAD's tree is empty.
// A download stopped half-way fails the index test (git writes the index
// only at checkout); a folder the user emptied or deleted fails the first.
bool history_is_sound(const git::GitIdentity& identity, const fs::path& target, const fs::path& history);

// Where a history folder that is not sound is moved: beside it, its name
// followed by kOldHistoryCopy and `date`, then "-2", "-3"... while that name
// is taken.
fs::path old_history_copy_path(const fs::path& history, std::string_view date);

// The folder dialog (on the blocking pool): the chosen folder, or nullopt.
std::optional<std::string> show_folder_dialog(const App& app);

// The git work of adding a project into `target` (see the .cpp for the
// steps). Its value is a sentence for the user when something they should
// know of happened (an old history folder kept aside), otherwise nullopt.
std::expected<std::optional<std::string>, std::string> clone_or_link_project(const App& app,
                                                                             const std::string& clone_url,
                                                                             const fs::path& target,
                                                                             const git::GitIdentity& identity,
                                                                             bool reuse);

// The new project's status (no fetch, no notification), then the list to the page.
void refresh_added_project(const App& app, const gitea::Session& session, const store::Project& project);

}  // namespace quenvar::commands
