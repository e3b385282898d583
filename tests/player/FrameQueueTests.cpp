/*
 * Walks a video and an audio frame queue through their shared life cycle. Init leaves a queue
 * stopped (state -1), Reset opens it (state 0) and prepares the caller's frame, Push and Pop then
 * move frames through it, and Stop closes it again. The last test runs Stop on a second thread to
 * show that it wakes a waiter.
 */
#include <gtest/gtest.h>

#include <thread>

#include "CABuffer2.h"
#include "CVBuffer2.h"

using namespace zm;

TEST(FrameQueue, LifecycleOfTheVideoQueue) {
  CVBuffer2 q;
  _frame_t f;
  f.speedCode = 7;
  EXPECT_FALSE(q.Reset(&f));  // never initialised
  EXPECT_EQ(f.pData, nullptr);

  ASSERT_TRUE(q.Init(3 * 1024 * 1024, 0x40000, 1));
  EXPECT_EQ(q.State(), -1);
  EXPECT_EQ(q.Param(), 0x40000);
  EXPECT_EQ(q.WaitFlag(), 1);
  EXPECT_FALSE(q.Push(f));  // stopped queues take nothing
  // Non-zero values, so the checks after Reset prove the fields were cleared.
  f.fsize = 9;
  f.ftype = ft_mjpeg;
  f.time = 99;
  ASSERT_TRUE(q.Reset(&f));
  EXPECT_EQ(q.State(), 0);
  EXPECT_EQ(f.pData, q.Buffer());
  EXPECT_EQ(f.fsize, 0u);
  EXPECT_EQ(f.ftype, 0u);
  EXPECT_EQ(f.time, 0);
  EXPECT_EQ(f.speedCode, 7u);  // kept

  uint8_t* old = q.Buffer();
  ASSERT_TRUE(q.Push(f));
  ASSERT_TRUE(q.Push(f));
  ASSERT_TRUE(q.Begin(&f));    // keeps the list
  EXPECT_EQ(q.Count(), 2);
  q.Flush();                   // empties, state unchanged
  EXPECT_EQ(q.Count(), 0);
  EXPECT_EQ(q.State(), 0);
  ASSERT_TRUE(q.Push(f));
  q.Stop();
  EXPECT_EQ(q.State(), -1);
  EXPECT_EQ(q.Count(), 0);
  ASSERT_TRUE(q.Reset(&f));    // reopened, empty
  EXPECT_EQ(q.Count(), 0);

  ASSERT_TRUE(q.Init(1024, 0, 1));  // a fresh buffer of the new size, stopped
  EXPECT_EQ(q.BufferSize(), 1024);
  EXPECT_EQ(q.State(), -1);
  (void)old;
}

TEST(FrameQueue, ListIsBoundedAndPopsInOrder) {
  CVBuffer2 q;
  ASSERT_TRUE(q.Init(4096, 0, 1));
  q.SetMaxFrames(3);
  _frame_t f;
  ASSERT_TRUE(q.Reset(&f));
  // Frames 0, 1 and 2 fill the list; pushing 3 drops them yet still succeeds, so 3 is the only one
  // left to pop.
  for (uint32_t i = 0; i < 4; ++i) {
    f.posFrame = i;
    ASSERT_TRUE(q.Push(f));
  }
  EXPECT_EQ(q.Count(), 1);  // full at three: emptied before the fourth
  _frame_t out;
  ASSERT_TRUE(q.Pop(&out));
  EXPECT_EQ(out.posFrame, 3u);
  EXPECT_FALSE(q.Pop(&out));
}

TEST(FrameQueue, StopReleasesAWaitingProducer) {
  CABuffer2 q;
  ASSERT_TRUE(q.Init(441000, 0, 1));
  _frame_t f;
  ASSERT_TRUE(q.Reset(&f));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    q.Stop();
  });
  // EXPECT, not ASSERT: a failure must still reach the join, since destroying a joinable thread
  // terminates the program.
  EXPECT_TRUE(q.WaitEvent(5000));
  stopper.join();
  EXPECT_FALSE(q.WaitEvent(10));  // auto-reset
}
