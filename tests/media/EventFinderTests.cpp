// Jolts and hard braking found in synthetic G-sensor rows and GPS tracks.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "EventFinder.h"

using namespace zm;

namespace {

// Ten samples a second (every third frame at 30 fps) for `seconds`; `g`
// gives the X, Y, Z reading in G at time t.
std::vector<GSensorSample> Samples(double seconds, const std::function<void(double, double[3])>& g) {
  std::vector<GSensorSample> out;
  for (int frame = 0; frame < seconds * 30; frame += 3) {
    double v[3];
    g(frame / 30.0, v);
    out.push_back({static_cast<uint16_t>(frame), static_cast<int16_t>(std::lround(v[0] * 504)),
                   static_cast<int16_t>(std::lround(v[1] * 504)), static_cast<int16_t>(std::lround(v[2] * 504))});
  }
  return out;
}

// Level road, 1 G down; a bump of `strength` G on Z from `at` for 0.3 s.
std::function<void(double, double[3])> Bumps(std::vector<std::pair<double, double>> bumps, double tiltX = 0) {
  return [bumps, tiltX](double t, double v[3]) {
    v[0] = tiltX;
    v[1] = 0.01 * std::sin(t * 7);
    v[2] = 1.0;
    for (auto [at, strength] : bumps)
      if (t >= at && t < at + 0.3) v[2] += strength;
  };
}

// One fix a second with these speeds.
std::vector<_GpsValEntry> Track(std::vector<double> kmh, bool fix = true) {
  std::vector<_GpsValEntry> out;
  for (size_t s = 0; s < kmh.size(); ++s)
    out.push_back({static_cast<uint16_t>(s * 30), static_cast<uint8_t>(fix ? 1 : 0), 47.0, 8.0, kmh[s], 0.0});
  return out;
}

struct Expected {
  double seconds;
  bool jolt, hardBraking;
};

struct Case {
  std::string name;
  std::vector<GSensorSample> samples;
  std::vector<_GpsValEntry> gps;
  double threshold;
  std::vector<Expected> events;
};

}  // namespace

TEST(EventFinder, FindsJoltsAndHardBrakingInSyntheticRows) {
  const std::vector<double> steady(12, 50.0);
  const std::vector<double> brake = {60, 60, 60, 60, 60, 44, 28, 20, 20, 20, 20, 20};  // -32 km/h in 2 s at 4-6
  const std::vector<double> gentle = {60, 60, 60, 55, 50, 45, 40, 40, 40, 40, 40, 40};  // exactly 15 in 3 s
  const Case cases[] = {
      {"quiet drive", Samples(12, Bumps({})), Track(steady), 0.5, {}},
      {"one jolt", Samples(12, Bumps({{5, 1.0}})), Track(steady), 0.5, {{5.0, true, false}}},
      {"under the threshold", Samples(12, Bumps({{5, 0.4}})), Track(steady), 0.5, {}},
      {"under a lower threshold", Samples(12, Bumps({{5, 0.4}})), Track(steady), 0.3, {{5.0, true, false}}},
      {"jolts 1.5 s apart merge at the larger", Samples(12, Bumps({{4, 0.7}, {5.5, 1.2}})), Track(steady), 0.5,
       {{5.5, true, false}}},
      {"jolts 3 s apart stay two, in order", Samples(12, Bumps({{8, 0.7}, {5, 1.2}})), Track(steady), 0.5,
       {{5.0, true, false}, {8.0, true, false}}},
      {"a tilted camera is at rest", Samples(12, Bumps({}, 0.7)), Track(steady), 0.5, {}},
      {"hard braking without a jolt", Samples(12, Bumps({})), Track(brake), 0.5, {{-1, false, true}}},
      {"hard braking with a jolt is one event", Samples(12, Bumps({{5, 1.0}})), Track(brake), 0.5,
       {{5.0, true, true}}},
      {"no fix, no braking", Samples(12, Bumps({})), Track(brake, false), 0.5, {}},
      {"15 km/h in 3 s is not hard", Samples(12, Bumps({})), Track(gentle), 0.5, {}},
      {"nothing recorded", {}, {}, 0.5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventOptions o;
    o.thresholdG = c.threshold;
    const auto events = FindEvents(c.samples, c.gps, o);
    ASSERT_EQ(events.size(), c.events.size());
    for (size_t i = 0; i < events.size(); ++i) {
      const Expected& x = c.events[i];
      const RecordingEvent& e = events[i];
      if (x.seconds >= 0) {  // hard braking alone sits at no particular sample
        EXPECT_NEAR(e.seconds, x.seconds, 0.15);
        EXPECT_EQ(e.frame, static_cast<uint32_t>(std::lround(e.seconds * 30)));
      }
      EXPECT_EQ(e.jolt, x.jolt);
      EXPECT_EQ(e.hardBraking, x.hardBraking);
      if (x.jolt) {
        EXPECT_GT(e.deviationG, c.threshold);
      }
    }
  }
}

TEST(EventFinder, ReportsPeaksPerAxisAndTheSpeedsAroundTheMoment) {
  const auto samples = Samples(12, [](double t, double v[3]) {
    v[0] = 0;
    v[1] = t >= 5 && t < 5.5 ? -0.6 : 0.0;  // thrown forward while braking
    v[2] = t >= 5.2 && t < 5.4 ? 1.9 : 1.0;
  });
  const auto events = FindEvents(samples, Track({60, 60, 60, 60, 60, 60, 40, 25, 25, 25, 25, 25}));
  ASSERT_EQ(events.size(), 1u);
  const RecordingEvent& e = events[0];
  EXPECT_NEAR(e.seconds, 5.2, 0.01);
  EXPECT_NEAR(e.peakG[0], 0.0, 0.01);
  EXPECT_NEAR(e.peakG[1], -0.6, 0.01);
  EXPECT_NEAR(e.peakG[2], 1.9, 0.01);
  EXPECT_NEAR(e.deviationG, std::hypot(0.6, 0.9), 0.01);
  EXPECT_TRUE(e.jolt);
  EXPECT_TRUE(e.hardBraking);
  // Hard braking gives its largest drop within 3 s: 60 km/h (at 4 or 5 s)
  // to 25 km/h (at 7 s), not the fixes just around the moment (60 -> 40).
  ASSERT_TRUE(e.hasSpeed);
  EXPECT_DOUBLE_EQ(e.speedBeforeKmh, 60);
  EXPECT_DOUBLE_EQ(e.speedAfterKmh, 25);
  EXPECT_DOUBLE_EQ(e.DropKmh(), 35);

  // A jolt while slowing gently: the first fix of the 1.5 s before it
  // (4 s) and the last of the 1.5 s after it (6 s).
  const auto gentle = FindEvents(samples, Track({60, 58, 56, 54, 52, 50, 48, 46, 44, 42, 40, 38}));
  ASSERT_EQ(gentle.size(), 1u);
  EXPECT_FALSE(gentle[0].hardBraking);
  ASSERT_TRUE(gentle[0].hasSpeed);
  EXPECT_DOUBLE_EQ(gentle[0].speedBeforeKmh, 52);
  EXPECT_DOUBLE_EQ(gentle[0].speedAfterKmh, 48);
}

TEST(EventFinder, TimeStampsCarryOnPastTheirSixteenBits) {
  // A long recording: frame counts wrap at 65536; a jolt after the wrap
  // keeps its true time.
  std::vector<GSensorSample> samples;
  for (int frame = 65001; frame < 66500; frame += 3)
    samples.push_back({static_cast<uint16_t>(frame), 0, 0,
                       static_cast<int16_t>(frame >= 66000 && frame < 66009 ? 1008 : 504)});
  const auto events = FindEvents(samples, {});
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].frame, 66000u);
  EXPECT_FALSE(events[0].hasSpeed);
}
