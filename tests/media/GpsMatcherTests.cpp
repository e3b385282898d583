#include <gtest/gtest.h>

#include <vector>

#include "GpsMatcher.h"

using namespace zm;

namespace {

struct Rec {
  uint16_t time;
  char status;
  double latMinutes;  // for 'A': minutes past 37 degrees N
};

std::vector<uint8_t> Track(std::initializer_list<Rec> recs) {
  std::vector<uint8_t> t;
  for (const auto& r : recs) {
    uint8_t b[32];
    const uint16_t frac = static_cast<uint16_t>((r.latMinutes - static_cast<int>(r.latMinutes)) * 1000);
    PutGpsRaw({r.time, r.status, static_cast<uint16_t>(3700 + static_cast<int>(r.latMinutes)), frac, 3, 'N', 12700, 0,
               0, 'E', 10, 0, 0, 45},
              b);
    t.insert(t.end(), b, b + 32);
  }
  return t;
}

}  // namespace

TEST(GpsMatcher, PlaybackLoadRulesForNoFixAndUnknownStatus) {
  GpsMatcher m;
  const auto t = Track({{0, 'A', 30}, {30, 'V', 0}, {60, 'X', 0}, {90, 'A', 31}});
  m.Load(t.data(), static_cast<uint32_t>(t.size()));
  ASSERT_EQ(m.Track().size(), 4u);
  // The entries are packed: their fields are compared by value (+), never
  // bound to references.
  const auto& k = m.Track();
  EXPECT_EQ(+k[1].timeStamp, 30);
  EXPECT_EQ(+k[1].valid, 0);
  EXPECT_DOUBLE_EQ(+k[1].latitude, +k[0].latitude);  // 'V' keeps the values before it
  EXPECT_EQ(+k[2].timeStamp, 30);                   // unknown: the entry before, unchanged
  EXPECT_EQ(+k[2].valid, 0);
  m.Load(t.data(), 31);
  EXPECT_TRUE(m.Empty());
}

TEST(GpsMatcher, FramesWalkForwardOneEntryAtATime) {
  GpsMatcher m;
  const auto t = Track({{0, 'A', 30}, {30, 'A', 31}, {60, 'V', 0}, {90, 'A', 33}});
  m.Load(t.data(), static_cast<uint32_t>(t.size()));
  struct Step { uint32_t frame; uint8_t state; double latMinutes; };
  const Step steps[] = {
      {0, 1, 30},   // entry 0
      {1, 1, 31},   // entry 1 (its time 30 is within 30 frames)
      {2, 0, 31},   // entry 2 lies 58 ahead: undecided, values kept
      {29, 0, 31},
      {30, 2, 31},  // entry 2 has no fix
      {31, 0, 31},
      {60, 1, 33},  // entry 3, the last
      {150, 1, 33}, // 60 past the last: still its fix
      {151, 2, 33}, // more than 60 past: no fix
  };
  double gps[4] = {};
  for (const auto& s : steps) {
    uint8_t state = 9;
    m.Match(s.frame, &state, gps);
    EXPECT_EQ(state, s.state) << "frame " << s.frame;
    EXPECT_NEAR(gps[0], 37 + s.latMinutes / 60, 1e-9) << "frame " << s.frame;
  }
  EXPECT_EQ(gps[3], 45);
  GpsMatcher none;
  uint8_t state = 0;
  none.Match(0, &state, gps);
  EXPECT_EQ(state, 2);
}

TEST(GpsMatcher, FixAtIsTheLastEntryTakenAtOrBeforeTheFrame) {
  GpsMatcher m;
  const auto t = Track({{30, 'A', 30}, {60, 'A', 31}, {90, 'V', 0}, {120, 'A', 33}});
  m.Load(t.data(), static_cast<uint32_t>(t.size()));
  struct Case { uint32_t frame; uint8_t state; double latMinutes; };
  const Case cases[] = {
      {0, 2, -1},    // before the first entry: no fix known yet
      {29, 2, -1},
      {30, 1, 30},
      {59, 1, 30},   // playback would already show entry 1 here
      {60, 1, 31},
      {100, 2, -1},  // entry 2 has no fix
      {120, 1, 33},
      {5000, 1, 33},
  };
  for (const Case& c : cases) {
    double gps[4] = {-1, -1, -1, -1};
    uint8_t state = 9;
    m.FixAt(c.frame, &state, gps);
    EXPECT_EQ(state, c.state) << "frame " << c.frame;
    if (c.state == 1) {
      EXPECT_NEAR(gps[0], 37 + c.latMinutes / 60, 1e-9) << "frame " << c.frame;
      EXPECT_EQ(gps[3], 45);
    } else {
      EXPECT_EQ(gps[0], -1) << "values untouched without a fix, frame " << c.frame;
    }
  }
  // Time stamps carry on past 16 bits: an entry after the wrap is later.
  GpsMatcher wrapped;
  const auto w = Track({{65500, 'A', 10}, {30, 'A', 20}});
  wrapped.Load(w.data(), static_cast<uint32_t>(w.size()));
  double gps[4] = {};
  uint8_t state = 0;
  wrapped.FixAt(65530, &state, gps);
  EXPECT_NEAR(gps[0], 37 + 10 / 60.0, 1e-9);
  wrapped.FixAt(65536 + 40, &state, gps);
  EXPECT_NEAR(gps[0], 37 + 20 / 60.0, 1e-9);
}

TEST(GpsMatcher, SeekRepositionsOnTheFirstEntryAtOrAfterTheFrame) {
  GpsMatcher m;
  const auto t = Track({{0, 'A', 30}, {30, 'V', 0}, {60, 'A', 32}});
  m.Load(t.data(), static_cast<uint32_t>(t.size()));
  double gps[4] = {};
  uint8_t state = 0;
  m.Seek(45, &state, gps);
  EXPECT_EQ(state, 1);
  EXPECT_NEAR(gps[0], 37 + 32.0 / 60, 1e-9);
  m.Seek(10, &state, gps);
  EXPECT_EQ(state, 2);  // entry at 30 has no fix
  m.Seek(100, &state, gps);
  EXPECT_EQ(state, 1);  // past the end, within 60 of the last
  m.Seek(121, &state, gps);
  EXPECT_EQ(state, 2);
  m.Match(121, &state, gps);  // matching goes on from the last entry
  EXPECT_EQ(state, 2);
}
