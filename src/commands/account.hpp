#pragma once
// Signing in and out, the account the page shows, settings, and the small
// commands that answer at once: the program's own information, the project
// list, removing a project, opening its folder, quitting, the console command.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/app.hpp"
#include "commands/result.hpp"
#include "platform/console_link.hpp"

namespace quenvar::commands {

// Built-in Gitea server; QUENVAR_SERVER_URL replaces it (tests, staging).
inline constexpr std::string_view kDefaultServerUrl = "https://git.brisolde.es:53000";
inline constexpr std::string_view kServerUrlVariable = "QUENVAR_SERVER_URL";
std::string configured_server_url();

// Sign-in texts.
inline constexpr std::string_view kNoServerAddress = "Indica la dirección del servidor.";
inline constexpr std::string_view kBadServerAddress = "La dirección del servidor no es válida.";
inline constexpr std::string_view kTwoStep =
    "Tu cuenta tiene verificación en dos pasos y esta versión de Quenvar aún no la admite.";
inline constexpr std::string_view kWrongPassword = "Usuario o contraseña incorrectos.";
inline constexpr std::string_view kNoTokenReturned = "El servidor no devolvió el acceso.";

// The base address from a typed server address: trimmed, trailing "/" removed,
// "https://" put in front when it has no scheme, checked as an absolute URL.
std::expected<std::string, std::string> normalise_server_address(std::string_view address);
// "quenvar-{computer name in lower case}-{unix seconds}".
std::string token_name(std::int64_t unix_seconds);

CommandResult login(const App& app, std::string username, std::string password);
CommandResult logout(const App& app);
CommandResult get_session(const App& app);

// The program's version, source revision, build time and system.
struct BuildInfo {
  std::string version;
  std::string commit;
  std::string built;  // ten decimal digits, seconds since 1970
};
BuildInfo build_info();
// "built" is the digits read one at a time; any other character makes it 0.
nlohmann::ordered_json app_info_json(const BuildInfo& info);
CommandResult app_info(const App& app);

// Settings.
inline constexpr std::string_view kBadInterval = "Intervalo no válido.";
inline constexpr std::uint32_t kDefaultRefreshMinutes = 2;
struct Settings {
  std::uint32_t refreshMinutes = kDefaultRefreshMinutes;
};
Settings current_settings(const App& app);
nlohmann::ordered_json write_settings_json(const Settings& settings);
CommandResult get_settings(const App& app);
CommandResult set_settings(const App& app, std::uint32_t refresh_minutes);

CommandResult pending_count(const App& app);
CommandResult list_projects(const App& app);
CommandResult remove_project(const App& app, std::string id);
inline constexpr std::string_view kCannotOpenFolder = "No se pudo abrir la carpeta: {}";
CommandResult open_folder(const App& app, std::string id);
CommandResult quit_app(const App& app);
CommandResult install_cli(const App& app);

// The console command: a symbolic link ~/.local/bin/quenvar to the console
// program that lies beside the running windowed program.
inline constexpr std::string_view kConsoleProgramName = platform::kConsoleProgramFile;
inline constexpr std::string_view kConsoleInstalled =
    "La orden «quenvar» ya está disponible. Abre un Terminal nuevo para usarla.";
inline constexpr std::string_view kConsoleInstalledOffPath =
    "La orden «quenvar» está en {}; si el Terminal no la encuentra, añade esa carpeta a tu PATH.";
// The folder is not on the path of this session, but the user's login profile
// adds it when it exists (Debian's default ~/.profile does): it will be there
// from the next login on, not before.
inline constexpr std::string_view kConsoleOnPathAtNextLogin =
    "La orden «quenvar» está en {}, que estará en tu PATH cuando vuelvas a iniciar sesión; hasta entonces, "
    "escríbela con su ruta completa.";
inline constexpr std::string_view kConsoleMissing = "No se encuentra el programa «quenvar» junto a Quenvar.";
inline constexpr std::string_view kForeignConsoleFile = "Ya hay otro archivo en {}; Quenvar no lo sustituye.";
inline constexpr std::string_view kConsoleNotInstalled = "No se pudo instalar la orden «quenvar»: {}";
inline constexpr std::string_view kNoHomeFolder =
    "No se encuentra la carpeta personal del usuario: define la variable HOME.";
// Links `home`/.local/bin/quenvar to `console_program`, atomically. A link of
// an earlier installation is replaced; any other file there is left alone and
// reported. The answer is the sentence the page shows: whether a new Terminal
// finds the command now, from the next login on, or only once the user adds
// the folder to PATH.
std::expected<std::string, std::string> install_console_link(const fs::path& console_program, const fs::path& home);

// Full refresh: every status with a fetch (notifying blue and red), then the
// review state of every project and the review requests awaiting the user,
// then the list to the page. Returns when done.
void full_refresh(const App& app, bool notify);
// The status step of the full refresh, on the blocking pool.
void refresh_all_statuses(const App& app);
CommandResult refresh_now(const App& app);

}  // namespace quenvar::commands
