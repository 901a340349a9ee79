#pragma once
// A stand-in for the organisation's central console on 127.0.0.1: it takes
// POST /api/v1/eventos, records every batch and answers the status a test
// chooses (accepting everything with 200 by default). Held, it reads each
// request and keeps it unanswered until released: a console that accepts
// connections and never answers, as far as a client can tell.

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace quenvar::testing {

struct ConsoleBatch {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int status = 0;  // what the console answered

  // First value of a header, name compared without regard to case; "" when absent.
  std::string header(std::string_view name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  nlohmann::json json() const;
};

class FakeConsole {
 public:
  FakeConsole();
  ~FakeConsole();
  FakeConsole(const FakeConsole&) = delete;
  FakeConsole& operator=(const FakeConsole&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:PORT", no trailing "/"
  int port() const { return port_; }

  // Every request from now on is answered with `status` (and a small body).
  void answer_with(int status);
  // When set, a request whose Authorization is not "Bearer {token}" gets 401.
  void require_token(std::optional<std::string> token);

  // From now on requests wait unanswered until release() (also called when
  // the console ends, so that no client is left waiting for its time-out).
  void hold();
  void release();
  // Requests received and not yet answered, now and at most so far.
  std::size_t waiting() const;
  std::size_t most_waiting() const;

  std::vector<ConsoleBatch> batches() const;
  std::size_t batch_count() const;

 private:
  void handle(const httplib::Request& req, httplib::Response& res);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  int status_ = 200;
  std::optional<std::string> token_;
  std::vector<ConsoleBatch> batches_;
  bool held_ = false;
  std::size_t waiting_ = 0;
  std::size_t most_waiting_ = 0;
  std::condition_variable released_;
};

}  // namespace quenvar::testing
