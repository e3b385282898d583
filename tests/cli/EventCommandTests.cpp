// zmcard events, gpx, csv and the timeline of zmcard catalog on a demo card.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CliRunner.h"
#include "SharedDemoCard.h"
#include "TestUtil.h"

using namespace zm::test;

namespace {

class EventCommands : public ::testing::Test {
 protected:
  // The commands only read the card: one demo card serves every test.
  static void SetUpTestSuite() {
    s_dir = new TempDir;
    std::string why;
    s_card = new std::string(SharedDemoCard(&why));
    ASSERT_FALSE(s_card->empty()) << why;
  }
  static void TearDownTestSuite() {
    delete s_card;
    delete s_dir;
  }
  static TempDir* s_dir;
  static std::string* s_card;
  TempDir m_out;
};
TempDir* EventCommands::s_dir = nullptr;
std::string* EventCommands::s_card = nullptr;

std::vector<std::vector<std::string>> ReadCsv(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, ',');) fields.push_back(f);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    rows.push_back(fields);
  }
  return rows;
}

}  // namespace

TEST_F(EventCommands, FindsTheHardBrakeAtItsSecond) {
  // The evening drive brakes hard 6 s into its second recording, over a bump.
  const CmdResult one = RunZmcard("events " + *s_card + " --recording PICT0006 --json", false);
  ASSERT_EQ(one.status, 0) << one.out;
  EXPECT_TRUE(Has(one.out, "\"events\":[{\"seconds\":6,\"frame\":180,")) << one.out;
  EXPECT_TRUE(Has(one.out, "\"jolt\":true,\"hardBraking\":true,\"speedBeforeKmh\":62")) << one.out;
  EXPECT_EQ(one.out.find("\"seconds\"", one.out.find("\"seconds\"") + 1), std::string::npos) << "one event only";

  const CmdResult all = RunZmcard("events " + *s_card, false);
  ASSERT_EQ(all.status, 0) << all.out;
  EXPECT_TRUE(Has(all.out, "PICT0006   2024-05-15 17:46:40  +00:06.0  frame 180")) << all.out;
  EXPECT_TRUE(Has(all.out, "in 11 recording(s), threshold 0.50 G")) << all.out;

  for (const char* bad : {" --threshold 0", " --threshold x", " --recording PICT0099"})
    EXPECT_NE(RunZmcard("events " + *s_card + bad).status, 0) << bad;
}

TEST_F(EventCommands, CatalogEndsWithTheTimeline) {
  // The demo card's clock is sound: the section says so; the JSON catalog
  // carries the (empty) findings beside the entries.
  const CmdResult text = RunZmcard("catalog " + *s_card, false);
  ASSERT_EQ(text.status, 0);
  EXPECT_TRUE(Has(text.out, "catalog entries\n\nTimeline: no gaps, overlaps or clock faults\n")) << text.out;
  const CmdResult json = RunZmcard("catalog " + *s_card + " --json", false);
  ASSERT_EQ(json.status, 0);
  EXPECT_EQ(json.out.rfind("{\"schemaVersion\":1,\"command\":\"catalog\",\"result\":\"ok\",\"recordings\":[{\"catalogSlot\":0,", 0), 0u) << json.out;
  EXPECT_TRUE(Has(json.out, "],\"timeline\":[]}\n")) << json.out;
  const CmdResult both = RunZmcard("catalog " + *s_card + " --json --timeline", false);
  EXPECT_EQ(both.out, json.out);

  // PICT0007 made to start a minute late (the start time in its area's AVI
  // header): a gap within the drive, listed with both recordings.
  const std::string card = m_out / "gap.img";
  ASSERT_EQ(RunShell("cp --sparse=always " + *s_card + " " + card).status, 0);
  const size_t at = json.out.find("\"areaStart\":", json.out.find("\"name\":\"PICT0007\""));
  ASSERT_NE(at, std::string::npos);
  const long long area = std::stoll(json.out.substr(at + 12));
  {
    std::fstream f(card, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(area + 310 + 4);  // the minute of the six start bytes
    f.put(47);
    ASSERT_TRUE(f.good());
  }
  const CmdResult gapText = RunZmcard("catalog " + card, false);
  EXPECT_TRUE(Has(gapText.out, "Timeline: 1 finding(s)\n  gap              60 s missing between PICT0006 and "
                               "PICT0007 of one drive\n")) << gapText.out;
  const CmdResult gapJson = RunZmcard("catalog " + card + " --json --timeline", false);
  EXPECT_TRUE(Has(gapJson.out, "}],\"timeline\":[{\"kind\":\"gap\",\"recordings\":[\"PICT0006\",\"PICT0007\"],"
                               "\"seconds\":60,\"text\":\"60 s missing between PICT0006 and PICT0007 of one drive\"}]}\n"))
      << gapJson.out;
}

TEST_F(EventCommands, GpxAndCsvOfAGroupReadBack) {
  // Row 2: three recordings, 50 GPS records, 5 of them without a fix (a
  // tunnel in the third), ten G-sensor samples a second.
  const std::string dir = m_out.path();
  const CmdResult gpx = RunZmcard("gpx " + *s_card + " --group 2 --out " + dir + " --json", false);
  ASSERT_EQ(gpx.status, 0) << gpx.out;
  const std::string gpxFile = dir + "/G2024-05-15-17-46-20.gpx";
  EXPECT_TRUE(Has(gpx.out, gpxFile)) << gpx.out;
  const CmdResult csv = RunZmcard("csv " + *s_card + " --group 2 --out " + dir, false);
  ASSERT_EQ(csv.status, 0) << csv.out;

  EXPECT_EQ(RunShell("xmllint --noout " + gpxFile + " 2>&1").out, "");
  auto xpath = [&](const std::string& expr) {
    std::string out = RunShell("xmllint --xpath \"" + expr + "\" " + gpxFile + " 2>/dev/null").out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  EXPECT_EQ(xpath("count(//*[local-name()='trkseg'])"), "3");
  EXPECT_EQ(xpath("count(//*[local-name()='trkpt'])"), "45");
  EXPECT_EQ(xpath("string((//*[local-name()='trkseg'])[3]/*[1]/*[local-name()='time'])"), "2024-05-15T17:46:55.000");

  const auto rows = ReadCsv(dir + "/G2024-05-15-17-46-20.csv");
  ASSERT_EQ(rows.size(), 51u);
  EXPECT_EQ(rows[0][0], "recording");
  int fixes = 0;
  for (size_t i = 1; i < rows.size(); ++i) {
    ASSERT_EQ(rows[i].size(), 8u) << i;
    if (rows[i][3] == "A") ++fixes;
    else EXPECT_EQ(rows[i][4], "") << i;
  }
  EXPECT_EQ(fixes, 45);
  // The first point is the same in both files.
  EXPECT_EQ(xpath("string((//*[local-name()='trkpt'])[1]/@lat)"), rows[1][4]);
  EXPECT_EQ(xpath("string((//*[local-name()='trkpt'])[1]/@lon)"), rows[1][5]);
  // An independent GPX reader sees the same track: version, one track of
  // three segments, 45 points, the first one's place and time, our speed.
  const CmdResult read = RunShell(
      "/usr/bin/python3 -c \"import gpxpy, sys; g = gpxpy.parse(open(sys.argv[1])); "
      "p = [q for t in g.tracks for s in t.segments for q in s.points]; "
      "print(g.version, len(g.tracks), len(g.tracks[0].segments), len(p), '%.7f' % p[0].latitude, "
      "'%.7f' % p[0].longitude, p[0].time.strftime('%Y-%m-%dT%H:%M:%S'), p[0].extensions[0].text)\" " +
      gpxFile + " 2>&1");
  EXPECT_EQ(read.out, "1.1 1 3 45 " + rows[1][4] + " " + rows[1][5] + " 2024-05-15T17:46:20 45.0\n") << read.out;
  // PICT0006 braked from 62 km/h between its seconds 6 and 8.
  EXPECT_EQ(rows[21 + 6][0], "PICT0006");
  EXPECT_NEAR(std::stod(rows[21 + 6][6]), 62.0, 0.2);
  EXPECT_NEAR(std::stod(rows[21 + 8][6]), 14.0, 0.2);

  const auto g = ReadCsv(dir + "/G2024-05-15-17-46-20-gsensor.csv");
  ASSERT_EQ(g.size(), 501u);
  EXPECT_EQ(g[1].size(), 9u);
  EXPECT_EQ(g[1][2], "2024-05-15 17:46:20.000");

  // A range gives one set per recording.
  const CmdResult range = RunZmcard("csv " + *s_card + " --recordings 5-6 --out " + dir, false);
  ASSERT_EQ(range.status, 0);
  EXPECT_TRUE(Has(range.out, dir + "/F2024-05-15-17-46-40.csv")) << range.out;
  EXPECT_TRUE(Has(range.out, dir + "/F2024-05-15-17-46-55-gsensor.csv")) << range.out;
  EXPECT_NE(RunZmcard("gpx " + *s_card + " --group 2").status, 0);
}
