/*
 * A loopback HTTP server that sends every GET, POST and PUT to handle(). handle() copies the
 * request into a ConsoleBatch, waits while the console is held, picks the status and stores the
 * batch with it. All state that tests change or read sits behind mutex_, and released_ wakes held
 * requests.
 */
#include "support/fake_console.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/ascii.hpp"
#include "support/listening.hpp"

namespace quenvar::testing {

std::string ConsoleBatch::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The first matching name wins; later duplicates are ignored.
    if (platform::ascii_iequals(key, name)) return value;
  }
  return {};
}

// Parsing with exceptions off gives a discarded value instead of throwing on bad JSON.
nlohmann::json ConsoleBatch::json() const { return nlohmann::json::parse(body, nullptr, false); }

FakeConsole::FakeConsole() : server_(std::make_unique<httplib::Server>()) {
  server_->set_keep_alive_timeout(1);
  // Held requests each keep a server thread; the answered ones need theirs.
  server_->new_task_queue = [] { return new httplib::ThreadPool(16); };
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  // Binding asks for any free port; a non-positive result means none was bound.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake console: no free port on 127.0.0.1");
  thread_ = listen_in_background(*server_, "fake console");
}

FakeConsole::~FakeConsole() {
  // Releasing first lets held handlers return; otherwise stop() and the join would wait on threads
  // blocked in the condition variable.
  release();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeConsole::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeConsole::answer_with(int status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FakeConsole::require_token(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void FakeConsole::hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void FakeConsole::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  // Notified after the lock is dropped, so woken handlers can take it at once.
  released_.notify_all();
}

std::size_t FakeConsole::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

std::size_t FakeConsole::most_waiting() const {
  std::lock_guard lock(mutex_);
  return most_waiting_;
}

std::vector<ConsoleBatch> FakeConsole::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::size_t FakeConsole::batch_count() const {
  std::lock_guard lock(mutex_);
  return batches_.size();
}

void FakeConsole::handle(const httplib::Request& req, httplib::Response& res) {
  ConsoleBatch batch;
  batch.method = req.method;
  batch.path = req.path;
  for (const auto& [key, value] : req.headers) {
    // Connection details that the library adds itself are left out of the recorded headers.
    if (key == "REMOTE_ADDR" || key == "REMOTE_PORT" || key == "LOCAL_ADDR" || key == "LOCAL_PORT") continue;
    batch.headers.emplace_back(key, value);
  }
  batch.body = req.body;

  std::unique_lock lock(mutex_);
  ++waiting_;
  most_waiting_ = std::max(most_waiting_, waiting_);
  // The wait unlocks mutex_ while held, so tests can read waiting() and call release();
  // most_waiting_ keeps the peak.
  released_.wait(lock, [&] { return !held_; });
  --waiting_;
  // Read after the wait, so a status chosen while requests were held applies to them.
  int status = status_;
  // Method and path are checked before answer_with and the token: any other method on
  // /api/v1/eventos gives 405, and any other path gives 404.
  if (req.method != "POST" || req.path != "/api/v1/eventos") {
    status = req.path == "/api/v1/eventos" ? 405 : 404;
  } else if (token_ && batch.header("Authorization") != "Bearer " + *token_) {
    status = 401;
  }
  res.status = status;
  if (status >= 200 && status <= 299) {
    const auto parsed = batch.json();
    // The answer counts the array's elements: a body "[{},{}]" gives {"aceptados":2}, and a
    // non-array body counts 0.
    const auto count = parsed.is_array() ? parsed.size() : 0;
    res.set_content(nlohmann::json{{"aceptados", count}}.dump(), "application/json");
  } else {
    res.set_content(nlohmann::json{{"error", "rechazado"}}.dump(), "application/json");
  }
  batch.status = status;
  // Stored under the same lock after answering, rejected requests included, so batches() lists
  // each request with the status it got.
  batches_.push_back(std::move(batch));
}

}  // namespace quenvar::testing
