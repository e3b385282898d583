/*
 * Checks how raw camera values become usable ones: picture sizes become codes, and GPS records,
 * six-byte times and G-sensor samples are decoded from bytes. GPS and G-sensor records are first
 * packed by the matching Put function, so a layout error on one side alone shows up as a wrong
 * value.
 */
#include <gtest/gtest.h>

#include "CameraRecords.h"

using namespace zm;

TEST(CameraRecords, ResolutionCodes) {
  EXPECT_EQ(ResolutionCodeOf(1280, 720), kResHD);
  EXPECT_EQ(ResolutionCodeOf(1280, 480), kRes2CH);
  EXPECT_EQ(ResolutionCodeOf(640, 390), kResWVGA);
  EXPECT_EQ(ResolutionCodeOf(320, 240), kResOther);
}

TEST(CameraRecords, GpsConversionRules) {
  // Status 'A' means degrees and minutes, with S and W negative and speed in knots; 'B' means
  // decimal degrees without a sign change and speed in km/h. The number after a fraction is its
  // digit count: 5 with 1 is .5, 5210 with 4 is .5210. 'V' keeps just the time stamp.
  struct Case {
    GpsRaw raw;
    bool valid;
    double lat, lon, speed, aux;
  };
  const Case cases[] = {
      // 37 deg 33.5210 min N, 126 deg 58.9930 min E, 20.5 knots
      {{10, 'A', 3733, 5210, 4, 'N', 12658, 9930, 4, 'E', 20, 5, 1, 270}, true, 37 + 33.521 / 60,
       126 + 58.993 / 60, 20.5 * 1.852, 270},
      {{11, 'A', 3733, 5, 1, 'S', 12658, 0, 0, 'W', 0, 0, 0, 0}, true, -(37 + 33.5 / 60), -(126 + 58.0 / 60), 0, 0},
      {{12, 'B', 37, 5587, 4, 'S', 126, 9832, 4, 'W', 80, 25, 2, 90}, true, 37.5587, 126.9832, 80.25, 90},
      {{13, 'V', 3733, 5210, 4, 'N', 12658, 9930, 4, 'E', 20, 5, 1, 77}, false, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    uint8_t rec[32];
    PutGpsRaw(c.raw, rec);
    const _GpsValEntry v = ConvertGpsRecord(rec);
    EXPECT_EQ(v.timeStamp, c.raw.timeStamp);
    EXPECT_EQ(v.valid != 0, c.valid) << c.raw.status;
    EXPECT_NEAR(v.latitude, c.lat, 1e-9);
    EXPECT_NEAR(v.longitude, c.lon, 1e-9);
    EXPECT_NEAR(v.speedKmh, c.speed, 1e-9);
    const double aux = v.aux;  // a packed member: copy before binding a reference
    EXPECT_EQ(aux, c.aux);
  }
  std::vector<uint8_t> track(100, 0);
  // Writes the low byte of each 32-byte record's time stamp; 100 bytes hold three records.
  for (int i = 0; i < 3; ++i) track[32 * i] = static_cast<uint8_t>(i + 1);
  const auto converted = ConvertGpsTrack(track.data(), track.size());
  ASSERT_EQ(converted.size(), 3u);  // the last 4 bytes are no record
  EXPECT_EQ(converted[2].timeStamp, 3);
}

TEST(CameraRecords, SixByteTimeAndSamples) {
  const uint8_t t[6] = {26, 12, 13, 9, 5, 7};
  EXPECT_EQ(CameraTimeText(t), "2026-12-13 09:05:07");
  const uint8_t later[6] = {26, 12, 13, 9, 6, 7};
  // Just the minute differs, hence 60 seconds.
  EXPECT_EQ(CameraTimeToSeconds(later) - CameraTimeToSeconds(t), 60);
  uint8_t rec[8];
  PutGSensorSample({300, -5, 1000, -32768}, rec);
  const auto s = ParseGSensorSample(rec);
  EXPECT_EQ(s.timeStamp, 300);
  EXPECT_EQ(s.x, -5);
  EXPECT_EQ(s.z, -32768);
}
