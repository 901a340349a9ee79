#pragma once
// The windowed program's work in the background, for the life of the process:
// - the delivery loop: the queued activity events go to the central console
//   at once, then again 300 s after each delivery ended;
// - the refresh loop: a full refresh at once, then every 5 s a look at whether
//   the interval the user chose has passed since the latest full refresh of
//   any origin began (a refresh by hand therefore puts the next one off);
// - the start of the update check a few seconds after start, whose body the
//   updater gives.
//
// Each pass runs on the runtime's worker pool and arms the next one only when
// it has ended, so a loop never overlaps itself: the refresh loop never runs
// two refreshes at once. Once the runtime stops, a waiting pass is cancelled
// and no new one is taken, so the loops end with it. A pass looks the shared
// state up again, reads it with one short lock at a time and holds no lock
// across its work or its wait. A pass that fails, even abnormally, does not
// end its loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "commands/app.hpp"

namespace quenvar::commands {

inline constexpr std::chrono::seconds kDeliveryPause{300};
inline constexpr std::chrono::seconds kRefreshTick{5};
inline constexpr std::chrono::seconds kUpdateCheckDelay{3};

// Time as the loops see it: the present, and running work later on the
// worker pool. Tests give a clock they move by hand.
class LoopClock {
 public:
  virtual ~LoopClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Runs `work` on `app`'s worker pool once `delay` has passed; never, when
  // the runtime has stopped meanwhile.
  virtual void after(const App& app, std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

// The monotonic clock with the runtime's own timers.
std::shared_ptr<LoopClock> runtime_clock();

// The refresh loop's decision at one tick: with `refresh_minutes` as stored
// (none: the default of 2; 0: refreshes on demand only) and the time since
// the latest full refresh began, whether this tick refreshes. Whole seconds
// count, fractions dropped; the interval is reached when they are at least
// the minutes times 60.
bool refresh_due(std::optional<std::uint32_t> refresh_minutes, std::chrono::steady_clock::duration since_last);

using LoopBody = std::function<void(const App&)>;

// One delivery of the queued events with the shared HTTP client; its outcome
// stays in the queue.
void deliver_pending_events(const App& app);
// One full refresh with notifications, as the loop runs it.
void loop_full_refresh(const App& app);

// Starts the delivery loop; `deliver` is one delivery.
void start_delivery_loop(const App& app, std::shared_ptr<LoopClock> clock = runtime_clock(),
                         LoopBody deliver = deliver_pending_events);
// Starts the refresh loop; `refresh` is one full refresh, which notes its
// start in AppState::last_refresh as every full refresh does.
void start_refresh_loop(const App& app, std::shared_ptr<LoopClock> clock = runtime_clock(),
                        LoopBody refresh = loop_full_refresh);
// Runs `check` once on the worker pool, kUpdateCheckDelay from now.
void start_update_check_later(const App& app, LoopBody check, std::shared_ptr<LoopClock> clock = runtime_clock());

}  // namespace quenvar::commands
