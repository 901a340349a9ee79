/*
 * Builds activity events, turns them into JSON text and stores them in the pending-event queue of
 * the local database. An event starts in new_activity_event with a unique id and timestamp. The
 * event_with_ steps then fill it in, each taking it by value. operation_result_events turns it
 * into one or two records. record_operation_result and queue_activity_event store each record
 * through store_activity_event and then call the caller's start_delivery, whatever the store
 * returned. The only state shared between calls is the process-wide atomic counter that keeps ids
 * apart within one process.
 */
#include "central/activity.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>

#include "platform/json_text.hpp"
#include "store/database.hpp"
#include "store/pending_events.hpp"

namespace quenvar::central {

namespace {

// Shared by every thread of the process. Each fetch_add hands its caller a distinct value, so two
// events made in the same 100 ns step still get different ids.
std::atomic<std::uint64_t> event_counter{0};

// A clock reading before 1970 gives 0, so the time passed with each queued row is never negative.
std::int64_t now_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// The code point starting at `pos` and its length; invalid bytes read as one
// byte that is not white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos) {
  // pos must be below text.size(). Only the following bytes are bounds-checked, by continuation.
  // Example: the bytes C2 A0 give ((0xC2 & 0x1F) << 6) | 0x20 = 0xA0, the no-break space, with
  // length 2.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  // The six payload bits of the byte i places after pos, or -1 when that byte lies past the end or
  // is not of the form 10xxxxxx.
  auto continuation = [&](std::size_t i) -> int {
    if (pos + i >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[pos + i]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) return {b0, 1};
  if ((b0 & 0xE0) == 0xC0) {
    const int c1 = continuation(1);
    if (c1 >= 0) return {static_cast<char32_t>(((b0 & 0x1F) << 6) | c1), 2};
  } else if ((b0 & 0xF0) == 0xE0) {
    const int c1 = continuation(1), c2 = continuation(2);
    if (c1 >= 0 && c2 >= 0) return {static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2), 3};
  } else if ((b0 & 0xF8) == 0xF0) {
    const int c1 = continuation(1), c2 = continuation(2), c3 = continuation(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) return {static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3), 4};
  }
  // A stray continuation byte, a lead byte of 0xF8 or above, or a sequence cut short lands here.
  // 0xFFFD is not white space, so trimming stops on it and the scan moves on by one byte.
  return {0xFFFD, 1};
}

// The set trim_unicode_space strips: tab to carriage return, space, next line, no-break space, the
// ogham space mark, the spaces from 0x2000 to 0x200A, the line and paragraph separators, and the
// narrow, medium and ideographic spaces.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

ActivityEvent new_activity_event(std::string_view tipo) {
  const std::uint64_t counter = event_counter.fetch_add(1);
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Whole 100 ns steps, the resolution the id format has always had.
  const std::uint64_t stamp = nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos) / 100 * 100;
  ActivityEvent event;
  event.id = fmt::format("{}-{}-{}", stamp, static_cast<long>(::getpid()), counter);
  // Seconds from the same rounded stamp as the id, so the two always agree. For example,
  // 5000000123 ns gives stamp 5000000100 and fecha 5.
  event.fecha = stamp / 1'000'000'000;
  event.tipo = std::string(tipo);
  return event;
}

ActivityEvent event_with_project(ActivityEvent event, std::string_view project_id) {
  event.proyecto = std::string(project_id);
  return event;
}

ActivityEvent event_with_work_version(ActivityEvent event, std::string_view version) {
  event.versionTrabajo = std::string(version);
  return event;
}

ActivityEvent event_with_message(ActivityEvent event, std::string_view message) {
  // Only the message is trimmed. Project, version and error texts are stored as given.
  event.mensaje = trim_unicode_space(message);
  return event;
}

ActivityEvent event_with_detail(ActivityEvent event, nlohmann::json detail) {
  event.detalle = std::move(detail);
  return event;
}

ActivityEvent event_with_error(ActivityEvent event, std::string_view error) {
  event.error = std::string(error);
  event.ok = false;
  return event;
}

std::string work_version_text(bool has_status, bool on_default, std::string_view branch) {
  if (!has_status) return {};
  return on_default ? std::string(kMainVersionName) : std::string(branch);
}

// Two passes. The first skips leading white space one code point at a time. The second walks the
// rest and moves end just past each character that is not white space. For " a" followed by C2 A0,
// start becomes 1, end becomes 2 and the result is "a". Empty or all-white input gives an empty
// string.
std::string trim_unicode_space(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto [c, length] = decode_at(text, start);
    if (!is_white_space(c)) break;
    start += length;
  }
  std::size_t end = start;  // one past the last character that is not white space
  for (std::size_t pos = start; pos < text.size();) {
    const auto [c, length] = decode_at(text, pos);
    pos += length;
    if (!is_white_space(c)) end = pos;
  }
  return std::string(text.substr(start, end - start));
}

// The fixed keys go into an ordered_json, so they come out in insertion order. detalle is then
// spliced in by hand as the last key.
std::string activity_event_json(const ActivityEvent& event) {
  nlohmann::ordered_json head;
  head["id"] = event.id;
  head["fecha"] = event.fecha;
  head["tipo"] = event.tipo;
  head["ok"] = event.ok;
  head["proyecto"] = event.proyecto;
  head["versionTrabajo"] = event.versionTrabajo;
  head["usuario"] = event.usuario;
  head["mensaje"] = event.mensaje;
  head["error"] = event.error;
  // Texts from git or the server may hold bytes that are not UTF-8: they are
  // replaced rather than losing the event. `detalle` is a plain (sorted) object,
  // so its keys come out in byte order.
  std::string text = platform::json_text(head);
  // The last character of head's text is taken as its closing brace. After removing it, the
  // detalle key and value can be appended and the object closed again.
  text.pop_back();  // the closing brace
  text += ",\"detalle\":";
  text += platform::json_text(event.detalle);
  text += '}';
  return text;
}

std::vector<ActivityEvent> operation_result_events(ActivityEvent event,
                                                   const std::expected<OperationResult, std::string>& result,
                                                   std::string_view context) {
  std::vector<ActivityEvent> events;
  if (!result) {
    events.push_back(event_with_error(std::move(event), result.error()));
  } else if (result->ok) {
    events.push_back(std::move(event));
  } else {
    // The conflict event is built from the incoming event's project and version before that event
    // is moved below, and gets its own id. For example, ok false with 3 conflicting files and
    // context "al subir" yields two events: the conflict one with detalle {"al":"al
    // subir","archivos":3}, then the original with ok false.
    if (result->conflicting_files > 0) {
      ActivityEvent conflict = new_activity_event(kConflictType);
      conflict = event_with_project(std::move(conflict), event.proyecto);
      conflict = event_with_work_version(std::move(conflict), event.versionTrabajo);
      conflict = event_with_detail(std::move(conflict),
                                   nlohmann::json{{"archivos", result->conflicting_files}, {"al", context}});
      events.push_back(std::move(conflict));
    }
    events.push_back(event_with_error(std::move(event), result->message));
  }
  return events;
}

bool store_activity_event(const fs::path& database, std::string_view usuario, ActivityEvent event) {
  // usuario is set here, so the stored JSON always carries the login passed in, whatever the event
  // held.
  event.usuario = std::string(usuario);
  const std::string datos = activity_event_json(event);
  auto fail = [](std::string_view text) {
    // One call, so that the line is not interleaved with another thread's.
    std::fputs((fmt::format(fmt::runtime(kNotRecorded), text) + "\n").c_str(), stderr);
    return false;
  };
  auto db = store::open_database(database);
  if (!db) return fail(db.error());
  // Any failing step returns through fail. If the trim below fails, the row just inserted stays
  // queued, yet the call still returns false.
  if (auto inserted = store::insert_pending_event(*db, event.id, datos, now_seconds()); !inserted) {
    return fail(inserted.error());
  }
  // Runs after every insert, keeping the kPendingEventLimit rows with the newest creado. After a
  // successful call the queue holds at most that many rows; with 5001, the oldest goes.
  auto trim = db->prepare(
      "DELETE FROM eventos_pendientes WHERE id NOT IN (SELECT id FROM eventos_pendientes ORDER BY creado DESC LIMIT ?1)");
  if (!trim) return fail(trim.error());
  if (auto bound = trim->bind_int64(1, kPendingEventLimit); !bound) return fail(bound.error());
  if (auto ran = trim->run(); !ran) return fail(ran.error());
  return true;
}

void queue_activity_event(const fs::path& database, std::string_view usuario, ActivityEvent event,
                          const std::function<void()>& start_delivery) {
  // The store's result is ignored, so a delivery attempt still starts when storing failed and rows
  // queued earlier can go out.
  store_activity_event(database, usuario, std::move(event));
  if (start_delivery) start_delivery();
}

void record_operation_result(const fs::path& database, std::string_view usuario, ActivityEvent event,
                             const std::expected<OperationResult, std::string>& result, std::string_view context,
                             const std::function<void()>& start_delivery) {
  // Each event is queued with its own start_delivery call, so a conflict outcome starts delivery
  // twice.
  for (auto& each : operation_result_events(std::move(event), result, context)) {
    queue_activity_event(database, usuario, std::move(each), start_delivery);
  }
}

// Reduces the repository answer to what the events need: its ok flag, its message and the number
// of conflict entries. A failed call keeps its error text.
std::expected<OperationResult, std::string> summary_of(const git::OutcomeResult& result) {
  if (!result) return std::unexpected(result.error());
  return OperationResult{result->ok, result->message, result->conflicts.size()};
}

void record_operation_result(const fs::path& database, std::string_view usuario, ActivityEvent event,
                             const git::OutcomeResult& result, std::string_view context,
                             const std::function<void()>& start_delivery) {
  // Same recording path as the OperationResult overload, once summary_of has reduced the answer.
  record_operation_result(database, usuario, std::move(event), summary_of(result), context, start_delivery);
}

}  // namespace quenvar::central
