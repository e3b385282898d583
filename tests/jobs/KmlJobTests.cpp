// The KML export job on a card: every read the card fails, whole or cut
// short, fails the export; no document with a hole in its track is left.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "JpegFixture.h"
#include "JobRequestBuilder.h"
#include "KmlJob.h"
#include "KmlWriter.h"
#include "MediaPlayCtrl.h"
#include "QDiskSystem.h"
#include "TestHost.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a missing document shows up
// as a failed search in the caller's check.
std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// SetUp writes a card image holding two back-to-back recordings and loads it through the player;
// Export then runs the job function directly on that list. The disk system is a singleton, so
// TearDown has to close the card or it would stay open for the next test.
class KmlJob : public ::testing::Test {
 protected:
  KmlJob() : m_scope(&m_host) {}

  void SetUp() override {
    CardImageBuilder b(2 * kGiB);
    b.Recordings(2);
    std::string err;
    ASSERT_TRUE(b.Write(m_card, &err)) << err;
    const auto frame = EncodeTestFrame(160, 120);
    for (int k = 0; k < 2; ++k) {
      CameraRecordingSettings s;
      s.width = 1280;
      s.height = 720;
      // Each recording holds 2 x 30 frames, two seconds, so the second starts at 10:20:02, exactly
      // where the first ends, and both share one group key.
      const uint8_t start[6] = {24, 5, 17, 10, 20, static_cast<uint8_t>(k * 2)};
      std::memcpy(s.start, start, 6);
      s.groupKey = 1;
      CameraRecordingWriter w(s);
      for (int sec = 0; sec < 2; ++sec) {
        for (int f = 0; f < 30; ++f) ASSERT_TRUE(w.AddVideoFrame(frame));
        ASSERT_TRUE(w.AddAudioChunk(std::vector<uint8_t>(4096, 0x11)));
      }
      std::vector<GpsRaw> gps;
      for (int i = 0; i < 2; ++i) {
        GpsRaw g{};
        // The stamp counts frames: 0 and 30 put one fix at the start of each second.
        g.timeStamp = static_cast<uint16_t>(i * 30);
        g.status = 'A';
        // Degrees and minutes run together: 2503.1122 is 25 degrees 3.1122 minutes, 25 + 3.1122/60
        // = 25.05187, and 12131.7050 is 121 + 31.705/60, written as 121.52842.
        g.latWhole = 2503, g.latFrac = 1122, g.latDigits = 4, g.latHemi = 'N';
        g.lonWhole = 12131, g.lonFrac = 7050, g.lonDigits = 4, g.lonHemi = 'E';
        gps.push_back(g);
      }
      ASSERT_TRUE(PlaceRecordingInArea(m_card, b.AreaStart(3 + 4096 * k), w.Finish(), nullptr, &gps, &err)) << err;
    }
    ASSERT_TRUE(m_host.RegisterCard(m_card, &err)) << err;
    ASSERT_EQ(QDiskSystem::Instance().Init(m_card), 0);
    m_player.SelectSource(MediaPlayCtrl::kSourceCard);
    ASSERT_EQ(m_player.LoadFileList(""), 2);
  }
  void TearDown() override { QDiskSystem::Instance().CloseCard(); }

  // Exports both recordings as one group into `base`.kml.
  bool Export(const std::string& base, std::vector<std::string>* failed) {
    SessionList list;
    list.Load(m_player.Files());
    RequestTable t = BuildRecordingRequests(list, m_player.Files(), {0, 1}, "", true);
    EXPECT_TRUE(t.ok()) << t.error;
    EXPECT_EQ(t.requests.size(), 1u);
    // Replaces the output name chosen by the request builder, so that each export in a loop gets a
    // file of its own.
    std::snprintf(t.requests[0].outPath, sizeof t.requests[0].outPath, "%s", base.c_str());
    JobContext ctx;
    ctx.table = t.requests.data();
    ctx.count = 1;
    KmlSource source;
    source.files = m_player.Files();
    source.card = true;
    return KMLByGroup(ctx, source, nullptr, failed);
  }

  // Declaration order matters: m_scope takes the address of m_host, and m_card is built from
  // m_dir, so each must follow what it uses.
  TempDir m_dir;
  TestHost m_host;
  ScopedHost m_scope;
  std::string m_card = m_dir / "card.img";
  MediaPlayCtrl m_player{nullptr};
};

}  // namespace

TEST_F(KmlJob, EveryFailedReadFailsTheExport) {
  InjectionTally tally;
  auto& c = m_host.counters();
  // Starts the count at the export itself, leaving out whatever SetUp read. The clean run then
  // tells how many reads there are to fail one by one.
  c.reads = 0;
  std::vector<std::string> failed;
  ASSERT_TRUE(Export(m_dir / "clean", &failed));
  const int reads = c.reads.load();
  ASSERT_GT(reads, 2);
  const std::string clean = Slurp(KmlWriter::FileNameFor(m_dir / "clean"));
  EXPECT_NE(clean.find("121.52842,25.05187,30"), std::string::npos) << clean;

  for (bool cut : {false, true}) {
    for (int k = 1; k <= reads; ++k) {
      SCOPED_TRACE((cut ? "short read " : "failed read ") + std::to_string(k));
      const std::string base = m_dir / ((cut ? "short" : "fail") + std::to_string(k));
      // Zeroed in every pass so that k counts from the first read of this export.
      c.reads = 0;
      c.writes = 0;
      c.shortTransfers = cut;
      c.failReadAt = k;
      failed.clear();
      EXPECT_FALSE(Export(base, &failed));
      c.failReadAt = 0;
      EXPECT_EQ(failed.size(), 1u);
      EXPECT_FALSE(std::filesystem::exists(KmlWriter::FileNameFor(base)));
      EXPECT_EQ(c.writes.load(), 0);
    }
  }
}

// The export reads its own copy of the list with its own reader: the player
// switching to another source after the job was made changes nothing.
TEST_F(KmlJob, ThePlayerChangingSourceDoesNotReachTheJob) {
  // The job is made while the card list is loaded and run after the player's list is empty. Two
  // recordings with two fixes each must still give four points.
  SessionList list;
  list.Load(m_player.Files());
  RequestTable t = BuildRecordingRequests(list, m_player.Files(), {0, 1}, m_dir.path() + "/", true);
  ASSERT_TRUE(t.ok()) << t.error;
  auto job = MakeKmlJob(&m_player);
  m_player.SelectSource(MediaPlayCtrl::kSourceFiles);
  ASSERT_TRUE(m_player.Files().empty());
  JobContext ctx;
  ctx.table = t.requests.data();
  ctx.count = 1;
  ASSERT_TRUE(job(ctx));
  const std::string doc = Slurp(KmlWriter::FileNameFor(t.requests[0].outPath));
  size_t points = 0;
  // Restarting one character after each hit counts every occurrence; a single find would not
  // notice a lost recording.
  for (size_t at = doc.find("121.52842,25.05187,30"); at != std::string::npos;
       at = doc.find("121.52842,25.05187,30", at + 1))
    ++points;
  EXPECT_EQ(points, 4u) << doc;
}
