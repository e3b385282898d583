// The timeline check over recordings' start times and lengths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CameraRecords.h"
#include "TimelineCheck.h"

using namespace zm;

namespace {

// Runs CheckTimeline over small hand-made timelines and compares its findings, in order, with the
// expected ones. Rec builds a recording from a start time, a length and a drive key, and each
// table row pairs a list of these with its Expected findings. The second test starts from
// ZMFileInfo records instead, so the conversion by TimelineRecordingsOf is checked together with
// the timeline check. Start times are year, month, day, hour, minute, second with a two-digit
// year, and the list must hold at least six values because the indexing is unchecked.
TimelineRecording Rec(const std::string& name, std::vector<int> start, double seconds, uint8_t drive = 1) {
  TimelineRecording r;
  r.name = name;
  for (int i = 0; i < 6; ++i) r.start[i] = static_cast<uint8_t>(start[static_cast<size_t>(i)]);
  r.seconds = seconds;
  r.driveKey = drive;
  return r;
}

struct Expected {
  TimelineKind kind;
  std::vector<std::string> recordings;
  // A negative value means the length is not compared, for findings where only the kind and the
  // names matter.
  double seconds;
};

}  // namespace

TEST(TimelineCheck, FindsGapsOverlapsClockResetsAndImpossibleDates) {
  // A fixed present keeps the future-date case independent of the day the test runs: its recording
  // B starts two days after this.
  const uint8_t nowSix[6] = {26, 6, 1, 12, 0, 0};
  const int64_t now = CameraTimeToSeconds(nowSix);
  struct Case {
    std::string name;
    std::vector<TimelineRecording> recs;
    std::vector<Expected> findings;
  };
  // Gaps and overlaps are measured from the end of one recording to the start of the next: A at
  // 8:00:00 for 60 s ends at 8:01:00, so B at 8:02:00 leaves 60 s and B at 8:00:50 overlaps by 10
  // s.
  const Case cases[] = {
      {"back to back, a frame short",
       {Rec("A", {24, 5, 14, 8, 0, 0}, 30), Rec("B", {24, 5, 14, 8, 0, 30}, 24.97), Rec("C", {24, 5, 14, 8, 0, 55}, 10)},
       {}},
      {"a missing minute within a drive",
       {Rec("A", {24, 5, 14, 8, 0, 0}, 60), Rec("B", {24, 5, 14, 8, 2, 0}, 60)},
       {{TimelineKind::kGap, {"A", "B"}, 60}}},
      {"2 s late is still on time",
       {Rec("A", {24, 5, 14, 8, 0, 0}, 60), Rec("B", {24, 5, 14, 8, 1, 2}, 60)},
       {}},
      {"the next drive is no gap",
       {Rec("A", {24, 5, 14, 8, 0, 0}, 60, 1), Rec("B", {24, 5, 15, 8, 0, 0}, 60, 2)},
       {}},
      {"an overlap",
       {Rec("A", {24, 5, 14, 8, 0, 0}, 60), Rec("B", {24, 5, 14, 8, 0, 50}, 60)},
       {{TimelineKind::kOverlap, {"A", "B"}, 10}}},
      {"the clock set back, across drives too",
       {Rec("A", {24, 5, 14, 8, 0, 0}, 60, 1), Rec("B", {24, 5, 14, 7, 0, 0}, 60, 2)},
       {{TimelineKind::kClockBackwards, {"A", "B"}, 3600}}},
      {"a flat clock battery",
       {Rec("A", {24, 5, 14, 8, 0, 0}, 60, 1), Rec("B", {0, 1, 1, 0, 0, 0}, 60, 2), Rec("C", {0, 1, 1, 0, 1, 0}, 60, 2)},
       {{TimelineKind::kImpossibleDate, {"B"}, 0},
        {TimelineKind::kClockBackwards, {"A", "B"}, -1},
        {TimelineKind::kImpossibleDate, {"C"}, 0}}},
      {"the first year allowed", {Rec("A", {10, 1, 1, 0, 0, 0}, 60)}, {}},
      {"the year before it", {Rec("A", {9, 12, 31, 23, 59, 59}, 60)}, {{TimelineKind::kImpossibleDate, {"A"}, 0}}},
      {"no date at all", {Rec("A", {24, 13, 1, 0, 0, 0}, 60), Rec("B", {24, 2, 30, 0, 0, 0}, 60)},
       {{TimelineKind::kImpossibleDate, {"A"}, 0}, {TimelineKind::kImpossibleDate, {"B"}, 0}}},
      {"in the future", {Rec("A", {26, 6, 1, 11, 0, 0}, 60), Rec("B", {26, 6, 3, 12, 0, 0}, 60, 2)},
       {{TimelineKind::kImpossibleDate, {"B"}, 0}}},
      {"nothing", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = CheckTimeline(c.recs, now);
    // Must stop here on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(found.size(), c.findings.size());
    for (size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(TimelineKindName(found[i].kind), std::string(TimelineKindName(c.findings[i].kind)));
      EXPECT_EQ(found[i].recordings, c.findings[i].recordings);
      if (c.findings[i].seconds >= 0) {
        EXPECT_DOUBLE_EQ(found[i].seconds, c.findings[i].seconds);
      }
      for (const auto& name : found[i].recordings) EXPECT_NE(found[i].text.find(name), std::string::npos);
    }
  }
}

TEST(TimelineCheck, ReadsTheLengthAndDriveFromThePlayListRecords) {
  ZMFileInfo a, b;
  a.path = "PICT0001";
  b.path = "PICT0002";
  const uint8_t s1[6] = {24, 5, 14, 8, 0, 0}, s2[6] = {24, 5, 14, 8, 0, 40};
  std::copy(s1, s1 + 6, a.info + ZMFileInfo::kStart);
  std::copy(s2, s2 + 6, b.info + ZMFileInfo::kStart);
  a.info[ZMFileInfo::kFps] = b.info[ZMFileInfo::kFps] = 30;
  a.info[ZMFileInfo::kFrames] = 0x84;  // 900 frames: 30 s
  // Low byte first: 0x0384 is 900, and 900 / 30 fps gives 30 s.
  a.info[ZMFileInfo::kFrames + 1] = 0x03;
  a.info[ZMFileInfo::kGroupKey] = b.info[ZMFileInfo::kGroupKey] = 0x21;
  const auto recs = TimelineRecordingsOf({a, b});
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_DOUBLE_EQ(recs[0].seconds, 30.0);
  EXPECT_EQ(recs[0].driveKey, 0x21);
  // An hour past the second start, so neither date lies in the future.
  const auto found = CheckTimeline(recs, CameraTimeToSeconds(s2) + 3600);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].kind, TimelineKind::kGap);
  // The first recording ends at 8:00:30 and the second starts at 8:00:40.
  EXPECT_DOUBLE_EQ(found[0].seconds, 10.0);
}
