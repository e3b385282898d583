// Checks the recordings' own clock: from each recording's start time and
// length, in play-list (recording) order, it finds
//   gap              two consecutive recordings of one drive (same group
//                    key) with more than 2 s between the end of the first
//                    and the start of the next: a recording may be missing;
//   overlap          a recording starting more than 1 s before the one
//                    before it ended;
//   clock-backwards  a recording starting before the one before it started
//                    (the camera's clock was set back or reset);
//   impossible-date  a start that is no date at all, lies before 2010 (no
//                    camera of this kind recorded earlier; a flat clock
//                    battery restarts the clock at 2000-01-01) or more than
//                    a day after the time of the check.
// Each finding names the recordings concerned.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZMFileInfo.h"

namespace zm {

constexpr int kTimelineEarliestYear = 2010;

struct TimelineRecording {
  std::string name;
  uint8_t start[6] = {};  // year - 2000, month, day, hour, minute, second
  double seconds = 0;     // length
  uint8_t driveKey = 0;   // recordings of one drive share it (recording header byte 28)
};

enum class TimelineKind { kGap, kOverlap, kClockBackwards, kImpossibleDate };

struct TimelineFinding {
  TimelineKind kind;
  std::vector<std::string> recordings;  // the earlier first
  double seconds = 0;  // gap: its length; overlap and clock-backwards: how far back; impossible-date: 0
  std::string text;    // one line for people
};

// "gap", "overlap", "clock-backwards", "impossible-date".
const char* TimelineKindName(TimelineKind kind);

// The findings, in the order of the recordings. `now` is the time of the
// check in the same local seconds as the start times (CameraTimeToSeconds).
std::vector<TimelineFinding> CheckTimeline(const std::vector<TimelineRecording>& recordings, int64_t now);

// The play list's recordings as the check reads them.
std::vector<TimelineRecording> TimelineRecordingsOf(const std::vector<ZMFileInfo>& files);

// The current time as local seconds without daylight saving, comparable with
// CameraTimeToSeconds.
int64_t TimelineNow();

}  // namespace zm
