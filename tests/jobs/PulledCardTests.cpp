// The card pulled while it is in use: card images attached to loop devices,
// the backing file truncated to nothing and the device resized, as a card
// taken out of its reader looks to the program. Playback reports the lost
// source, a job ends with its failure message; nothing hangs.
#include <gtest/gtest.h>

#include "CardRequest.h"
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "HostStorage.h"
#include "ImaAdpcm.h"
#include "JpegFixture.h"
#include "MessageRecorder.h"
#include "NullSoundDevice.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "RecordingFixture.h"
#include "TestUtil.h"
#include "ZMFunctions.h"

using namespace zm;
using namespace zm::test;
using namespace std::chrono_literals;

namespace {

struct FacadeDeleter {
  void operator()(ZMCtrl* f) const { ZMCtrl_Destroy(f); }
};

class PulledCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!IsRoot()) GTEST_SKIP() << "needs root to attach card images to loop devices";
    CardImageBuilder b(3 * kGiB);
    b.Recordings(3);
    m_image = m_dir / "card.img";
    ASSERT_TRUE(b.Write(m_image));
    for (int i = 0; i < 3; ++i) {
      std::string err;
      ASSERT_TRUE(PlaceRecordingInArea(m_image, b.AreaStart(3 + 4096 * i), ToneRecording(20, static_cast<uint8_t>(i), 320, 240),
                                       nullptr, nullptr, &err))
          << err;
    }
    m_loop = ShellLine("losetup -f --show " + m_image + " 2>/dev/null");
    if (m_loop.empty()) GTEST_SKIP() << "losetup could not attach a loop device here";
    std::string why;
    ASSERT_TRUE(Host().RegisterCard(m_loop, &why)) << why;
    m_facade.reset(ZMCtrl_Create());
    ZMCtrl_SetNotifyWindow(m_facade.get(), &m_sink);
    m_facade->SetSoundDevice(&m_sound);
  }
  void TearDown() override {
    m_facade.reset();
    QDiskSystem::Instance().CloseCard();
    if (!m_loop.empty()) ShellLine("losetup -d " + m_loop);
  }
  void Pull() {
    ASSERT_EQ(truncate(m_image.c_str(), 0), 0);
    ShellLine("losetup -c " + m_loop);
  }

  TempDir m_dir;
  std::string m_image, m_loop;
  MessageRecorder m_sink;
  NullSoundDevice m_sound;
  std::unique_ptr<ZMCtrl, FacadeDeleter> m_facade;
};

}  // namespace

TEST_F(PulledCard, DuringPlayback) {
  MediaPlayCtrl* p = ZMCtrl_CreatePlayer(m_facade.get());
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(ZMCtrl_CardOpen(m_loop), 0);
  ZMPlayer_SelectSource(p, MediaPlayCtrl::kSourceCard);
  ASSERT_EQ(ZMPlayer_LoadFileList(p, ""), 3);
  ASSERT_EQ(ZMPlayer_PlayIndex(p, 0), 0);
  ASSERT_EQ(ZMPlayer_Play(p), 0);
  std::this_thread::sleep_for(1s);
  Pull();
  // Reported once by the card watcher; then the main window stops playback.
  ASSERT_TRUE(m_sink.WaitFor(UM_SOURCE_LOST, 1, 5000));
  const auto t0 = std::chrono::steady_clock::now();
  ZMPlayer_Stop(p);
  ZMCtrl_CloseCard();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_FALSE(ZMPlayer_IsPlaying(p));
  std::this_thread::sleep_for(2s);  // another probe period: still one report
  EXPECT_EQ(m_sink.Count(UM_SOURCE_LOST), 1);
  ZMCtrl_DestroyPlayer(p);
}

TEST_F(PulledCard, DuringBackup) {
  const std::string out = m_dir / "out";
  std::filesystem::create_directories(out);
  ZMCtrl_SetDevicePath(m_facade.get(), m_loop);
  JobRequest req = CardRequest(m_loop, 0, 3, out + "/G");
  ASSERT_TRUE(ZMCtrl_StartGroupJob(m_facade.get(), &req, 1, 4, 3));
  // Pull once the first output file is being written.
  const auto t0 = std::chrono::steady_clock::now();
  while (std::filesystem::is_empty(out) && std::chrono::steady_clock::now() - t0 < 10s)
    std::this_thread::sleep_for(5ms);
  Pull();
  ASSERT_TRUE(m_sink.WaitFor(UM_JOB_ERROR, 1, 20000)) << "the job did not report the failure";
  EXPECT_EQ(m_sink.Count(UM_JOB_DONE), 0);
  EXPECT_FALSE(m_facade->JobRunning());
  for (const auto& m : m_sink.Sequence()) {
    if (m.msg == UM_JOB_ERROR) {
      EXPECT_EQ(static_cast<intptr_t>(m.value), -9);
    }
  }
}
