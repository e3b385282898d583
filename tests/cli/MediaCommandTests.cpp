// zmcard probe and audio on a card image and on AVI files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "AviFixture.h"
#include "CameraRecords.h"
#include "CardImageBuilder.h"
#include "CliRunner.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {


// Builds one short AVI and offers it to probe and audio in two forms: as recording 1 of a card
// image and as a plain file with the same bytes. Recording 2 has the same picture but audio chunks
// that are too short. The tests can therefore compare card and file results directly, and see what
// damaged sound and unusable sources lead to.
class MediaCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    AviSpec spec;
    spec.width = 1280;
    spec.height = 480;
    spec.layout = CameraLayout(2, 30);
    // Year, month, day, hour, minute, second: 26,1,2,3,4,5 is reported by probe as
    // 2026-01-02T03:04:05.
    const uint8_t start[6] = {26, 1, 2, 3, 4, 5};
    std::memcpy(spec.info + 90, start, 6);
    spec.info[97] = 1; spec.info[98] = 2; spec.info[99] = 3;
    spec.info[101] = 9;
    m_avi = BuildAvi(spec);
    // Changed after m_avi is built, so recording 1 and the plain file keep their full sound.
    spec.audioBytes = 4000;  // no whole second of sound in any chunk
    CardImageBuilder b(3 * kGiB);
    // The block sizes set the counts that probe must report: 5 * 32 bytes make 5 GPS records and
    // 40 * 8 bytes make 40 G-sensor samples.
    b.Recordings(2)
        .AreaData(1, m_avi)
        .AreaData(1, CameraBlock("ZMGI", std::vector<uint8_t>(5 * 32)), camera_avi::kGpsBlock)
        .AreaData(1, CameraBlock("ZMGS", std::vector<uint8_t>(40 * 8)), camera_avi::kGSensorBlock)
        .AreaData(2, BuildAvi(spec));
    m_card = m_dir / "card.img";
    ASSERT_TRUE(b.Write(m_card));
    m_file = m_dir / "rec.avi";
    FILE* f = std::fopen(m_file.c_str(), "wb");
    std::fwrite(m_avi.data(), 1, m_avi.size(), f);
    std::fclose(f);
  }

  TempDir m_dir;
  std::vector<uint8_t> m_avi;
  std::string m_card, m_file;
};

}  // namespace

// Two seconds at 30 fps give 60 video and 2 audio entries, hence 62 in the index. The GPS and
// G-sensor blocks lie beside the AVI on the card, so the file reports 0 GPS records, while values
// kept inside the AVI, such as the group key, match in both. The file's start time also has no UTC
// offset.
TEST_F(MediaCommands, ProbeACardRecordingAndTheSameAsAFile) {
  const CmdResult card = RunZmcard("probe " + m_card + " --recording PICT0001 --json");
  ASSERT_EQ(card.status, 0) << card.out;
  for (const char* field :
       {"\"width\":1280", "\"height\":480", "\"fps\":30", "\"totalFrames\":60", "\"indexEntries\":62",
        "\"videoIndexEntries\":60", "\"audioChunks\":2", "\"audioFormatTag\":17", "\"sampleRate\":8080",
        "\"channels\":1", "\"frameDurationNs\":33333000", "\"start\":\"2026-01-02T03:04:05+00:00\"", "\"groupKey\":9",
        "\"resolutionCode\":5", "\"header\":\"30303430", "\"gpsRecords\":5", "\"gsensorSamples\":40",
        "\"gsensorSettings\":[1,2,3]"})
    EXPECT_TRUE(Has(card.out, field)) << field << " in " << card.out;
  const CmdResult file = RunZmcard("probe " + m_file + " --json");
  ASSERT_EQ(file.status, 0) << file.out;
  for (const char* field : {"\"totalFrames\":60", "\"start\":\"2026-01-02T03:04:05\"", "\"groupKey\":9",
                            "\"resolutionCode\":5", "\"header\":\"\"", "\"gpsRecords\":0", "\"gsensorSettings\":[1,2,3]"})
    EXPECT_TRUE(Has(file.out, field)) << field << " in " << file.out;
}

TEST_F(MediaCommands, AudioWritesOneSecondPerChunkAndSilenceForDamage) {
  struct Case { std::string args; std::string says; };
  const Case cases[] = {
      {"audio " + m_card + " --recording PICT0001 --out " + m_dir / "a.wav", "2 s of sound, 0 damaged"},
      {"audio " + m_card + " --recording PICT0002 --out " + m_dir / "b.wav", "2 s of sound, 2 damaged"},
      {"audio " + m_file + " --out " + m_dir / "c.wav", "2 s of sound, 0 damaged"},
      {"audio " + m_file + " --out " + m_dir / "d.wav --json",
       "{\"schemaVersion\":1,\"command\":\"audio\",\"result\":\"ok\",\"file\":\"" + m_dir / "d.wav" +
           "\",\"seconds\":2,\"silentSeconds\":0}"},
  };
  for (const auto& c : cases) {
    // What was made is said on standard output, as the other commands do.
    const CmdResult r = RunZmcard(c.args, false);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, c.says)) << r.out;
  }
  // Damaged seconds keep their place as silence, so the length is still 2 s. tr joins the stream
  // row and the duration row, which leaves a space after both.
  const std::string probe = ShellLine("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels:format=duration -of csv=p=0 " +
                                      m_dir / "b.wav" + " | tr '\\n' ' '");
  EXPECT_EQ(probe, "pcm_s16le,8080,1 2.000000 ");
  // cmp prints nothing when the files are equal, so "same" means the card and the file gave
  // identical sound.
  EXPECT_EQ(ShellLine("cmp " + m_dir / "a.wav " + m_dir / "c.wav && echo same"), "same");
}

TEST_F(MediaCommands, BadSourcesAreExplained) {
  struct Case { std::string args; std::string says; };
  const Case cases[] = {
      {"probe " + m_card, "name the recording with --recording"},
      {"probe " + m_card + " --recording PICT0042", "PICT0042 is not on the card"},
      {"probe " + m_file + " --recording PICT0001", "is an AVI file"},
      {"probe " + m_dir.path(), "is a folder"},
      {"probe " + m_dir / "none.avi", "No such file"},
      {"audio " + m_file, "needs --out"},
      {"audio " + m_file + " --out " + m_file + "/in/the/way.wav", "Not a directory"},
  };
  for (const auto& c : cases) {
    const CmdResult r = RunZmcard(c.args);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_TRUE(Has(r.out, c.says)) << c.args << ": " << r.out;
  }
}
