// The playback engine, headless: a facade without a window, the null sound
// device, recordings on a card image laid out by the camera's rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "Clock.h"
#include "HostStorage.h"
#include "ImaAdpcm.h"
#include "JpegFixture.h"
#include "MediaPlayCtrl.h"
#include "MessageRecorder.h"
#include "NullSoundDevice.h"
#include "OffscreenSurface.h"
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

// Records the messages like the main window would receive them. On the end
// message it can hold the play thread a moment after the test has been told,
// so that the test's reaction lands while that thread is still finishing.
// With keepGSensor set it keeps the G-sensor blocks handed over (and frees
// them at the end) instead of freeing them on receipt.
class HoldingSink : public MessageRecorder {
 public:
  ~HoldingSink() override {
    for (uint8_t* block : kept) delete[] block;
  }
  void Post(uint32_t msg, uintptr_t wparam, uintptr_t lparam) override {
    if (msg == UM_GPS_TRACK && lparam) {
      std::lock_guard<std::mutex> lock(keptMx);
      tracks.push_back(*reinterpret_cast<std::vector<_GpsValEntry>*>(lparam));
    }
    if (keepGSensor && (msg == UM_GSENSOR_DATA || msg == UM_GSENSOR_HEADER)) {
      {
        std::lock_guard<std::mutex> lock(keptMx);
        kept.push_back(reinterpret_cast<uint8_t*>(lparam));
        keptMsg.push_back(msg);
      }
      lparam = 0;
    }
    MessageRecorder::Post(msg, wparam, lparam);
    if (msg == UM_PLAY_ENDED && holdMs.load() > 0) SleepMs(static_cast<unsigned>(holdMs.load()));
  }
  std::atomic<int> holdMs{0};
  std::atomic<bool> keepGSensor{false};
  std::mutex keptMx;
  std::vector<uint8_t*> kept;
  std::vector<uint32_t> keptMsg;
  std::vector<std::vector<_GpsValEntry>> tracks;  // copies of every 8045's track
};

class Engine : public ::testing::Test {
 protected:
  // A card whose list holds recordings of the given lengths (a negative
  // length marks one that cannot be played). Recording i gets the G-sensor
  // samples of `gsensor[i]` and the GPS records of `gps[i]` when given.
  void MakeCard(std::vector<int> seconds, const std::vector<std::vector<GSensorSample>>& gsensor = {},
                const std::vector<std::vector<GpsRaw>>& gps = {}) {
    CardImageBuilder b(3 * kGiB);
    b.Recordings(static_cast<int>(seconds.size()));
    const std::string path = m_dir / "card.img";
    ASSERT_TRUE(b.Write(path));
    for (size_t i = 0; i < seconds.size(); ++i) {
      const auto avi = Recording(std::abs(seconds[i]), static_cast<uint8_t>(i), seconds[i] < 0);
      std::string err;
      const std::vector<GSensorSample>* gs = i < gsensor.size() ? &gsensor[i] : nullptr;
      const std::vector<GpsRaw>* track = i < gps.size() ? &gps[i] : nullptr;
      ASSERT_TRUE(PlaceRecordingInArea(path, b.AreaStart(3 + 4096 * static_cast<int32_t>(i)), avi, gs, track, &err))
          << err;
    }
    ASSERT_TRUE(Host().RegisterCard(path, nullptr));
    ASSERT_EQ(QDiskSystem::Instance().Init(path), 0);
    m_facade.SetNotifySink(&m_sink);
    if (m_withSound) m_facade.SetSoundDevice(&m_sound);
    if (m_view) m_facade.SetViewSurfaces(m_view.get(), nullptr);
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
  HoldingSink m_sink;
  NullSoundDevice m_sound;
  bool m_withSound = true;  // cleared before MakeCard: a machine with no sound output
  std::unique_ptr<OffscreenSurface> m_view;  // set before MakeCard to have a video output
  ZMCtrl m_facade;
  MediaPlayCtrl* m_player = nullptr;
  Observer m_obs;

  // Plays list entry `index` to its end.
  void PlayToEnd(int index) {
    const int ends = m_sink.Count(UM_PLAY_ENDED);
    ASSERT_EQ(m_player->PlayIndex(index), 0);
    ASSERT_EQ(m_player->Play(), 0);
    ASSERT_TRUE(m_sink.WaitFor(UM_PLAY_ENDED, ends + 1, 20000));
  }
  // Waits until the observer has seen a frame of play for which `pred` holds.
  template <typename Pred>
  bool WaitForFrame(Pred pred, int ms = 10000) {
    for (int waited = 0; waited < ms; waited += 5) {
      {
        std::lock_guard<std::mutex> lock(m_obs.mx);
        for (const auto& f : m_obs.frames)
          if (pred(f.first, f.second)) return true;
      }
      SleepMs(5);
    }
    return false;
  }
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

// With no sound output, or one that went away for good, the pictures keep
// their own clock: play runs through to the end, never back to frame 0.
TEST_F(Engine, WithoutSoundThePicturesPlayOnTheirOwnClock) {
  for (const bool deviceLost : {false, true}) {
    SCOPED_TRACE(deviceLost ? "sound device lost for good" : "no sound device");
    m_withSound = deviceLost;
    MakeCard({2});
    if (deviceLost) m_sound.LoseBuffer(false);
    m_sink.Clear();
    PlayToEnd(0);
    std::lock_guard<std::mutex> lock(m_obs.mx);
    int shown = 0;
    uint32_t last = 0;
    bool backwards = false;
    for (const auto& [file, frame] : m_obs.frames) {
      if (file != 0) continue;
      if (shown++ > 0 && frame < last) backwards = true;
      last = frame;
    }
    EXPECT_FALSE(backwards) << "play went back to an earlier frame";
    EXPECT_GE(shown, 55);
    m_obs.frames.clear();
    m_player->SetObserver(nullptr);
    m_facade.DestroyPlayer();
    QDiskSystem::Instance().CloseCard();
    m_player = nullptr;
  }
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

// A run starts on rings the previous run left full: a pause right after Play
// must not show (or read) a frame of before the seek.
TEST_F(Engine, PlayThenPauseAtOnceShowsNothingLeftFromTheRunBefore) {
  MakeCard({8});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  ASSERT_EQ(m_player->Play(), 0);
  ASSERT_TRUE(WaitForFrame([](uint32_t, uint32_t no) { return no >= 5; }));
  ASSERT_EQ(m_player->Pause(), 0);
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    // Far from where the frames read ahead last time lie.
    const int target = m_player->Seek(round % 2 ? 30 : 180);
    ASSERT_TRUE(target == 30 || target == 180) << target;
    size_t seen;
    {
      std::lock_guard<std::mutex> lock(m_obs.mx);
      seen = m_obs.frames.size();
    }
    ASSERT_EQ(m_player->Play(), 0);
    // The pause lands anywhere in the run's first steps.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400));
    ASSERT_EQ(m_player->Pause(), 0);
    std::lock_guard<std::mutex> lock(m_obs.mx);
    for (size_t i = seen; i < m_obs.frames.size(); ++i) {
      const uint32_t no = m_obs.frames[i].second;
      ASSERT_TRUE(no >= static_cast<uint32_t>(target) && no < static_cast<uint32_t>(target) + 100)
          << "round " << round << ": frame " << no << " shown after a seek to " << target;
    }
  }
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

// The main window may act on the end message at once, while the play thread
// is still on its way out: each reaction must find the controller settled.
TEST_F(Engine, ActingOnTheEndMessageAtOnce) {
  MakeCard({1, 1});
  m_sink.holdMs = 50;
  auto framesOf = [&](uint32_t file) {
    std::lock_guard<std::mutex> lock(m_obs.mx);
    return std::count_if(m_obs.frames.begin(), m_obs.frames.end(), [&](const auto& f) { return f.first == file; });
  };
  const std::vector<std::pair<const char*, std::function<void()>>> reactions = {
      {"play again",
       [&] {
         const int ends = m_sink.Count(UM_PLAY_ENDED);
         ASSERT_EQ(m_player->Play(), 0);
         EXPECT_TRUE(m_player->IsPlaying());
         EXPECT_TRUE(m_sink.WaitFor(UM_PLAY_ENDED, ends + 1, 20000)) << "Play after the end started no run";
       }},
      {"open the next and play it",
       [&] {
         const int ends = m_sink.Count(UM_PLAY_ENDED);
         const auto before = framesOf(1);
         ASSERT_EQ(m_player->PlayIndex(1), 0);
         EXPECT_EQ(m_player->FileIndex(), 1);
         ASSERT_EQ(m_player->Play(), 0);
         ASSERT_TRUE(m_sink.WaitFor(UM_PLAY_ENDED, ends + 1, 20000));
         EXPECT_GE(framesOf(1) - before, 25);
       }},
      {"close the recording",
       [&] {
         ASSERT_EQ(m_player->CloseCurrent(), 0);
         EXPECT_EQ(m_player->Play(), 1);  // nothing open
       }},
      {"close everything",
       [&] {
         m_player->Close();
         EXPECT_EQ(m_player->PlayState(), 0);
         EXPECT_EQ(m_player->Play(), 1);
         // Closed readers are attached again by choosing the source.
         ASSERT_EQ(m_player->SelectSource(MediaPlayCtrl::kSourceCard), 0);
         ASSERT_EQ(m_player->LoadFileList(""), 2);
       }},
      {"choose the source again",
       [&] {
         ASSERT_EQ(m_player->SelectSource(MediaPlayCtrl::kSourceCard), 0);
         ASSERT_EQ(m_player->LoadFileList(""), 2);
         EXPECT_EQ(m_player->PlayIndex(1), 0);
       }},
      {"destroy the player",
       [&] {
         m_player->SetObserver(nullptr);
         m_facade.DestroyPlayer();
         m_player = m_facade.CreatePlayer();
         m_player->SetObserver(&m_obs);
         ASSERT_EQ(m_player->SelectSource(MediaPlayCtrl::kSourceCard), 0);
         ASSERT_EQ(m_player->LoadFileList(""), 2);
       }},
  };
  for (const auto& [name, react] : reactions) {
    SCOPED_TRACE(name);
    PlayToEnd(0);
    react();
    if (m_player->IsPlaying()) m_player->Stop();
    EXPECT_FALSE(m_player->IsPlaying());
  }
}

// A stop that comes right behind a seek during play leaves seeking working.
TEST_F(Engine, StopRightAfterSeekKeepsSeeking) {
  MakeCard({3});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  ASSERT_EQ(m_player->Play(), 0);
  ASSERT_TRUE(WaitForFrame([](uint32_t, uint32_t no) { return no >= 3; }));
  EXPECT_EQ(m_player->Seek(62), 62);
  ASSERT_EQ(m_player->Stop(), 0);
  EXPECT_EQ(m_player->PlayState(), 3);
  // Stopped: the seek is carried out at once.
  EXPECT_EQ(m_player->Seek(30), 30);
  EXPECT_EQ(m_sink.LastPosition(), 30u);
  // Playing: the play thread carries it out.
  ASSERT_EQ(m_player->Play(), 0);
  EXPECT_EQ(m_player->Seek(62), 62);
  EXPECT_TRUE(WaitForFrame([](uint32_t, uint32_t no) { return no >= 62; }));
  m_player->Stop();
}

// Loading a new list stops play before the list the threads read is replaced.
TEST_F(Engine, LoadingAListWhilePlayingStopsPlayFirst) {
  MakeCard({3, 3});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  ASSERT_EQ(m_player->Play(), 0);
  ASSERT_TRUE(WaitForFrame([](uint32_t, uint32_t no) { return no >= 3; }));
  EXPECT_EQ(m_player->LoadFileList(""), 2);
  EXPECT_FALSE(m_player->IsPlaying());
  EXPECT_EQ(m_player->PlayState(), 3);
  EXPECT_EQ(m_player->FileIndex(), 0);
  // The new list plays.
  ASSERT_EQ(m_player->PlayIndex(1), 0);
  ASSERT_EQ(m_player->Play(), 0);
  EXPECT_TRUE(WaitForFrame([](uint32_t file, uint32_t no) { return file == 1 && no >= 3; }));
  m_player->Stop();
}

// The G-sensor header and samples handed over with 8036 and 8035 are the
// receiver's: opening the next recording leaves them as they were.
TEST_F(Engine, GSensorBlocksHandedOverStayValid) {
  const std::vector<GSensorSample> a = {{0, 100, -200, 300}, {10, 1, 2, 3}};
  const std::vector<GSensorSample> b = {{0, -7, 8, -9}};
  MakeCard({1, 1}, {a, b});
  m_sink.keepGSensor = true;
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  ASSERT_EQ(m_player->PlayIndex(1), 0);
  std::lock_guard<std::mutex> lock(m_sink.keptMx);
  // Open of a: header, samples; close of a: header (size 0); open of b: header, samples.
  ASSERT_EQ(m_sink.keptMsg, (std::vector<uint32_t>{UM_GSENSOR_HEADER, UM_GSENSOR_DATA, UM_GSENSOR_HEADER,
                                                   UM_GSENSOR_HEADER, UM_GSENSOR_DATA}));
  auto samplesAre = [](const uint8_t* block, const std::vector<GSensorSample>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
      const GSensorSample s = ParseGSensorSample(block + 8 * i);
      if (s.timeStamp != want[i].timeStamp || s.x != want[i].x || s.y != want[i].y || s.z != want[i].z) return false;
    }
    return true;
  };
  EXPECT_EQ(get_le32(m_sink.kept[0]), 8 * a.size());
  EXPECT_TRUE(samplesAre(m_sink.kept[1], a));
  EXPECT_EQ(get_le32(m_sink.kept[2]), 0u);
  EXPECT_EQ(get_le32(m_sink.kept[3]), 8 * b.size());
  EXPECT_TRUE(samplesAre(m_sink.kept[4], b));
}

// Every opened recording hands its whole converted GPS track over with 8045,
// an empty one when it has none (so a map drops the previous track).
TEST_F(Engine, OpeningARecordingHandsOverItsGpsTrack) {
  auto raw = [](uint16_t t, char status, uint16_t lat, uint16_t latFrac, uint16_t lon, uint16_t lonFrac) {
    GpsRaw g{};
    g.timeStamp = t;
    g.status = status;
    g.latWhole = lat, g.latFrac = latFrac, g.latDigits = 2, g.latHemi = 'N';
    g.lonWhole = lon, g.lonFrac = lonFrac, g.lonDigits = 2, g.lonHemi = 'E';
    g.speedWhole = 40;
    return g;
  };
  const std::vector<GpsRaw> a = {raw(0, 'B', 52, 50, 13, 25), raw(1, 'V', 0, 0, 0, 0), raw(2, 'B', 52, 75, 13, 50)};
  MakeCard({1, 1}, {}, {a, {}});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  ASSERT_EQ(m_player->PlayIndex(1), 0);
  std::lock_guard<std::mutex> lock(m_sink.keptMx);
  ASSERT_EQ(m_sink.tracks.size(), 2u);
  const auto& t = m_sink.tracks[0];
  ASSERT_EQ(t.size(), 3u);
  const double want[3][3] = {{1, 52.5, 13.25}, {0, 52.5, 13.25}, {1, 52.75, 13.5}};  // no fix keeps the place
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Copies: the entries are packed.
    const unsigned stamp = t[i].timeStamp, valid = t[i].valid;
    const double lat = t[i].latitude, lon = t[i].longitude;
    EXPECT_EQ(stamp, i);
    EXPECT_EQ(valid, want[i][0]);
    EXPECT_DOUBLE_EQ(lat, want[i][1]);
    EXPECT_DOUBLE_EQ(lon, want[i][2]);
  }
  EXPECT_TRUE(m_sink.tracks[1].empty());
}

// The path of the last snapshot is read by the window while the play thread
// takes snapshots.
TEST_F(Engine, LastSnapshotPathWhilePlaying) {
  m_view = std::make_unique<OffscreenSurface>(320, 240);
  MakeCard({3});
  ASSERT_EQ(m_player->PlayIndex(0), 0);
  ASSERT_EQ(m_player->Play(), 0);
  std::string last;
  for (int i = 0; i < 100 && last.empty(); ++i) {
    m_facade.RequestSnapshot(m_dir / ("shot" + std::to_string(i) + ".jpg"));
    for (int k = 0; k < 20 && last.empty(); ++k) {
      last = m_facade.LastSnapshotPath();
      SleepMs(2);
    }
  }
  m_player->Stop();
  ASSERT_FALSE(last.empty());
  EXPECT_TRUE(std::filesystem::exists(last)) << last;
}

// Every accepted request is answered once with 8044 (1 written, 0 not):
// at once when no picture is shown, at the next frame while playing, from
// the shown picture while paused; a failure keeps its reason.
TEST_F(Engine, SnapshotRequestAnsweredOnce) {
  m_view = std::make_unique<OffscreenSurface>(320, 240);
  MakeCard({3});
  auto answers = [&] {
    std::vector<uintptr_t> out;
    for (const auto& m : m_sink.Sequence())
      if (m.msg == UM_SNAPSHOT_DONE) out.push_back(m.value);
    return out;
  };
  namespace fs = std::filesystem;

  ASSERT_TRUE(m_facade.RequestSnapshot(m_dir / "early"));
  ASSERT_TRUE(m_sink.WaitFor(UM_SNAPSHOT_DONE, 1, 3000));
  EXPECT_EQ(answers(), std::vector<uintptr_t>{0});
  EXPECT_FALSE(m_facade.LastSnapshotError().empty());
  EXPECT_FALSE(fs::exists(m_dir / "early.jpg"));

  ASSERT_EQ(m_player->PlayIndex(0), 0);
  ASSERT_EQ(m_player->Play(), 0);
  ASSERT_TRUE(m_facade.RequestSnapshot(m_dir / "one"));
  ASSERT_TRUE(m_sink.WaitFor(UM_SNAPSHOT_DONE, 2, 5000));
  SleepMs(300);  // more frames drawn, still one answer
  m_player->Pause();
  EXPECT_EQ(answers(), (std::vector<uintptr_t>{0, 1}));
  EXPECT_TRUE(fs::exists(m_dir / "one.jpg"));
  EXPECT_EQ(m_facade.LastSnapshotPath(), m_dir / "one.jpg");
  EXPECT_EQ(m_facade.LastSnapshotError(), "");

  ASSERT_TRUE(m_facade.RequestSnapshot(m_dir / "missing/two"));
  ASSERT_TRUE(m_sink.WaitFor(UM_SNAPSHOT_DONE, 3, 3000));
  EXPECT_EQ(answers(), (std::vector<uintptr_t>{0, 1, 0}));
  EXPECT_FALSE(m_facade.LastSnapshotError().empty());
  EXPECT_EQ(m_facade.LastSnapshotPath(), "");

  ASSERT_TRUE(m_facade.RequestSnapshot(m_dir / "three.jpg"));
  ASSERT_TRUE(m_sink.WaitFor(UM_SNAPSHOT_DONE, 4, 3000));
  m_facade.RepaintVideo();  // a repaint takes no second picture
  EXPECT_EQ(answers(), (std::vector<uintptr_t>{0, 1, 0, 1}));
  EXPECT_TRUE(fs::exists(m_dir / "three.jpg"));
  EXPECT_FALSE(m_facade.SnapshotPending(0) || m_facade.SnapshotPending(1));
  m_player->Stop();
}

// Any order of calls from the window's thread, with the engine's threads
// running: every call returns, and the controller never claims to play
// without a play thread. The sanitizer builds look for races and misuse.
TEST_F(Engine, RandomCallsFromOneThread) {
  MakeCard({1, 2, 1});
  std::mt19937 rng(20261213);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int i = 0; i < 400; ++i) {
    const int op = pick(12);
    const uint64_t t0 = NowNs();
    switch (op) {
      case 0:
      case 1:
        if (m_player->Play() == 0) {
          EXPECT_TRUE(m_player->GinThread<PlayCtrl>::IsAlive());
        }
        break;
      case 2: m_player->Pause(); break;
      case 3: m_player->Stop(); break;
      case 4: m_player->Seek(pick(70)); break;
      case 5: m_player->SetSpeed(pick(9)); break;
      case 6:
      case 7: m_player->PlayIndex(pick(3)); break;
      case 8: m_player->CloseCurrent(); break;
      case 9: m_player->Close(); break;
      case 10:
        m_player->SelectSource(MediaPlayCtrl::kSourceCard);
        m_player->LoadFileList("");
        break;
      case 11:
        if (pick(4) == 0) {
          m_player->SetObserver(nullptr);
          m_facade.DestroyPlayer();
          m_player = m_facade.CreatePlayer();
          m_player->SetObserver(&m_obs);
          m_player->SelectSource(MediaPlayCtrl::kSourceCard);
        }
        m_player->LoadFileList("");
        break;
    }
    EXPECT_LT((NowNs() - t0) / 1000000, 5000u) << "call " << op << " hung";
    const bool alive = m_player->GinThread<PlayCtrl>::IsAlive();
    if (m_player->IsPlaying()) {
      EXPECT_TRUE(alive) << "playing without a play thread after call " << op;
    }
    SleepMs(static_cast<unsigned>(pick(25)));
  }
  // Still fully working afterwards.
  m_player->SetSpeed(4);
  ASSERT_EQ(m_player->SelectSource(MediaPlayCtrl::kSourceCard), 0);
  ASSERT_EQ(m_player->LoadFileList(""), 3);
  PlayToEnd(0);
  ASSERT_EQ(m_player->Stop(), 0);  // waits for the play thread on its way out
  EXPECT_FALSE(m_player->IsPlaying());
  EXPECT_EQ(m_player->PlayState(), 3);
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
