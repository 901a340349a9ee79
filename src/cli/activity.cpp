#include "cli/activity.hpp"

#include <array>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "central/delivery.hpp"
#include "cli/project_selection.hpp"
#include "git/status.hpp"
#include "store/database.hpp"

namespace quenvar::cli {

namespace {

struct RecordingWord {
  std::string_view word;
  std::string_view tipo;
};

constexpr std::array kRecordingWords = {
    RecordingWord{"subir", "subir"},
    RecordingWord{"carga", "subir"},
    RecordingWord{"cargar", "subir"},
    RecordingWord{"descargar", "descargar"},
    RecordingWord{"descarga", "descargar"},
    RecordingWord{"bajar", "descargar"},
    RecordingWord{"lanzar", "accion_lanzada"},
    RecordingWord{"aprobar", "revision_aprobada"},
    RecordingWord{"pedir-cambios", "cambios_pedidos"},
    RecordingWord{"resolver", "conflicto_resuelto"},
    RecordingWord{"publicar", "version_publicada"},
    RecordingWord{"solicitar-revision", "revision_solicitada"},
    RecordingWord{"revision", "revision_solicitada"},
    RecordingWord{"integrar", "revision_integrada"},
};

constexpr std::chrono::milliseconds kDeliveryTimeout{5'000};

// One attempt to hand the queue to the central console; whatever it cannot
// deliver stays queued for a later run of either program.
void deliver_pending_events(const std::filesystem::path& database) {
  platform::SharedHttpClient http;
  try {
    http = platform::make_http_client(activity_delivery_options());
  } catch (const std::exception&) {
    return;  // no client, no delivery; the events wait in the queue
  }
  (void)central::post_pending_events(database, *http);
}

}  // namespace

std::optional<std::string_view> activity_type(std::string_view word) {
  for (const auto& entry : kRecordingWords) {
    if (entry.word == word) return entry.tipo;
  }
  return std::nullopt;
}

std::string first_line(std::string_view text) {
  const auto end = text.find('\n');
  if (end == std::string_view::npos) return std::string(text);
  std::string_view line = text.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

central::ActivityEvent command_activity_event(std::string_view tipo, const ConsoleContext& context,
                                              const CommandLine& command_line, const CommandResult& result) {
  central::ActivityEvent event = central::new_activity_event(tipo);
  event = central::event_with_detail(std::move(event), nlohmann::json{{"consola", true}});

  if (const auto project = resolve_project(context.config.projects, command_line)) {
    event = central::event_with_project(std::move(event), project->id);
    const git::ProjectStatus status = git::project_status(context.identity, project->path, false);
    event = central::event_with_work_version(
        std::move(event), central::work_version_text(true, status.on_default, status.branch));
  }

  // -m before --mensaje here (the upload reads them the other way round), as
  // the central console has always received it.
  if (const auto message = option_value(command_line, {"m", "mensaje"})) {
    event = central::event_with_message(std::move(event), *message);
  }
  if (!result) event = central::event_with_error(std::move(event), first_line(result.error()));
  event.usuario = context.login;
  return event;
}

platform::HttpOptions activity_delivery_options() {
  platform::HttpOptions options;
  options.user_agent.clear();
  options.timeout = kDeliveryTimeout;
  return options;
}

void skip_command_activity(const ConsoleContext& context) { context.activity_skipped = true; }

void record_command_activity(std::string_view word, const ConsoleContext& context, const CommandLine& command_line,
                             const CommandResult& result) {
  const auto tipo = activity_type(word);
  if (!tipo || context.activity_skipped) return;

  central::ActivityEvent event = command_activity_event(*tipo, context, command_line, result);
  const auto database = store::database_path();
  if (!database) {
    // Without a database there is no queue to store in or to deliver from.
    context.io.err << fmt::format(fmt::runtime(central::kNotRecorded), database.error()) << '\n';
    return;
  }
  // A failure to store is reported by the store itself; the delivery still
  // runs, since older events may be waiting.
  (void)central::store_activity_event(*database, context.login, std::move(event));
  deliver_pending_events(*database);
}

}  // namespace quenvar::cli
