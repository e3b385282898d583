#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace zm {

// Monotonic nanoseconds with millisecond resolution (always a multiple of
// 1 000 000). Counted in 64 bits, so it does not wrap during a run.
inline uint64_t NowNs() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<uint64_t>(ms) * 1000000ull;
}

inline void SleepMs(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace zm
