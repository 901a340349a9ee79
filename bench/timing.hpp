#pragma once
// Time measurement shared by the benchmarks: milliseconds on the steady clock
// and the median of a series, which a slow outlier run does not move.

#include <algorithm>
#include <chrono>
#include <vector>

namespace quenvar::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// `values` must not be empty.
inline double median(std::vector<double> values) {
  std::ranges::sort(values);
  return values[values.size() / 2];
}

}  // namespace quenvar::bench
