#pragma once
// The notification-area icon as the rest of the shell sees it. The program
// keeps running while its window is hidden; the icon shows the worst light of
// the projects and brings the window back. Its real implementation is its own
// piece of the shell; until it is there, NullTray stands in and shows nothing.
#include <cstddef>
#include <memory>
#include <vector>

#include "git/status.hpp"

namespace quenvar::app {

class Tray {
 public:
  virtual ~Tray() = default;
  // Repaints the icon and its tooltip from the lights of the projects that
  // have a status and the number of projects. Main thread.
  virtual void update(const std::vector<git::Light>& lights, std::size_t project_count) = 0;
};

class NullTray final : public Tray {
 public:
  void update(const std::vector<git::Light>&, std::size_t) override {}
};

}  // namespace quenvar::app
