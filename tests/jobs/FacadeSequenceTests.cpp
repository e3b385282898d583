// The player facade driven as the main window drives it, at any moment of
// play: a card pulled after the facade that opened it is gone, and a long
// seeded random sequence of every facade call (sources, play commands,
// speeds, snapshots, jobs started and cancelled, the card pulled and put
// back, the facade destroyed and made again) that must end without a
// crash, a hang or a sanitizer report and with a consistent play state.
//
// ZM_FACADE_SEQ_OPS=N runs N operations instead of the short default;
// ZM_FACADE_SEQ_SEED=S replays the sequence of a failing seed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "CardImageBuilder.h"
#include "CameraRecordingWriter.h"
#include "Clock.h"
#include "MessageRecorder.h"
#include "NullSoundDevice.h"
#include "OffscreenSurface.h"
#include "PlayerMessages.h"
#include "QDiskSystem.h"
#include "RecordingFixture.h"
#include "TestHost.h"
#include "TestUtil.h"
#include "ZMFunctions.h"

using namespace zm;
using namespace zm::test;

namespace {

// The recordings of the test card: two side-by-side two-camera ones and
// three small ones, a few seconds each.
const std::vector<std::vector<uint8_t>>& CardRecordings() {
  static const std::vector<std::vector<uint8_t>> recs = [] {
    std::vector<std::vector<uint8_t>> r;
    for (int i = 0; i < 5; ++i) {
      const bool twoCameras = i == 1 || i == 3;
      r.push_back(ToneRecording(2 + i % 3, static_cast<uint8_t>(i), twoCameras ? 1280 : 320, twoCameras ? 480 : 240));
    }
    return r;
  }();
  return recs;
}

// Writes the test card to `path` (through a file beside it, renamed at the
// end, so that a handle still open on an earlier card keeps that one).
// Card management refuses cards of 2 GiB or less, hence 3 GiB (sparse).
bool WriteCard(const std::string& path, std::string* err) {
  CardImageBuilder b(3 * kGiB);
  const auto& recs = CardRecordings();
  b.Recordings(static_cast<int>(recs.size()));
  b.Lock(1, 0x02, 0x11);
  b.Lock(2, 0x08, 0x11);
  const std::string tmp = path + ".new";
  if (!b.Write(tmp, err)) return false;
  for (size_t i = 0; i < recs.size(); ++i)
    if (!PlaceRecordingInArea(tmp, b.AreaStart(3 + 4096 * static_cast<int32_t>(i)), recs[i], nullptr, nullptr, err))
      return false;
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec && err) *err = ec.message();
  return !ec;
}

// The card taken out of its reader: the image keeps its name but holds
// nothing, so the card watcher's next probe fails.
bool PullCard(const std::string& path) { return ::truncate(path.c_str(), 0) == 0; }

bool WatcherAlive() { return QDiskSystem::Instance().GinThread<QDiskSystem>::IsAlive(); }

bool WaitUntil(const std::function<bool()>& done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

// The card layer outlives every facade; the card-lost notice of a facade
// that is gone must reach nobody (and touch no freed memory), while a live
// facade still gets it.
TEST(FacadeCardLost, NoticeReachesOnlyALiveFacade) {
  for (const bool destroyFirst : {false, true}) {
    SCOPED_TRACE(destroyFirst ? "facade destroyed before the card is pulled" : "facade alive");
    TempDir dir;
    const std::string card = dir / "card.img";
    std::string err;
    ASSERT_TRUE(WriteCard(card, &err)) << err;
    TestHost host;
    ScopedHost scope(&host);
    ASSERT_TRUE(host.RegisterCard(card, &err)) << err;

    MessageRecorder sink;
    ZMCtrl* f = ZMCtrl_Create();
    ZMCtrl_SetNotifyWindow(f, &sink);
    MediaPlayCtrl* p = ZMCtrl_CreatePlayer(f);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(ZMCtrl_CardOpen(card), 0);
    ASSERT_TRUE(WatcherAlive());
    if (destroyFirst) ZMCtrl_Destroy(f);

    ASSERT_TRUE(PullCard(card));
    // The watcher reports once and ends.
    EXPECT_TRUE(WaitUntil([] { return !WatcherAlive(); }, 5000)) << "the card watcher did not notice the pull";
    EXPECT_EQ(sink.Count(UM_SOURCE_LOST), destroyFirst ? 0 : 1);

    if (!destroyFirst) ZMCtrl_Destroy(f);
    ZMCtrl_CloseCard();
  }
}
