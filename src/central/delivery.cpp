/*
 * Sends queued activity events to the central console in one delivery attempt. post_pending_events
 * reads the console token and builds the address from console_base_url. It then loads batches from
 * the queue, drops rows that are not JSON, posts the rest as one array and deletes what was
 * accepted. It stops at the first transport failure, refused status or failed deletion. The report
 * counts what happened; no error reaches the caller.
 */
#include "central/delivery.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "store/pending_events.hpp"
#include "store/settings.hpp"

namespace quenvar::central {

namespace {

void print_line(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

}  // namespace

std::string console_base_url() {
  std::string base(kDefaultConsoleUrl);
  // An unset or empty variable keeps the built-in address.
  if (const char* value = std::getenv(std::string(kConsoleUrlVariable).c_str()); value != nullptr && *value != '\0') {
    base = value;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

DeliveryReport post_pending_events(const fs::path& database, const platform::HttpClient& http) {
  DeliveryReport report;
  const auto token = store::read_setting(database, store::kCentralTeamTokenKey);
  // Without a stored token nothing is loaded or sent, and the report stays all zero.
  if (!token) return report;
  const std::string url = console_base_url() + std::string(kEventsPath);

  for (int batch_number = 0; batch_number < kMaxBatches; ++batch_number) {
    const auto batch = store::load_pending_events(database, kBatchSize);
    if (batch.empty()) break;

    std::string body = "[";
    std::vector<std::string> ids, unreadable;
    for (const auto& event : batch) {
      if (!nlohmann::json::accept(event.datos)) {
        unreadable.push_back(event.id);
        continue;
      }
      if (!ids.empty()) body += ',';
      body += event.datos;
      ids.push_back(event.id);
    }
    body += ']';
    // Unreadable rows are deleted before the batch is sent, so the next load of this attempt does
    // not fetch them again. dropped grows only when that deletion succeeds.
    if (!unreadable.empty()) {
      for (const auto& id : unreadable) print_line(fmt::format(fmt::runtime(kDroppedLine), id));
      if (store::delete_pending_events(database, unreadable)) report.dropped += unreadable.size();
    }
    // A batch of unreadable rows alone sends no request but still counts towards kMaxBatches.
    if (ids.empty()) continue;

    platform::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}};
    request.body = std::move(body);
    const auto answer = http.send(request);
    ++report.requests;
    if (!answer) {
      report.transport_failed = true;
      break;
    }
    // Any status outside 200 to 299, redirects included, leaves the batch queued and ends the
    // attempt.
    if (answer->status < 200 || answer->status > 299) {
      report.rejected_status = answer->status;
      print_line(fmt::format(fmt::runtime(kRejectedLine), platform::status_with_reason(answer->status)));
      break;
    }
    // A failed deletion leaves the batch queued. Going on would load and send
    // the same rows again at once, so the attempt ends; the next one sends them.
    if (!store::delete_pending_events(database, ids)) break;
    report.delivered += ids.size();
  }
  return report;
}

}  // namespace quenvar::central
