#pragma once
// `quenvar acciones`, `quenvar lanzar` and `quenvar ejecuciones`: the
// project's workflows that can be started by hand, starting one on the
// published version the main version stands at (optionally following the run
// to its end), and the latest runs with their state.

#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.hpp"
#include "git/status.hpp"
#include "git/workflows.hpp"
#include "gitea/runs.hpp"
#include "store/config.hpp"

namespace quenvar::cli {

// The version to launch on: the main version, up to date with the server,
// with a published version and no commit since it; otherwise why not.
std::expected<std::string, std::string> check_launch_preconditions(const git::ProjectStatus& status);

// An input that receives the version being launched ("string" inputs named
// version, versión or tag in any case): filled in, never asked or listed.
bool is_version_input(const git::ActionInput& input);

// "--name=…", then " [a|b]" with the options, " (por defecto: d)" with a
// default and " *" when required, for every input but the version inputs.
// Names, options and defaults come from committed files: made safe to print.
std::vector<std::string> list_user_inputs(std::span<const git::ActionInput> inputs);

// Spanish state of a run: Cancelada, Correcto, Falló, Omitida, En curso or En cola.
std::string_view run_status_label(const gitea::RunInfo& run);

// Whether a run has ended and whether it succeeded: shared with the windowed
// program's run watcher.
using gitea::run_has_ended;
using gitea::run_succeeded;

// How `lanzar --seguir` follows a run: a listing every `interval`, at most
// `max_polls` of them (an hour in all).
struct FollowSettings {
  std::chrono::milliseconds interval{5000};
  std::size_t max_polls = 720;
};

// The environment variable that shortens the interval, in milliseconds, for
// the program's own tests (which would otherwise wait 5 s per listing). Read
// only when it holds a whole number from 0 to 5000; otherwise the interval
// stays 5 s. The number of listings never changes.
inline constexpr std::string_view kFollowIntervalVariable = "QUENVAR_TEST_FOLLOW_INTERVAL_MS";
FollowSettings follow_settings_from_environment();

// `quenvar acciones`.
CommandResult print_actions(const ConsoleContext& context, const CommandLine& command_line);

// What `lanzar` did: started the action, or nothing because the user said no
// to the question about a delicate action. Only a launch is worth telling the
// central console about.
enum class LaunchResult { launched, declined };

// `quenvar lanzar "<acción>"`: the action by name or file name, its inputs from
// the command line (--name=value, a boolean input also as --name), the
// question before a delicate action unless --si, then launch_action.
std::expected<LaunchResult, std::string> launch_command(const ConsoleContext& context,
                                                        const CommandLine& command_line,
                                                        const FollowSettings& follow);

// Starts `action` on `version` with `inputs` and, with --seguir, follows the
// new run until it ends: the first run newer than those listed before the
// start, of the action's workflow file and (when the server says) on that
// version, so that a run someone else started on another version is not
// taken for it.
CommandResult launch_action(const ConsoleContext& context, const store::Project& project,
                            const git::ActionInfo& action, const std::string& version,
                            const std::map<std::string, std::string>& inputs, const CommandLine& command_line,
                            const FollowSettings& follow);

// `quenvar ejecuciones`.
CommandResult print_recent_runs(const ConsoleContext& context, const CommandLine& command_line);

// The dispatcher's handlers of the words `acciones`, `lanzar` and
// `ejecuciones`; a declined `lanzar` records no activity, and `lanzar` follows
// runs with follow_settings_from_environment().
CommandResult command_acciones(const ConsoleContext& context, const CommandLine& command_line);
CommandResult command_lanzar(const ConsoleContext& context, const CommandLine& command_line);
CommandResult command_ejecuciones(const ConsoleContext& context, const CommandLine& command_line);

// The start time as the run list shows it: "T" as a space, cut to 16 bytes
// when the cut falls between characters ("2025-03-04T09:15:27Z" gives
// "2025-03-04 09:15").
std::string run_start_text(std::string_view started);

}  // namespace quenvar::cli
