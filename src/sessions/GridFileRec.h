// The user interface's record of one recording: its times, its place on the
// continuous timeline of its group, and what the list and the grid show of it.
// One record per recording, in play-list order.
#pragma once

#include <cstdint>

namespace zm {

struct GridFileRec {
  int64_t tStart = 0;        // seconds, the six date bytes as local time without daylight saving
  int64_t tEnd = 0;          // tStart + frames / fps; 0 when the recording has no frames
  int64_t tlStart = 0;       // start on the group's continuous timeline
  int64_t tlEnd = 0;         // tlStart + frames / fps; 0 when there are no frames
  double fraction = 0;       // frames / fps minus its whole seconds; 0 without frames
  int32_t groupStart = 0;    // own index when this recording begins a group (and on the last one), else 0
  int32_t group = 0;         // 0-based group number = list row
  uint8_t flags = 0;         // lock bits; 0x02 or 0x08 means locked
  uint8_t headerByte16 = 0;  // recording header byte 16 (catalog index), for job requests
  double duration = 0;       // tEnd - tStart, filled with the row totals
  uint8_t damaged = 0;       // recording header byte 27
  uint8_t type = 0;          // resolution code 1..6
  uint16_t sizeMiB = 0;      // recording size in MiB
  uint8_t rowKey = 0;        // recording header byte 28; a change between neighbours starts a group

  static constexpr uint8_t kLockMask = 0x0A;
  bool Locked() const { return (flags & kLockMask) != 0; }
};

}  // namespace zm
