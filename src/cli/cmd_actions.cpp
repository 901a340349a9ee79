/*
 * Implements the three action words: listing a project's hand-started workflows with the fields a
 * user fills in, starting one on the published version, and listing recent runs. Each handler
 * first resolves the project from the command line and reads the workflows from the project folder
 * with git::collect_workflows. launch_command finds the action, checks the project's status
 * through check_launch_preconditions, builds and validates the inputs and asks about delicate
 * actions before launch_action dispatches through the Gitea client. With --seguir, launch_action
 * then polls the run list until the matching run ends or the polls run out. command_lanzar calls
 * skip_command_activity for a declined launch, so no activity is recorded for it.
 */
#include "cli/cmd_actions.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "cli/activity.hpp"
#include "cli/confirm.hpp"
#include "cli/project_selection.hpp"
#include "cli/text.hpp"
#include "git/runner.hpp"

namespace quenvar::cli {

namespace {

// Column widths of the run list in print_recent_runs, passed to pad_right for the state label, the
// action name and the version.
constexpr std::size_t kRunStateWidth = 11;
constexpr std::size_t kActionWidth = 28;
constexpr std::size_t kVersionWidth = 10;
// 16 bytes is the "YYYY-MM-DD HH:MM" prefix of an ISO timestamp once its "T" is a space, so the
// seconds and the zone are dropped.
constexpr std::size_t kStartBytes = 16;
// Upper bound, in milliseconds, of an interval accepted from kFollowIntervalVariable.
constexpr long kLongestTestInterval = 5000;

// UTF-8 continuation bytes have the form 10xxxxxx; a byte at the cut position of that form means
// cutting there would split a character.
bool is_utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Checks run in a fixed order and the first failure is the only one reported: a project off the
// main version that is also behind the server gets only the message about the main version.
std::expected<std::string, std::string> check_launch_preconditions(const git::ProjectStatus& status) {
  if (!status.on_default) {
    return std::unexpected(std::string("Las acciones se lanzan desde la principal (quenvar cambiar principal)."));
  }
  if (status.light != git::Light::Verde) {
    return std::unexpected(std::string("Para lanzar acciones el proyecto tiene que estar al día con el servidor."));
  }
  if (status.version.empty()) {
    return std::unexpected(std::string("Aún no hay ninguna versión publicada: publica una (quenvar publicar)."));
  }
  // since_version counts commits after the published version: 3 since "v1.2" refuses the launch
  // until a new version is published.
  if (status.since_version > 0) {
    return std::unexpected(fmt::format("Hay {} cambio(s) desde la versión {}: publica una nueva versión (quenvar publicar).",
                                       status.since_version, status.version));
  }
  return status.version;
}

// The name is compared after lower_text, so "Version" or "TAG" match too; the kind must be exactly
// "string", so a choice input named version is listed and asked like any other.
bool is_version_input(const git::ActionInput& input) {
  if (input.kind != "string") return false;
  const std::string name = lower_text(input.name);
  return name == "version" || name == "versión" || name == "tag";
}

// Example: a required input "entorno" with options prod and pruebas and default prod gives
// "--entorno=… [prod|pruebas] (por defecto: prod) *".
std::vector<std::string> list_user_inputs(std::span<const git::ActionInput> inputs) {
  std::vector<std::string> fields;
  for (const auto& input : inputs) {
    if (is_version_input(input)) continue;
    std::string field = fmt::format("--{}=…", terminal_line(input.name));
    if (!input.options.empty()) {
      std::vector<std::string> options;
      for (const auto& option : input.options) options.push_back(terminal_line(option));
      field += fmt::format(" [{}]", join_texts(options, "|"));
    }
    if (!input.default_value.empty()) field += fmt::format(" (por defecto: {})", terminal_line(input.default_value));
    if (input.required) field += " *";
    fields.push_back(std::move(field));
  }
  return fields;
}

// A known conclusion wins over the status; the status is read for an ended state only when the
// conclusion is empty. Anything unrecognised, such as status "waiting" with no conclusion, falls
// through to "En cola".
std::string_view run_status_label(const gitea::RunInfo& run) {
  const std::string& conclusion = run.conclusion;
  if (conclusion == "cancelled") return "Cancelada";
  if (conclusion == "success") return "Correcto";
  if (conclusion == "failure") return "Falló";
  if (conclusion == "skipped") return "Omitida";
  if (run.status == "in_progress" || run.status == "running") return "En curso";
  if (conclusion.empty()) {
    if (run.status == "cancelled") return "Cancelada";
    if (run.status == "success") return "Correcto";
    if (run.status == "failure") return "Falló";
  }
  return "En cola";
}

// An unset or empty variable keeps the defaults. from_chars must consume the whole text: "100ms"
// is ignored, "-5" fails the lower bound and "6000" the upper one, and each leaves 5 s. max_polls
// is never touched.
FollowSettings follow_settings_from_environment() {
  FollowSettings settings;
  const char* value = std::getenv(std::string(kFollowIntervalVariable).c_str());
  if (value == nullptr || *value == '\0') return settings;
  const std::string_view text(value);
  long milliseconds = -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), milliseconds);
  if (ec == std::errc() && end == text.data() + text.size() && milliseconds >= 0 &&
      milliseconds <= kLongestTestInterval) {
    settings.interval = std::chrono::milliseconds(milliseconds);
  }
  return settings;
}

// Every "T" becomes a space, not only the date separator. When byte 16 is a continuation byte the
// text is kept whole rather than cut inside a character; text of 16 bytes or fewer is never cut.
std::string run_start_text(std::string_view started) {
  std::string text(started);
  std::replace(text.begin(), text.end(), 'T', ' ');
  if (text.size() > kStartBytes && !is_utf8_continuation(text[kStartBytes])) text.resize(kStartBytes);
  return text;
}

CommandResult print_actions(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  const std::vector<git::ActionInfo> actions = git::collect_workflows(context.identity, project->path);

  std::ostream& out = context.io.out;
  const std::string name = terminal_line(project->name);
  // With no workflows the status is not read at all.
  if (actions.empty()) {
    out << fmt::format("{} no tiene acciones.\n", name);
    return {};
  }

  // The preconditions only decide which heading is shown; the actions are listed whether or not
  // they can be launched now.
  const git::ProjectStatus status = git::project_status(context.identity, project->path, true);
  if (const auto version = check_launch_preconditions(status)) {
    out << fmt::format("Acciones de {} (se lanzan sobre la versión {}):\n\n", name, terminal_line(*version));
  } else {
    out << fmt::format("Acciones de {} — ahora no se pueden lanzar: {}\n\n", name, terminal_line(version.error()));
  }
  for (const auto& action : actions) {
    out << fmt::format("  «{}»{}\n", terminal_line(action.name), action.danger ? "  (delicada)" : "");
    if (!action.description.empty()) out << fmt::format("     {}\n", terminal_line(action.description));
    const std::vector<std::string> fields = list_user_inputs(action.inputs);
    if (!fields.empty()) out << fmt::format("     Campos: {}\n", join_texts(fields, "  "));
    out << '\n';
  }
  out << "Para lanzar una:  quenvar lanzar \"<acción>\" [--campo=valor …] [--seguir]\n";
  return {};
}

std::expected<LaunchResult, std::string> launch_command(const ConsoleContext& context,
                                                        const CommandLine& command_line,
                                                        const FollowSettings& follow) {
  // The project is resolved before the action name is checked, so a project error is reported
  // first.
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  if (command_line.positionals.empty()) {
    return std::unexpected(
        std::string("Indica qué acción: quenvar lanzar \"<acción>\" (mira «quenvar acciones»)."));
  }

  // An action matches by name in any case, by file name, or by file name with ".yml" added: typing
  // "Desplegar" matches a file "desplegar.yml". The first match in collect_workflows order wins.
  const std::string& typed = command_line.positionals.front();
  const std::string wanted = lower_text(typed);
  const std::vector<git::ActionInfo> actions = git::collect_workflows(context.identity, project->path);
  const auto action = std::find_if(actions.begin(), actions.end(), [&](const git::ActionInfo& candidate) {
    const std::string file = lower_text(candidate.file);
    return lower_text(candidate.name) == wanted || file == wanted || file == wanted + ".yml";
  });
  if (action == actions.end()) {
    return std::unexpected(fmt::format("No hay ninguna acción «{}». Mira «quenvar acciones».", typed));
  }

  // Preconditions come after the lookup, so an unknown action is reported even when the project
  // could not launch anything.
  const git::ProjectStatus status = git::project_status(context.identity, project->path, true);
  const auto version = check_launch_preconditions(status);
  if (!version) return std::unexpected(version.error());

  // Each value comes from, in order: the version for version inputs, --name=value with the name
  // lower-cased, the bare flag "true" for a boolean input, then the workflow's default. Keys stay
  // as the workflow writes the names, and the first invalid input ends the whole command.
  std::map<std::string, std::string> inputs;
  for (const auto& input : action->inputs) {
    std::string value;
    if (is_version_input(input)) {
      value = *version;
    } else {
      const std::string option = lower_text(input.name);
      if (auto given = option_value(command_line, {option})) {
        value = std::move(*given);
      } else if (input.kind == "boolean" && command_line.has_flag(option)) {
        value = "true";
      } else {
        value = input.default_value;
      }
    }
    // A required value of only spaces counts as missing.
    if (input.required && git::trim(value).empty()) {
      return std::unexpected(fmt::format("Falta el campo obligatorio --{}=… ({})", input.name, input.description));
    }
    // A choice is checked only when it has options and a value, and must match one of them
    // exactly, including case.
    if (input.kind == "choice" && !input.options.empty() && !value.empty() &&
        std::find(input.options.begin(), input.options.end(), value) == input.options.end()) {
      return std::unexpected(fmt::format("--{} solo admite: {}", input.name, join_texts(input.options, ", ")));
    }
    inputs[input.name] = std::move(value);
  }

  // --si skips the question. Declining returns declined rather than an error, so the command still
  // succeeds.
  if (action->danger && !command_line.has_flag("si")) {
    context.io.out << fmt::format("«{}» es una acción delicada sobre {}.\n", terminal_line(action->name),
                                  terminal_line(project->name));
    if (!confirm(context.io, "¿Seguro que quieres lanzarla?")) {
      context.io.out << "No se ha lanzado nada.\n";
      return LaunchResult::declined;
    }
  }

  auto launched = launch_action(context, *project, *action, *version, inputs, command_line, follow);
  if (!launched) return std::unexpected(std::move(launched.error()));
  return LaunchResult::launched;
}

CommandResult launch_action(const ConsoleContext& context, const store::Project& project,
                            const git::ActionInfo& action, const std::string& version,
                            const std::map<std::string, std::string>& inputs, const CommandLine& command_line,
                            const FollowSettings& follow) {
  // The newest run is taken before dispatch so later polls can tell the new run from older ones.
  // When the listing fails, id 0 is used together with a flag saying so, and a dispatch that
  // returns no value contributes 0.
  const auto newest_before = gitea::newest_run_id(context.gitea, project.owner, project.repo);
  auto dispatched =
      gitea::gitea_dispatch_workflow(context.gitea, project.owner, project.repo, action.file, version, inputs);
  if (!dispatched) return std::unexpected(std::move(dispatched.error()));
  const gitea::LaunchedRunMatch match{newest_before.value_or(0), action.file, version, newest_before.has_value(),
                                      dispatched->value_or(0)};

  std::ostream& out = context.io.out;
  const std::string name = terminal_line(action.name);
  out << fmt::format("«{}» lanzada sobre la versión {} de {}.\n", name, terminal_line(version),
                     terminal_line(project.name));
  // Without --seguir the command ends right after the launch message.
  if (!command_line.has_flag("seguir")) {
    out << "Sigue su estado con: quenvar ejecuciones   (o añade --seguir)\n";
    return {};
  }
  // Flushed so the launch message appears before the first wait.
  out.flush();

  std::string last_label;
  // The wait comes before each listing, so the first look is one interval after dispatch. A failed
  // listing or a run not yet found still uses up a poll; with the defaults, 720 × 5 s is an hour.
  for (std::size_t poll = 0; poll < follow.max_polls; ++poll) {
    std::this_thread::sleep_for(follow.interval);
    const auto runs = gitea::gitea_list_runs(context.gitea, project.owner, project.repo);
    if (!runs) continue;
    const gitea::RunInfo* run = gitea::find_launched_run(*runs, match);
    if (run == nullptr) continue;
    const std::string_view label = run_status_label(*run);
    // last_label starts empty, so the first state found is always printed, and afterwards only
    // changes are.
    if (label != last_label) {
      out << "  " << label << '\n';
      out.flush();
      last_label = label;
    }
    // An ended run ends the loop either way: success, or an error naming the action.
    if (!run_has_ended(*run)) continue;
    if (run_succeeded(*run)) return {};
    return std::unexpected(fmt::format("«{}» ha terminado con errores.", action.name));
  }
  return std::unexpected(
      std::string("La acción sigue en marcha después de una hora; consulta «quenvar ejecuciones»."));
}

CommandResult print_recent_runs(const ConsoleContext& context, const CommandLine& command_line) {
  const auto project = resolve_project(context.config.projects, command_line);
  if (!project) return std::unexpected(project.error());
  std::map<std::string, std::string> names;
  // Maps workflow file to action name; emplace keeps the first name when two entries share a file.
  for (const auto& action : git::collect_workflows(context.identity, project->path)) {
    names.emplace(action.file, action.name);
  }
  auto runs = gitea::gitea_list_runs(context.gitea, project->owner, project->repo);
  if (!runs) return std::unexpected(std::move(runs.error()));

  std::ostream& out = context.io.out;
  const std::string name = terminal_line(project->name);
  if (runs->empty()) {
    out << fmt::format("{} aún no tiene ejecuciones.\n", name);
    return {};
  }
  out << fmt::format("Últimas ejecuciones de {}:\n", name);
  constexpr std::size_t kRunsShown = 10;
  // At most ten runs, in the order gitea_list_runs returns them; a run whose workflow file is not
  // known locally shows the file name instead.
  for (std::size_t i = 0; i < std::min(runs->size(), kRunsShown); ++i) {
    const gitea::RunInfo& run = (*runs)[i];
    const auto known = names.find(run.workflow);
    const std::string action = terminal_line(known != names.end() ? known->second : run.workflow);
    out << "  " << pad_right(run_status_label(run), kRunStateWidth) << ' ' << pad_right(action, kActionWidth) << ' '
        << pad_right(terminal_line(run.version), kVersionWidth) << ' ' << terminal_line(run_start_text(run.started))
        << '\n';
  }
  return {};
}

CommandResult command_acciones(const ConsoleContext& context, const CommandLine& command_line) {
  return print_actions(context, command_line);
}

CommandResult command_lanzar(const ConsoleContext& context, const CommandLine& command_line) {
  // The follow settings are read from the environment on every call.
  auto result = launch_command(context, command_line, follow_settings_from_environment());
  if (!result) return std::unexpected(std::move(result.error()));
  // Only a declined launch suppresses the activity; a failed one returns its error and leaves
  // recording to record_command_activity.
  if (*result == LaunchResult::declined) skip_command_activity(context);
  return {};
}

CommandResult command_ejecuciones(const ConsoleContext& context, const CommandLine& command_line) {
  return print_recent_runs(context, command_line);
}

}  // namespace quenvar::cli
