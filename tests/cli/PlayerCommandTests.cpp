// zmcard list and play on a small card: two recordings of one drive, a
// locked one of another day, and a damaged one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "ImaAdpcm.h"
#include "JpegFixture.h"
#include "CliRunner.h"
#include "SharedDemoCard.h"
#include "TestUtil.h"

using namespace zm;
using namespace zm::test;

namespace {

std::vector<uint8_t> Recording(int seconds, const uint8_t start[6], uint8_t key) {
  static const auto frame = CameraFrame(EncodeTestFrame(64, 48));
  CameraRecordingSettings s;
  s.width = 1280;  // the header's size; the frames themselves are small
  s.height = 720;
  std::memcpy(s.start, start, 6);
  s.groupKey = key;
  CameraRecordingWriter w(s);
  std::vector<int16_t> pcm(8080);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>(6000 * std::sin(i * 0.2));
  const auto chunk = ImaAdpcmEncode(pcm.data(), pcm.size(), 256);
  for (int sec = 0; sec < seconds; ++sec) {
    for (int f = 0; f < 30; ++f) w.AddVideoFrame(frame);
    w.AddAudioChunk(chunk);
  }
  return w.Finish();
}

}  // namespace

TEST(PlayerCommands, ListAndPlayASmallCard) {
  TempDir dir;
  const std::string card = dir / "card.img";
  CardImageBuilder b(3 * kGiB);
  b.Recordings(4).Lock(2, 0x02);
  ASSERT_TRUE(b.Write(card));
  const uint8_t t1[6] = {26, 6, 1, 9, 0, 0}, t2[6] = {26, 6, 1, 9, 0, 2}, t3[6] = {26, 6, 2, 7, 0, 0},
                t4[6] = {26, 6, 3, 7, 0, 0};
  std::string err;
  // Catalog order differs from time order: PICT0001 is the later half of the drive.
  ASSERT_TRUE(PlaceRecordingInArea(card, b.AreaStart(3), Recording(2, t2, 1), nullptr, nullptr, &err)) << err;
  ASSERT_TRUE(PlaceRecordingInArea(card, b.AreaStart(4099), Recording(2, t1, 1), nullptr, nullptr, &err)) << err;
  ASSERT_TRUE(PlaceRecordingInArea(card, b.AreaStart(8195), Recording(1, t3, 2), nullptr, nullptr, &err)) << err;
  ASSERT_TRUE(PlaceRecordingInArea(card, b.AreaStart(12291), Recording(0, t4, 3), nullptr, nullptr, &err)) << err;

  const CmdResult list = RunZmcard("list " + card + " --json");
  ASSERT_EQ(list.status, 0) << list.out;
  for (const char* part :
       {"{\"order\":0,\"name\":\"PICT0002\",\"catalogSlot\":1,\"row\":1,\"start\":\"2026-06-01T09:00:00+00:00\","
        "\"end\":\"2026-06-01T09:00:02+00:00\",\"frames\":60,\"fps\":30,\"resolution\":\"HD\"",
        "{\"order\":1,\"name\":\"PICT0001\",\"catalogSlot\":0,\"row\":1,",
        "\"name\":\"PICT0003\",\"catalogSlot\":2,\"row\":2,", "\"lockFlags\":2,\"locked\":true",
        "\"name\":\"PICT0004\",\"catalogSlot\":3,\"row\":3,", "\"damaged\":true",
        "{\"row\":1,\"id\":\"001\",\"resolution\":\"HD\",\"start\":\"2026-06-01T09:00:00+00:00\",\"lengthSeconds\":4",
        "\"first\":0,\"count\":2}", "{\"row\":2,\"id\":\"002 -Locked\"", "{\"row\":3,\"id\":\"003 -Damaged\""})
    EXPECT_TRUE(Has(list.out, part)) << part << " in " << list.out;

  const CmdResult play = RunZmcard("play " + card + " --json");
  ASSERT_EQ(play.status, 0) << play.out;
  // The damaged last recording cannot be played: it is skipped with its own
  // next-file notice and a frame count of 0.
  for (const char* part : {"\"recordings\":3", "\"switches\":2", "{\"code\":8024,\"name\":\"UM_PLAY_ENDED\",\"count\":1}", "{\"code\":8027,\"name\":\"UM_NEXT_FILE\",\"count\":3}", "{\"code\":8038,\"name\":\"UM_FRAME_COUNT\",\"count\":3}", "\"endedAt\":3"})
    EXPECT_TRUE(Has(play.out, part)) << part << " in " << play.out;
  const auto presented = play.out.find("\"presented\":");
  ASSERT_NE(presented, std::string::npos);
  EXPECT_GE(std::atoi(play.out.c_str() + presented + 12), 145);  // 150 frames, a few may be dropped
  EXPECT_EQ(RunZmcard("play " + card + " --speed 9").status, 2);
  EXPECT_EQ(RunZmcard("play " + card + " --from 7").status, 2);

  // The first row backed up into one file named after the group's start.
  const std::string out = dir / "backup";
  ASSERT_EQ(ShellLine("mkdir -p " + out + " && echo ok"), "ok");
  const CmdResult backup = RunZmcard("backup " + card + " --group 1 --out " + out + " --json");
  ASSERT_EQ(backup.status, 0) << backup.out;
  const std::string file = out + "/G2026-06-01-09-00-00-0.avi";
  for (const std::string& part : {"\"files\":[\"" + file + "\"]", std::string("\"frames\":120"),
                                 std::string("\"seconds\":4"), std::string("{\"code\":8025,\"name\":\"UM_JOB_DONE\",\"count\":1}"), std::string("\"result\":\"ok\"")})
    EXPECT_TRUE(Has(backup.out, part)) << part << " in " << backup.out;
  EXPECT_EQ(ShellLine("ffprobe -v error -select_streams v -show_entries stream=nb_frames -of csv=p=0 " + file), "120");
  EXPECT_EQ(RunZmcard("backup " + card + " --group 1 --out " + out + " --channel 4").status, 2);

  // The backup of an HD recording reads back: as a file, in its folder, played.
  for (const std::string& source : {file, out}) {
    const CmdResult again = RunZmcard("list " + source + " --json");
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_TRUE(Has(again.out, "\"frames\":120,\"fps\":30,\"resolution\":\"HD\"")) << again.out;
  }
  const CmdResult replay = RunZmcard("play " + file + " --json");
  EXPECT_EQ(replay.status, 0) << replay.out;
  EXPECT_TRUE(Has(replay.out, "\"recordings\":1")) << replay.out;
}

// The sound reported is the sound heard up to the last frame shown, not
// what was queued for the device ahead of it (3 s played once said 6 s).
TEST(PlayerCommands, SoundHeardFollowsThePicture) {
  std::string why;
  const std::string card = SharedDemoCard(&why);
  ASSERT_FALSE(card.empty()) << why;
  const CmdResult r = RunZmcard("play " + card + " --seconds 3 --json", false);
  ASSERT_EQ(r.status, 0) << r.out;
  auto number = [&](const std::string& key) {
    const size_t at = r.out.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + key.size() + 3);
  };
  const int presented = number("presented"), heard = number("soundSeconds");
  ASSERT_GT(presented, 0) << r.out;
  // A chunk counts once its first frame is shown: at most one more than
  // the whole seconds of picture.
  EXPECT_GE(heard, presented / 30) << r.out;
  EXPECT_LE(heard, (presented + 29) / 30 + 1) << r.out;
  EXPECT_LE(heard, 4) << r.out;
}
