/*
 * Runs an httplib server's accept loop on a new thread and polls each millisecond until the server
 * reports running or the loop has already returned, which counts as failure.
 */
#include "support/listening.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

namespace quenvar::testing {

std::thread listen_in_background(httplib::Server& server, std::string_view who) {
  // Shared, because the thread's copy must stay valid after this function returns.
  const auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([&server, returned] {
    server.listen_after_bind();
    *returned = true;
  });
  while (!server.is_running() && !*returned) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (*returned) {
    thread.join();
    throw std::runtime_error(std::string(who) + ": the server did not start");
  }
  return thread;
}

}  // namespace quenvar::testing
