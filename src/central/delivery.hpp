#pragma once
// Delivery of queued activity events to the organisation's central console:
// oldest first, in batches of up to 200 sent as one JSON array, at most 20
// batches per attempt, each batch deleted by id once the console accepted it
// (any 2xx). Attempts of the two programs may overlap (the windowed program
// makes one at a time): rows are deleted by id, so an event may reach the
// console twice, always with the same id. Nothing is reported to the
// user; whatever was not accepted stays queued for the next attempt.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace quenvar::central {

namespace fs = std::filesystem;

// The console's address, fixed in the program. QUENVAR_CONSOLE_URL replaces it
// (tests and staging set-ups point it at their own console).
inline constexpr std::string_view kDefaultConsoleUrl = "https://consola.brisolde.es";
inline constexpr std::string_view kConsoleUrlVariable = "QUENVAR_CONSOLE_URL";
inline constexpr std::string_view kEventsPath = "/api/v1/eventos";
inline constexpr std::int64_t kBatchSize = 200;
inline constexpr int kMaxBatches = 20;

inline constexpr std::string_view kRejectedLine = "Consola central: actividad rechazada ({})";
inline constexpr std::string_view kDroppedLine = "Consola central: se descarta un evento ilegible ({})";

// The console's base address without a trailing "/".
std::string console_base_url();

// What one attempt did (for the delivery loop's and the tests' eyes only).
struct DeliveryReport {
  int requests = 0;           // batches sent
  std::size_t delivered = 0;  // events the console accepted
  std::size_t dropped = 0;    // unreadable rows removed from the queue
  int rejected_status = 0;    // the status of a refused batch, 0 when none
  bool transport_failed = false;
};

// One delivery attempt with the console token of the settings
// (pre_central_equipo_token); without it nothing is sent. A refused batch
// writes "Consola central: actividad rechazada ({status} {reason})" on
// standard error and ends the attempt; a transport failure ends it silently, and
// so does a batch that was accepted but could not be deleted (it is sent again
// by the next attempt rather than over and over by this one).
//
// A row whose text is not a JSON value could never be accepted and would block
// every later event behind it: such rows are deleted, each with one line
// "Consola central: se descarta un evento ilegible ({id})". Every other row is
// sent exactly as stored.
DeliveryReport post_pending_events(const fs::path& database, const platform::HttpClient& http);

}  // namespace quenvar::central
