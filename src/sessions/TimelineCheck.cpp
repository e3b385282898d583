/*
 * Compares each recording's start with the clock and with its predecessor's start and end, and
 * turns what does not fit into findings. TimelineRecordingsOf copies the needed fields,
 * TimelineNow supplies the time of the check, and CheckTimeline makes one pass over the list. A
 * pair yields at most one finding, but a recording may also get one for its date. The input must
 * be in recording order, since just neighbours are compared.
 */
#include "TimelineCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "CameraRecords.h"

namespace zm {
namespace {

constexpr double kGapTolerance = 2.0;      // as the list's grouping allows
constexpr double kOverlapTolerance = 1.0;  // lengths are whole frames, starts whole seconds
constexpr int64_t kFutureTolerance = 86400;

bool FieldsValid(const uint8_t* s) {
  // February has 29 days here whatever the year, so February 29 passes in any year.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return s[1] >= 1 && s[1] <= 12 && s[2] >= 1 && s[2] <= days[s[1] - 1] && s[3] < 24 && s[4] < 60 && s[5] < 60;
}

std::string Seconds(double s) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f s", s);
  return buf;
}

}  // namespace

const char* TimelineKindName(TimelineKind kind) {
  switch (kind) {
    case TimelineKind::kGap: return "gap";
    case TimelineKind::kOverlap: return "overlap";
    case TimelineKind::kClockBackwards: return "clock-backwards";
    case TimelineKind::kImpossibleDate: return "impossible-date";
  }
  return "";
}

int64_t TimelineNow() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_year counts from 1900 and tm_mon from 0, so March 2024 arrives as 124 and 2 and is stored
  // as 24 and 3, the layout of a recording's start.
  const uint8_t six[6] = {static_cast<uint8_t>(tm.tm_year - 100), static_cast<uint8_t>(tm.tm_mon + 1),
                          static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour),
                          static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec)};
  return CameraTimeToSeconds(six);
}

std::vector<TimelineFinding> CheckTimeline(const std::vector<TimelineRecording>& recs, int64_t now) {
  std::vector<TimelineFinding> out;
  for (size_t i = 0; i < recs.size(); ++i) {
    const TimelineRecording& r = recs[i];
    const std::string when = CameraTimeText(r.start);
    const bool valid = FieldsValid(r.start);
    const int64_t start = valid ? CameraTimeToSeconds(r.start) : 0;
    if (!valid || 2000 + r.start[0] < kTimelineEarliestYear || start > now + kFutureTolerance) {
      const char* why = !valid ? "is no date" : start > now + kFutureTolerance ? "lies in the future"
                                                                              : "lies before the camera could record";
      out.push_back({TimelineKind::kImpossibleDate, {r.name}, 0, r.name + " starts at " + when + ", which " + why});
    }
    // A start with invalid fields has no second count to compare, so it is left out of both pairs
    // it belongs to. A valid but implausible date goes on: a start in 2000 after one in 2024 is
    // reported as impossible and as clock-backwards.
    if (i == 0 || !valid) continue;
    const TimelineRecording& p = recs[i - 1];
    if (!FieldsValid(p.start)) continue;
    const int64_t prevStart = CameraTimeToSeconds(p.start);
    const double prevEnd = static_cast<double>(prevStart) + p.seconds;
    // Tested before the overlap, because a start before the predecessor's start usually lies
    // before its end as well.
    if (start < prevStart) {
      const double back = static_cast<double>(prevStart - start);
      out.push_back({TimelineKind::kClockBackwards, {p.name, r.name}, back,
                     r.name + " starts " + Seconds(back) + " before " + p.name + " started (" + when +
                         " after " + CameraTimeText(p.start) + "): the clock was set back"});
    } else if (static_cast<double>(start) < prevEnd - kOverlapTolerance) {
      // With a predecessor from second 100 lasting 60.5 s, the end is 160.5: a start at 159
      // overlaps by 1.5 s, one at 160 is within the tolerance, and one at 164 leaves a gap of 3.5
      // s.
      const double over = prevEnd - static_cast<double>(start);
      out.push_back({TimelineKind::kOverlap, {p.name, r.name}, over,
                     r.name + " starts " + Seconds(over) + " before " + p.name + " ends"});
    } else if (r.driveKey == p.driveKey && static_cast<double>(start) - prevEnd > kGapTolerance) {
      const double gap = static_cast<double>(start) - prevEnd;
      out.push_back({TimelineKind::kGap, {p.name, r.name}, gap,
                     Seconds(gap) + " missing between " + p.name + " and " + r.name + " of one drive"});
    }
  }
  return out;
}

std::vector<TimelineRecording> TimelineRecordingsOf(const std::vector<ZMFileInfo>& files) {
  std::vector<TimelineRecording> out;
  for (const ZMFileInfo& f : files) {
    TimelineRecording r;
    r.name = f.path;
    std::copy(f.Start(), f.Start() + 6, r.start);
    // Without a frame rate the length is 0, which avoids the division and makes the recording end
    // where it starts.
    r.seconds = f.Fps() ? static_cast<double>(f.Frames()) / f.Fps() : 0.0;
    r.driveKey = f.HeaderByte(28);
    out.push_back(r);
  }
  return out;
}

}  // namespace zm
