// The UI thread's longest gap between ticks of a 10 ms timer: each tick
// calls Tick(); Reset() starts a new phase.
#pragma once

#include <QElapsedTimer>
#include <algorithm>

namespace zm::bench {

struct TickWatch {
  QElapsedTimer clock;
  qint64 last = -1, longest = 0;
  int ticks = 0;
  void Tick() {
    const qint64 now = clock.elapsed();
    if (last >= 0) longest = std::max(longest, now - last);
    last = now;
    ++ticks;
  }
  void Reset() {
    last = clock.elapsed();
    longest = 0;
    ticks = 0;
  }
  // The gap still open counts too: a phase can end inside one.
  qint64 Longest() const { return std::max(longest, clock.elapsed() - last); }
};

}  // namespace zm::bench
