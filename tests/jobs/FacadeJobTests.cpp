// Group jobs started through the player facade: the job thread it was
// created with works on the card handed over by device path, its messages
// reach the main window's sink, and the job-running flag follows the job.
#include <gtest/gtest.h>

#include "CardRequest.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "CameraRecordingWriter.h"
#include "CardImageBuilder.h"
#include "JpegFixture.h"
#include "MessageRecorder.h"
#include "PlayerMessages.h"
#include "TestHost.h"
#include "TestUtil.h"
#include "ZMFunctions.h"

using namespace zm;
using namespace zm::test;

namespace {

std::vector<uint8_t> ReadAt(const std::string& path, int64_t at, size_t n) {
  std::vector<uint8_t> v(n);
  std::ifstream f(path, std::ios::binary);
  f.seekg(at);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(n));
  return v;
}

// Two recordings of one locked group.
std::string MakeLockedCard(const TempDir& dir, int64_t* catalog, int64_t size = 2 * kGiB) {
  const std::string card = dir / "card.img";
  CardImageBuilder b(size);
  b.Recordings(3);
  b.Lock(0, 0x02, 0x11);
  b.Lock(1, 0x08, 0x11);
  std::string err;
  EXPECT_TRUE(b.Write(card, &err)) << err;
  *catalog = b.CatalogAddress();
  const auto jpeg = EncodeTestFrame(160, 120);
  for (int i = 0; i < 2; ++i) {
    CameraRecordingSettings s;
    s.width = 1280;
    s.height = 720;
    s.fps = 30;
    const uint8_t start[6] = {23, 5, 1, 10, static_cast<uint8_t>(i), 0};
    std::memcpy(s.start, start, 6);
    s.groupKey = 1;
    CameraRecordingWriter w(s);
    for (int f = 0; f < 30; ++f) EXPECT_TRUE(w.AddVideoFrame(jpeg));
    EXPECT_TRUE(w.AddAudioChunk(std::vector<uint8_t>(4096, 0x11)));
    EXPECT_TRUE(PlaceRecordingInArea(card, b.AreaStart(3 + 4096 * i), w.Finish(), nullptr, nullptr, &err)) << err;
  }
  return card;
}

struct FacadeDeleter {
  void operator()(ZMCtrl* f) const { ZMCtrl_Destroy(f); }
};

}  // namespace

TEST(FacadeJobs, UnlockRunsOnTheCardOfTheDevicePath) {
  TempDir dir;
  int64_t catalog = 0;
  const std::string card = MakeLockedCard(dir, &catalog);
  TestHost host;
  ScopedHost scope(&host);
  std::string why;
  ASSERT_TRUE(host.RegisterCard(card, &why)) << why;
  MessageRecorder sink;
  std::unique_ptr<ZMCtrl, FacadeDeleter> f(ZMCtrl_Create());
  ZMCtrl_SetNotifyWindow(f.get(), &sink);
  ZMCtrl_SetDevicePath(f.get(), card);

  JobRequest req = CardRequest(card, 0, 2);
  ASSERT_TRUE(ZMCtrl_StartGroupJob(f.get(), &req, 1, 7, 0));
  ASSERT_TRUE(sink.WaitFor(UM_JOB_DONE, 1, 30000));
  EXPECT_EQ(sink.Count(UM_JOB_ERROR), 0);
  EXPECT_FALSE(f->JobRunning());
  EXPECT_EQ(ReadAt(card, catalog + 8192, 4), (std::vector<uint8_t>{0x11, 0, 0x11, 0}));
}

TEST(FacadeJobs, RefusedStartsLeaveNoJobRunning) {
  TempDir dir;
  MessageRecorder sink;
  std::unique_ptr<ZMCtrl, FacadeDeleter> f(ZMCtrl_Create());
  ZMCtrl_SetNotifyWindow(f.get(), &sink);
  JobRequest req;
  req.fileCount = 1;

  EXPECT_FALSE(ZMCtrl_StartGroupJob(f.get(), nullptr, 1, 6, 0));
  EXPECT_FALSE(ZMCtrl_StartGroupJob(f.get(), &req, 0, 6, 0));

  TraceCapture trace;
  ZMCtrl_SetDevicePath(f.get(), dir / "missing.img");
  EXPECT_FALSE(ZMCtrl_StartGroupJob(f.get(), &req, 1, 4, 2));
  EXPECT_TRUE(trace.Contains("BackupFATByGroup() Failed...\n"));
  EXPECT_FALSE(f->JobRunning());
  EXPECT_EQ(f->JobChannel(), 2);  // stored before the job was asked to start
  EXPECT_EQ(sink.Count(UM_JOB_DONE) + sink.Count(UM_JOB_ERROR), 0);
  EXPECT_FALSE(ZMCtrl_StartGroupJob(nullptr, &req, 1, 6, 0));
}

// A card with a password opens only with it; one without opens with any.
// (Card management refuses cards of 2 GiB or less, so does the password
// check before opening.)
TEST(FacadeCard, OpensOnlyWithTheCardsPassword) {
  TempDir dir;
  int64_t catalog = 0;
  const std::string card = MakeLockedCard(dir, &catalog, 3 * kGiB);
  TestHost host;
  ScopedHost scope(&host);
  std::string why;
  ASSERT_TRUE(host.RegisterCard(card, &why)) << why;
  EXPECT_EQ(ZMCtrl_CardOpen(card, "anything"), -99);  // no facade with a player yet
  std::unique_ptr<ZMCtrl, FacadeDeleter> f(ZMCtrl_Create());
  MediaPlayCtrl* p = ZMCtrl_CreatePlayer(f.get());
  ASSERT_NE(p, nullptr);

  EXPECT_EQ(ZMCtrl_CardOpen(card, "anything"), 0);
  ZMCtrl_CloseCard();
  ASSERT_EQ(f->Disk().ChangePassword(card, "", "sesame"), 0);
  for (const char* wrong : {"", "Sesame", "sesame "}) {
    SCOPED_TRACE(wrong);
    EXPECT_EQ(ZMCtrl_CardOpen(card, wrong), -99);
    EXPECT_FALSE(ZMCtrl_IsCardOpen());
  }
  EXPECT_EQ(ZMCtrl_CardOpen(card, "sesame"), 0);
  EXPECT_TRUE(ZMCtrl_IsCardOpen());
  ZMCtrl_CloseCard();
  ZMCtrl_DestroyPlayer(p);
}
