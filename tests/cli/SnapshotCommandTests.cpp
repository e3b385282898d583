// zmcard snapshot on a card whose two-camera recording has frames as
// cameras write them (no Huffman tables) and a GPS track.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "Bytes.h"
#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "JpegFixture.h"
#include "CliRunner.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// The card image is built once for the whole suite and shared, so no test may change it. m_out
// belongs to the fixture object, which GoogleTest creates anew for each test, so each starts with
// its own output directory.
class SnapshotCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    CameraRecordingSettings settings;
    settings.width = 1280;
    settings.height = 480;
    CameraRecordingWriter w(settings);
    // The frame is two 640-pixel camera pictures side by side, which is why views 1 and 2 are
    // expected at 640x480 and view 0 at 1280x480.
    const auto frame = CameraFrame(EncodeTestFrame(1280, 480));
    // Frames 0 to 89 exist. The tests ask for 89 as the last good index and 90 as the first bad
    // one.
    for (int i = 0; i < 90; ++i) w.AddVideoFrame(frame);
    const auto avi = w.Finish();
    // One fix a second: 33 deg 30 min S, 151 deg 12.5 min E at 57.34 km/h,
    // then no fix, then a fix again.
    std::vector<GpsRaw> gps = {
        {0, 'A', 3330, 0, 0, 'S', 15112, 5, 1, 'E', 30, 96, 2, 10},
        {30, 'A', 3330, 0, 0, 'S', 15112, 5, 1, 'E', 30, 96, 2, 10},
        {60, 'V', 0, 0, 0, 'N', 0, 0, 0, 'E', 0, 0, 0, 0},
    };
    CardImageBuilder b(3 * kGiB);
    b.Recordings(2);
    s_card = new std::string(*s_dir / "card.img");
    ASSERT_TRUE(b.Write(*s_card));
    std::string err;
    // Only the first recording gets the track. The second, 4096 clusters further on, has none and
    // stands for a recording without GPS.
    ASSERT_TRUE(PlaceRecordingInArea(*s_card, b.AreaStart(3), avi, nullptr, &gps, &err)) << err;
    ASSERT_TRUE(PlaceRecordingInArea(*s_card, b.AreaStart(4099), avi, nullptr, nullptr, &err)) << err;
  }
  static void TearDownTestSuite() {
    delete s_card;
    delete s_dir;
  }
  // The text in more has to begin with the recording's name, because it directly follows
  // --recording.
  std::string Snap(const std::string& more) { return "snapshot " + *s_card + " --recording " + more + " --json"; }

  static TempDir* s_dir;
  static std::string* s_card;
  TempDir m_out;
};
TempDir* SnapshotCommand::s_dir = nullptr;
std::string* SnapshotCommand::s_card = nullptr;

std::string Probe(const std::string& path) {
  // ffmpeg decodes the whole picture and prints only errors. A good file therefore yields just the
  // size, such as 640x480, while a decoding error comes first in the text and breaks the
  // comparison.
  return ShellLine("ffmpeg -nostdin -v error -i " + path + " -f null - 2>&1 | head -1; ffprobe -v error -show_entries "
                   "stream=width,height -of csv=s=x:p=0 " + path + " | tr -d '\\n'");
}

}  // namespace

TEST_F(SnapshotCommand, LayoutFollowsViewAndGpsState) {
  struct Case {
    std::string args;
    const char* json;
    const char* size;
  };
  // Layout E goes with states 1 and 0, where a position is reported. In state 2 the position is
  // null, and the layout is S for the whole frame and R for one camera's view.
  const Case cases[] = {
      {"PICT0001 --frame 0 --view 0", "\"layout\":\"E\",\"gpsState\":1,\"latitude\":-33.5,", "1280x480"},
      {"PICT0001 --frame 0 --view 1", "\"layout\":\"E\",\"gpsState\":1", "640x480"},
      {"PICT0001 --frame 1 --view 2", "\"layout\":\"E\",\"gpsState\":1", "640x480"},
      {"PICT0001 --frame 5", "\"layout\":\"E\",\"gpsState\":0,\"latitude\":-33.5,", "1280x480"},  // values carried
      {"PICT0001 --frame 30", "\"layout\":\"S\",\"gpsState\":2,\"latitude\":null,\"longitude\":null", "1280x480"},  // the 'V' entry
      {"PICT0001 --frame 30 --view 1", "\"layout\":\"R\",\"gpsState\":2", "640x480"},
      {"PICT0002 --frame 89 --view 2", "\"layout\":\"R\",\"gpsState\":2", "640x480"},            // no track at all
  };
  // The number names the output, so s0.jpg and s1.jpg below are the first two cases. Reordering
  // the table changes what the exiftool checks read.
  int n = 0;
  for (const auto& c : cases) {
    // The path is given without an extension; the command adds .jpg and reports the full name.
    const std::string out = m_out / ("s" + std::to_string(n++));
    const CmdResult r = RunZmcard(Snap(c.args + " --out " + out));
    ASSERT_EQ(r.status, 0) << c.args << ": " << r.out;
    EXPECT_TRUE(Has(r.out, c.json)) << c.args << ": " << r.out;
    EXPECT_TRUE(Has(r.out, "\"path\":\"" + out + ".jpg\"")) << r.out;
    EXPECT_EQ(Probe(out + ".jpg"), c.size) << c.args;
  }
  // With -n the tags come out as plain numbers. The latitude is positive with reference S, whereas
  // the JSON carries the sign: -33.5.
  EXPECT_EQ(ShellLine("exiftool -s3 -n -GPS:GPSLatitudeRef -GPS:GPSLatitude -GPS:GPSLongitude -GPS:GPSSpeed " +
                      m_out / "s0.jpg | tr '\\n' ' '"),
            "S 33.5 151.208333333333 57.3 ");  // 12.5 min = 12 min 30 s; 57.36 km/h cut to 57.3
  EXPECT_EQ(ShellLine("exiftool -s3 -GPS:GPSVersionID " + m_out / "s1.jpg"), "2.2.0.0");
}

TEST_F(SnapshotCommand, BadRequestsWriteNothing) {
  struct Case { std::string args; const char* says; };
  // The path below s_card treats a regular file as a directory, so the system itself refuses it.
  const Case cases[] = {
      {Snap("PICT0001 --frame 90 --out " + m_out / "a"), "frame 90 does not exist (the recording has 90 frames)"},
      {Snap("PICT0001 --out " + m_out / "b"), "needs --frame N"},
      {Snap("PICT0001 --frame x --out " + m_out / "b"), "needs --frame N"},
      {Snap("PICT0001 --frame 1 --view 3 --out " + m_out / "c"), "--view is 0"},
      {Snap("PICT0001 --frame 1"), "needs --out"},
      {Snap("PICT0001 --frame 1 --out " + *s_card + "/d"), "Not a directory"},
      {Snap("PICT0003 --frame 0 --out " + m_out / "e"), "PICT0003 is not on the card"},
  };
  for (const auto& c : cases) {
    const CmdResult r = RunZmcard(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_TRUE(Has(r.out, c.says)) << c.args << ": " << r.out;
  }
  // ls -A also lists hidden files, so a leftover temporary file would raise the count above 0.
  EXPECT_EQ(ShellLine("ls -A " + m_out.path() + " | wc -l"), "0");
}

TEST_F(SnapshotCommand, KmlExportWritesOneLinePerUsableRecord) {
  const CmdResult r = RunZmcard("kml " + *s_card + " --recordings 0-0 --out " + m_out.path() + " --json");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(Has(r.out, "{\"code\":8025,\"name\":\"UM_JOB_DONE\",\"count\":1}")) << r.out;
  // The recording's track: two fixes, then a record without one.
  EXPECT_EQ(ShellLine("ls " + m_out.path() + " | wc -l"), "1");
  // Coordinate lines end in ",30". The two 'A' records give one each and the 'V' record gives
  // none.
  EXPECT_EQ(ShellLine("cat " + m_out.path() + "/*.kml | grep -c ',30$'"), "2");
  EXPECT_EQ(ShellLine("xmllint --noout " + m_out.path() + "/*.kml && echo well-formed"), "well-formed");
  // Longitude comes before latitude, with at most five decimals here: 151.208333 becomes
  // 151.20833.
  EXPECT_EQ(ShellLine("grep -m1 ',30$' " + m_out.path() + "/*.kml"), "151.20833,-33.5,30");
  EXPECT_EQ(RunZmcard("kml " + *s_card + " --group 1").status, 2);  // no --out
}
