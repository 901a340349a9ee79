#pragma once
// Activity events: one record per user operation, for the organisation's
// central console. An event is made with a unique id, completed by the command
// that ran the operation, written as JSON into the pending-event queue of the
// local database, and then delivered (delivery.hpp). Recording never fails
// towards the user: a record that cannot be stored is reported on standard
// error and the operation goes on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "git/outcome.hpp"

namespace quenvar::central {

namespace fs = std::filesystem;

struct ActivityEvent {
  std::string id;              // "{ns since 1970}-{process id}-{counter}"
  std::uint64_t fecha = 0;     // seconds since 1970 at creation
  std::string tipo;            // "subir", "conflicto", ...
  bool ok = true;              // false once an error is set
  std::string proyecto;        // project id "owner/repo"
  std::string versionTrabajo;  // "Principal" or the work branch
  std::string usuario;         // signed-in login, set when queued
  std::string mensaje;         // what the user typed, trimmed
  std::string error;           // the operation's failure text
  nlohmann::json detalle;      // null, or an object whose keys are written in byte order
};

// What `versionTrabajo` says for the main version, whatever the branch is called.
inline constexpr std::string_view kMainVersionName = "Principal";
inline constexpr std::string_view kConflictType = "conflicto";
// Context texts of the operations that can end in conflicts.
inline constexpr std::string_view kWhileUploading = "al subir";
inline constexpr std::string_view kWhileDownloading = "al descargar";
inline constexpr std::string_view kWhileBringingNews = "al traer novedades";
inline constexpr std::string_view kWhileResolving = "al resolver";
inline constexpr std::string_view kWhileSwitching = "al cambiar de versión de trabajo";
inline constexpr std::string_view kWhileMerging = "al integrar";

inline constexpr std::string_view kNotRecorded = "No se pudo apuntar la actividad: {}";
// The queue keeps only the newest events.
inline constexpr std::int64_t kPendingEventLimit = 5000;

// A new event: fresh id, `fecha` now, `ok` true, empty texts, null `detalle`.
// Safe from any thread: the per-process counter is atomic.
ActivityEvent new_activity_event(std::string_view tipo);

// Builder steps, each taking the event by value and returning it.
ActivityEvent event_with_project(ActivityEvent event, std::string_view project_id);
ActivityEvent event_with_work_version(ActivityEvent event, std::string_view version);
// Sets `mensaje` without Unicode white space at either end.
ActivityEvent event_with_message(ActivityEvent event, std::string_view message);
ActivityEvent event_with_detail(ActivityEvent event, nlohmann::json detail);
// Sets `error` and makes the event unsuccessful.
ActivityEvent event_with_error(ActivityEvent event, std::string_view error);

// What `versionTrabajo` holds for a project's cached status: "Principal" on the
// main version, else the branch; empty when there is no status yet.
std::string work_version_text(bool has_status, bool on_default, std::string_view branch);

// The event's compact JSON, keys in their fixed order.
std::string activity_event_json(const ActivityEvent& event);

// Text without Unicode white space (White_Space property) at either end.
std::string trim_unicode_space(std::string_view text);

// The summary of an operation's outcome that decides its events.
struct OperationResult {
  bool ok = true;
  std::string message;
  std::size_t conflicting_files = 0;
};

// The events that complete an operation, in recording order: the event with
// the failure text; the event unchanged for a success; a "conflicto" event
// (same project and version, detalle {"al": context, "archivos": n}) followed
// by the event with the outcome's message as error, when the outcome has
// conflicting files; else the event with that message as error.
std::vector<ActivityEvent> operation_result_events(ActivityEvent event,
                                                   const std::expected<OperationResult, std::string>& result,
                                                   std::string_view context);

// The summary of a repository operation's answer.
std::expected<OperationResult, std::string> summary_of(const git::OutcomeResult& result);

// Stores one event in the queue with `usuario` set: INSERT OR IGNORE, then only
// the newest kPendingEventLimit rows kept. A failure writes "No se pudo apuntar
// la actividad: {}" on standard error and returns false; nothing is thrown.
bool store_activity_event(const fs::path& database, std::string_view usuario, ActivityEvent event);

// store_activity_event, then, in every case, `start_delivery` (the caller's way
// to start one delivery attempt without waiting for it; may be empty).
void queue_activity_event(const fs::path& database, std::string_view usuario, ActivityEvent event,
                          const std::function<void()>& start_delivery);

// Queues every event of operation_result_events, in order.
void record_operation_result(const fs::path& database, std::string_view usuario, ActivityEvent event,
                             const std::expected<OperationResult, std::string>& result, std::string_view context,
                             const std::function<void()>& start_delivery);
void record_operation_result(const fs::path& database, std::string_view usuario, ActivityEvent event,
                             const git::OutcomeResult& result, std::string_view context,
                             const std::function<void()>& start_delivery);

}  // namespace quenvar::central
