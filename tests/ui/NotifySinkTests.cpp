// The engine's messages become values on the posting thread: blocks handed
// over are copied and freed there, each notice carries the playback and job
// it belongs to, the UI thread is woken once for what queued up, and
// per-frame notices not yet taken give way to newer ones.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Notices.h"
#include "PlayerMessages.h"

using namespace zm;

namespace {

TEST(NoticeQueue, TakesOverBlocksAndStampsGenerationAndJob) {
  std::atomic<int> wakes{0};
  NoticeQueue q([&] { ++wakes; });
  q.SetGeneration(3);
  q.SetJob(7);
  auto* header = new uint8_t[7]{4, 0, 0, 0, 1, 2, 3};
  q.Post(UM_GSENSOR_HEADER, 0, reinterpret_cast<uintptr_t>(header));
  // The data block is as long as the header before it says.
  auto* data = new uint8_t[4]{9, 8, 7, 6};
  q.Post(UM_GSENSOR_DATA, 0, reinterpret_cast<uintptr_t>(data));
  auto* track = new std::vector<_GpsValEntry>(2);
  (*track)[1].latitude = 47.5;
  q.Post(UM_GPS_TRACK, 0, reinterpret_cast<uintptr_t>(track));
  q.SetJob(0);
  q.Post(UM_JOB_ERROR, 0, static_cast<uintptr_t>(static_cast<intptr_t>(-9)));
  q.Post(12345, 0, 0);  // no notice of the window's: dropped
  EXPECT_EQ(wakes.load(), 1);

  const std::vector<Notice> got = q.Take();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].generation, 3u);
  EXPECT_EQ(got[0].job, 7u);
  EXPECT_EQ(std::get<note::GSensorHeader>(got[0].value).header[6], 3);
  EXPECT_EQ(std::get<note::GSensorData>(got[1].value).samples, (std::vector<uint8_t>{9, 8, 7, 6}));
  ASSERT_EQ(std::get<note::GpsTrack>(got[2].value).track.size(), 2u);
  const double latitude = std::get<note::GpsTrack>(got[2].value).track[1].latitude;  // packed: read, not referred to
  EXPECT_EQ(latitude, 47.5);
  EXPECT_EQ(got[3].job, 0u);
  EXPECT_EQ(std::get<note::JobError>(got[3].value).code, -9);
  // Taken: the next post wakes the receiver again.
  q.Post(UM_PLAY_ENDED, 0, 0);
  EXPECT_EQ(wakes.load(), 2);
}

TEST(NoticeQueue, PerFrameNoticesGiveWayToNewerOnesButKeepTheirPlace) {
  NoticeQueue q(nullptr);
  q.Post(UM_POSITION, 0, 1);
  q.Post(UM_GPS_SAMPLE, 0, reinterpret_cast<uintptr_t>(new _GpsValEntry()));
  q.Post(UM_POSITION, 0, 2);  // replaces 1
  q.Post(UM_FRAME_COUNT, 0, 900);
  q.Post(UM_POSITION, 0, 3);  // after the frame count: a place of its own
  q.Post(UM_POSITION, 0, 4);  // replaces 3
  q.SetGeneration(1);
  q.Post(UM_POSITION, 0, 5);  // another playback's: never merged with the last
  const std::vector<Notice> got = q.Take();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(std::get<note::Position>(got[0].value).frame, 2);
  EXPECT_TRUE(std::holds_alternative<note::GpsSample>(got[1].value));
  EXPECT_EQ(std::get<note::FrameCount>(got[2].value).frames, 900);
  EXPECT_EQ(std::get<note::Position>(got[3].value).frame, 4);
  EXPECT_EQ(std::get<note::Position>(got[4].value).frame, 5);
  EXPECT_EQ(got[4].generation, 1u);
}

TEST(NoticeQueue, ManySendersKeepTheirOwnOrderAndAClosedQueueOnlyFrees) {
  NoticeQueue q(nullptr);
  constexpr int kSenders = 4, kEach = 500;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s)
    senders.emplace_back([&q, s] {
      for (int i = 0; i < kEach; ++i) q.Post(UM_FRAME_COUNT, 0, static_cast<uintptr_t>(s * kEach + i));
    });
  for (auto& t : senders) t.join();
  const std::vector<Notice> got = q.Take();
  ASSERT_EQ(got.size(), size_t(kSenders * kEach));
  std::vector<int> last(kSenders, -1);
  for (const Notice& n : got) {
    const int v = std::get<note::FrameCount>(n.value).frames;
    EXPECT_GT(v % kEach, last[v / kEach]);
    last[v / kEach] = v % kEach;
  }
  q.Post(UM_GPS_SAMPLE, 0, reinterpret_cast<uintptr_t>(new _GpsValEntry()));
  q.Close();
  // Freed where posted (ASan tells a leak), and nothing is queued.
  q.Post(UM_GPS_SAMPLE, 0, reinterpret_cast<uintptr_t>(new _GpsValEntry()));
  q.Post(UM_GPS_TRACK, 0, reinterpret_cast<uintptr_t>(new std::vector<_GpsValEntry>(5)));
  EXPECT_TRUE(q.Take().empty());
}

}  // namespace
