// The GPX and CSV texts of recorded tracks: escaping, records without a fix
// or with a damaged position, and times after the recording's start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "CameraRecords.h"
#include "TestUtil.h"
#include "TrackExport.h"

using namespace zm;
using namespace zm::test;

namespace {

std::vector<uint8_t> Records(const std::vector<GpsRaw>& raws) {
  std::vector<uint8_t> out(raws.size() * kGpsRawRecordSize);
  for (size_t i = 0; i < raws.size(); ++i) PutGpsRaw(raws[i], out.data() + i * kGpsRawRecordSize);
  return out;
}

TrackRecording Recording() {
  TrackRecording r;
  r.name = "drive, \"one\" <a&b>";
  const uint8_t start[6] = {24, 12, 31, 23, 59, 59};
  std::copy(start, start + 6, r.start);
  r.fps = 30;
  r.gps = Records({
      {0, 'B', 47, 3902, 4, 'N', 8, 5155, 4, 'E', 45, 5, 1, 200},   // 47.3902 N 8.5155 E, 45.5 km/h
      {30, 'V', 0, 0, 0, 'N', 0, 0, 0, 'E', 0, 0, 0, 0},            // no fix
      {45, 'B', 95, 0, 4, 'N', 8, 5155, 4, 'E', 40, 0, 1, 200},     // damaged: latitude 95
      {60, 'A', 3330, 0, 0, 'S', 15112, 5, 1, 'W', 30, 96, 2, 10},  // 33 deg 30 min S, 151 deg 12.5 min W
  });
  r.gsensor.resize(2 * kGSensorSampleSize);
  PutGSensorSample({0, 0, -252, 504}, r.gsensor.data());
  PutGSensorSample({3, 1008, 0, -504}, r.gsensor.data() + kGSensorSampleSize);
  return r;
}

}  // namespace

TEST(TrackExport, GpxHoldsEveryFixAndIsWellFormed) {
  const std::string gpx = GpxDocument("G<1>&", {Recording()});
  TempDir dir;
  const std::string path = dir / "t.gpx";
  std::ofstream(path) << gpx;
  EXPECT_EQ(ShellLine("xmllint --noout " + path + " 2>&1"), "");
  EXPECT_NE(gpx.find("<name>G&lt;1&gt;&amp;</name>"), std::string::npos) << gpx;
  // Two points: the fix of the first record and the one of the last, a
  // second after midnight that ended the year.
  EXPECT_EQ(ShellLine("xmllint --xpath \"count(//*[local-name()='trkpt'])\" " + path), "2");
  EXPECT_NE(gpx.find("<trkpt lat=\"47.3902000\" lon=\"8.5155000\"><time>2024-12-31T23:59:59.000</time><fix>2d</fix>"
                     "<extensions><zm:speedKmh>45.5</zm:speedKmh><zm:course>200</zm:course>"),
            std::string::npos)
      << gpx;
  EXPECT_NE(gpx.find("<trkpt lat=\"-33.5000000\" lon=\"-151.2083333\"><time>2025-01-01T00:00:01.000</time>"),
            std::string::npos)
      << gpx;
}

// With the camera clock's zone known the times are UTC, marked "Z": a
// camera at UTC+10 recorded 2024-12-31 23:59:59 local at 13:59:59 UTC.
TEST(TrackExport, GpxTimesAreUtcWhenTheZoneIsKnown) {
  const std::string gpx = GpxDocument("G1", {Recording()}, 10);
  EXPECT_NE(gpx.find("<time>2024-12-31T13:59:59.000Z</time>"), std::string::npos) << gpx;
  EXPECT_NE(gpx.find("<time>2024-12-31T14:00:01.000Z</time>"), std::string::npos) << gpx;
  const std::string west = GpxDocument("G1", {Recording()}, -5);
  EXPECT_NE(west.find("<time>2025-01-01T04:59:59.000Z</time>"), std::string::npos) << west;
}

TEST(TrackExport, CsvKeepsEveryRecordAndQuotesNames) {
  const std::vector<TrackRecording> recs = {Recording()};
  const std::string gps = GpsCsv(recs);
  const std::string name = "\"drive, \"\"one\"\" <a&b>\"";
  EXPECT_EQ(gps,
            "recording,frame,time,status,latitude,longitude,speed_kmh,course\n" +
                name + ",0,2024-12-31 23:59:59.000,B,47.3902000,8.5155000,45.5,200\n" +
                name + ",30,2025-01-01 00:00:00.000,V,,,,\n" +
                name + ",45,2025-01-01 00:00:00.500,B,95.0000000,8.5155000,40.0,200\n" +
                name + ",60,2025-01-01 00:00:01.000,A,-33.5000000,-151.2083333,57.3,10\n");
  EXPECT_EQ(GSensorCsv(recs),
            "recording,frame,time,x_raw,y_raw,z_raw,x_g,y_g,z_g\n" +
                name + ",0,2024-12-31 23:59:59.000,0,-252,504,0.000,-0.500,1.000\n" +
                name + ",3,2024-12-31 23:59:59.100,1008,0,-504,2.000,0.000,-1.000\n");
}

TEST(TrackExport, TimesAreTheCameraClockInAnyTimeZone) {
  // A summer day in a zone with daylight saving: the camera's fields come
  // out as they are, not an hour off.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "Europe/Zurich", 1);
  ::tzset();
  TrackRecording r = Recording();
  const uint8_t summer[6] = {24, 7, 1, 12, 0, 0};
  std::copy(summer, summer + 6, r.start);
  const std::string csv = GpsCsv({r});
  if (old) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_NE(csv.find(",0,2024-07-01 12:00:00.000,B,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",60,2024-07-01 12:00:02.000,A,"), std::string::npos) << csv;
}
