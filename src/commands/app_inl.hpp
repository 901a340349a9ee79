#pragma once
// Template part of app.hpp.
#include <exception>
#include <future>
#include <memory>

namespace quenvar::commands {

// Text when work is asked of a runtime that is shutting down.
inline constexpr std::string_view kShuttingDown = "Quenvar se está cerrando.";

template <class T>
std::expected<T, std::string> run_blocking(const App& app, std::function<std::expected<T, std::string>()> work) {
  auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
  auto future = promise->get_future();
  // The job alone holds the promise: a job dropped by a stopping runtime
  // breaks it, and the wait below ends.
  app.runtime().post_blocking([promise = std::move(promise), work = std::move(work)]() mutable {
    try {
      promise->set_value(work());
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(abnormal_end_text(e.what())));
    } catch (...) {
      promise->set_value(std::unexpected(abnormal_end_text("")));
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    // The job was dropped unrun: the runtime stopped.
    return std::unexpected(std::string(kShuttingDown));
  }
}

}  // namespace quenvar::commands
