// The playback engine, headless: a facade without a window, the null sound
// device, recordings on a card image laid out by the camera's rules.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>

#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "Clock.h"
#include "HostStorage.h"
#include "ImaAdpcm.h"
#include "JpegFixture.h"
#include "MediaPlayCtrl.h"
#include "MessageRecorder.h"
#include "NullSoundDevice.h"
#include "QDiskSystem.h"
#include "RecordingFixture.h"
#include "TestUtil.h"
#include "ZMCtrl.h"

using namespace zm;
using namespace zm::test;

namespace {

// A recording of `seconds` seconds; a broken one has no movie list and
// cannot be played.
std::vector<uint8_t> Recording(int seconds, uint8_t minute, bool broken = false) {
  auto avi = ToneRecording(seconds, minute, 64, 48);
  if (broken) std::memcpy(avi.data() + 508, "junk", 4);
  return avi;
}

// Records the controller's events and the frames shown.
class Observer : public PlaybackObserver {
 public:
  void OnPresented(const PlayFrame& f) override {
    std::lock_guard<std::mutex> lock(mx);
    frames.push_back({f.fileIndex, f.frameNo});
  }
  void OnSound(const PlayAudio& a, int) override {
    std::lock_guard<std::mutex> lock(mx);
    sounds.push_back(a.fileIndex);
  }
  std::mutex mx;
  std::vector<std::pair<uint32_t, uint32_t>> frames;
  std::vector<uint32_t> sounds;
};

class Engine : public ::testing::Test {
 protected:
  // A card whose list holds recordings of the given lengths (a negative
  // length marks one that cannot be played).
  void MakeCard(std::vector<int> seconds) {
    CardImageBuilder b(3 * kGiB);
    b.Recordings(static_cast<int>(seconds.size()));
    const std::string path = m_dir / "card.img";
    ASSERT_TRUE(b.Write(path));
    for (size_t i = 0; i < seconds.size(); ++i) {
      const auto avi = Recording(std::abs(seconds[i]), static_cast<uint8_t>(i), seconds[i] < 0);
      std::string err;
      ASSERT_TRUE(PlaceRecordingInArea(path, b.AreaStart(3 + 4096 * static_cast<int32_t>(i)), avi, nullptr, nullptr, &err))
          << err;
    }
    ASSERT_TRUE(Host().RegisterCard(path, nullptr));
    ASSERT_EQ(QDiskSystem::Instance().Init(path), 0);
    m_facade.SetNotifySink(&m_sink);
    m_facade.SetSoundDevice(&m_sound);
    m_player = m_facade.CreatePlayer();
    m_player->SetObserver(&m_obs);
    m_player->SelectSource(MediaPlayCtrl::kSourceCard);
    ASSERT_EQ(m_player->LoadFileList(""), static_cast<int>(seconds.size()));
  }
  void TearDown() override {
    if (m_player) m_player->SetObserver(nullptr);
    m_facade.DestroyPlayer();
    QDiskSystem::Instance().CloseCard();
  }
  std::vector<uint32_t> Sequence() {
    std::vector<uint32_t> out;
    for (const auto& m : m_sink.Sequence()) out.push_back(m.msg);
    return out;
  }

  TempDir m_dir;
  MessageRecorder m_sink;
  NullSoundDevice m_sound;
  ZMCtrl m_facade;
  MediaPlayCtrl* m_player = nullptr;
  Observer m_obs;
};

}  // namespace

TEST_F(Engine, ListPlaysBackToBackAndEndsAtFrameZero) {
  MakeCard({1, 1, 1});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  m_sink.Clear();
  ASSERT_EQ(m_player->Play(), 0);
  ASSERT_TRUE(m_sink.WaitFor(UM_PLAY_ENDED, 1, 15000));
  for (int i = 0; i < 200 && m_player->PlayState() != 3; ++i) SleepMs(5);
  EXPECT_EQ(m_player->PlayState(), 3);
  EXPECT_EQ(m_sink.Count(UM_NEXT_FILE), 2);  // two changes of recording
  EXPECT_EQ(m_sink.LastPosition(), 0u);      // back at frame 0
  std::lock_guard<std::mutex> lock(m_obs.mx);
  std::vector<int> perFile(3, 0);
  for (const auto& [file, frame] : m_obs.frames) perFile[file]++;
  for (int f = 0; f < 3; ++f) EXPECT_GE(perFile[f], 28) << "recording " << f << ": " << perFile[0] << " " << perFile[1] << " " << perFile[2];  // nearly all 30 shown
  EXPECT_GE(m_obs.sounds.size(), 3u);
  // Every change of recording reports, in this order: frame count, slider
  // reset, next file.
  const auto seq = Sequence();
  int changes = 0;
  for (size_t i = 0; i + 2 < seq.size(); ++i)
    if (seq[i] == UM_FRAME_COUNT && seq[i + 1] == UM_SLIDER_RESET && seq[i + 2] == UM_NEXT_FILE) ++changes;
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(seq.back(), UM_PLAY_ENDED);
}

TEST_F(Engine, UnplayableMiddleRecordingIsSkippedWithFrameCountZero) {
  MakeCard({1, -1, 1});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  m_sink.Clear();
  ASSERT_EQ(m_player->Play(), 0);
  ASSERT_TRUE(m_sink.WaitFor(UM_PLAY_ENDED, 1, 15000));
  std::lock_guard<std::mutex> lock(m_obs.mx);
  bool first = false, last = false;
  for (const auto& [file, frame] : m_obs.frames) {
    EXPECT_NE(file, 1u);
    first |= file == 0;
    last |= file == 2;
  }
  EXPECT_TRUE(first && last);
  bool zeroCount = false;
  for (const auto& m : m_sink.Sequence()) zeroCount |= m.msg == UM_FRAME_COUNT && m.value == 0;
  EXPECT_TRUE(zeroCount);
}

TEST_F(Engine, PauseSeekAndStop) {
  MakeCard({3});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  EXPECT_EQ(m_player->Pause(), 1);  // not playing
  ASSERT_EQ(m_player->Play(), 0);
  SleepMs(600);
  ASSERT_EQ(m_player->Pause(), 0);
  EXPECT_EQ(m_player->PlayState(), 2);
  // Seek while paused: the picture moves at once to the second's start.
  EXPECT_EQ(m_player->Seek(75), 60);
  EXPECT_EQ(m_sink.LastPosition(), 60u);
  // Stop from pause: back to frame 0.
  ASSERT_EQ(m_player->Stop(), 0);
  EXPECT_EQ(m_player->PlayState(), 3);
  EXPECT_EQ(m_sink.LastPosition(), 0u);
  // Seek while playing is carried out by the play thread.
  ASSERT_EQ(m_player->Play(), 0);
  SleepMs(300);
  EXPECT_EQ(m_player->Seek(62), 62);
  SleepMs(600);
  {
    std::lock_guard<std::mutex> lock(m_obs.mx);
    ASSERT_FALSE(m_obs.frames.empty());
    EXPECT_GE(m_obs.frames.back().second, 60u);
  }
  ASSERT_EQ(m_player->Stop(), 0);
  EXPECT_EQ(m_player->PlayState(), 3);
}

TEST_F(Engine, SpeedsPlayVideoOnlyAndNormalSpeedResumesSound) {
  MakeCard({6});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  m_player->SetSpeed(8);  // 5x
  m_facade.SetSpeedIndex(8);
  m_player->SetSpeed(9);  // ignored
  EXPECT_EQ(m_player->Speed(), 8);
  const uint64_t t0 = NowNs();
  ASSERT_EQ(m_player->Play(), 0);
  SleepMs(500);
  size_t soundsAtFast;
  {
    std::lock_guard<std::mutex> lock(m_obs.mx);
    soundsAtFast = m_obs.sounds.size();
    EXPECT_GT(m_obs.frames.size(), 40u);  // far more than 0.5 s of normal play
  }
  m_player->SetSpeed(4);
  m_facade.SetSpeedIndex(4);
  SleepMs(1500);
  {
    std::lock_guard<std::mutex> lock(m_obs.mx);
    EXPECT_GT(m_obs.sounds.size(), soundsAtFast);  // sound again, in step
  }
  EXPECT_EQ(soundsAtFast, 0u);
  m_player->Stop();
  (void)t0;
}

TEST(Facade, SpeedCodesVolumeAndSource) {
  const int codes[9] = {9, 8, 7, 6, 1, 2, 3, 4, 5};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(ZMCtrl::SpeedCode(i), codes[i]);
  EXPECT_EQ(ZMCtrl::VolumeOf(0), -10000);
  EXPECT_EQ(ZMCtrl::VolumeOf(5), -1000);
  EXPECT_EQ(ZMCtrl::VolumeOf(10), 0);
  ZMCtrl f;
  EXPECT_TRUE(f.OpenSource(" car2://3 "));
  EXPECT_EQ(f.SourcePath(), "3");
  EXPECT_FALSE(f.OpenSource("CAR2://3"));
  EXPECT_FALSE(f.RequestSnapshot(""));
  EXPECT_TRUE(f.RequestSnapshot("/tmp/x"));
  EXPECT_TRUE(f.SnapshotPending(0));
  EXPECT_FALSE(f.RequestSnapshot("/tmp/y"));  // both still pending
}

TEST(PlayList, OrderingThenGroupingByKey) {
  auto rec = [](uint8_t minute, uint16_t key) {
    ZMFileInfo f;
    const uint8_t start[6] = {26, 1, 1, 10, minute, 0};
    std::memcpy(f.info + ZMFileInfo::kStart, start, 6);
    put_le16(f.info + ZMFileInfo::kGroupKey, key);
    f.path = std::to_string(minute);
    return f;
  };
  std::vector<ZMFileInfo> files = {rec(5, 7), rec(2, 3), rec(0, 7), rec(9, 3), rec(1, 9)};
  MediaPlayCtrl::OrderAndGroup(&files);
  std::vector<std::string> order;
  for (const auto& f : files) order.push_back(f.path);
  EXPECT_EQ(order, (std::vector<std::string>{"0", "5", "1", "2", "9"}));
}
