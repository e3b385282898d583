/*
 * Checks the thread wrappers, the event mutex, the clock and the debug trace. GinThread uses a tag
 * type so that one object can own several threads, while CMyThread has a single body that polls a
 * running flag. The helper classes loop until told to stop and count their runs, so the tests can
 * see when a body has started, ended or started again. Classes whose bodies use their own members
 * stop the threads in their destructors, before those members go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "CEventMutex.h"
#include "CMyThread.h"
#include "Clock.h"
#include "DebugTrace.h"
#include "GinThread.h"
#include "TestUtil.h"

using namespace zm;
using namespace std::chrono_literals;

namespace {

// Two threads on one object, told apart by their tag types.
class TwoThreads : public GinThread<int>, public GinThread<char> {
 public:
  // Both bodies use members of this class, so they must end here; by the time the base destructors
  // run, those members no longer exist.
  ~TwoThreads() override {
    GinThread<int>::StopAndWait();
    GinThread<char>::StopAndWait();
  }
  std::atomic<int> intRuns{0}, charRuns{0};
  std::atomic<bool> release{false};

 protected:
  // The pointer argument just selects the overload for its tag. This body also ends when release
  // is set, which lets a test see a thread finish without being stopped.
  void Run(int*) override {
    ++intRuns;
    while (!GinThread<int>::WaitForStop(5) && !release) {}
  }
  void Run(char*) override {
    ++charRuns;
    while (!GinThread<char>::WaitForStop(5)) {}
  }
};

// Global because the done callback is a plain function that receives nothing but a number.
std::atomic<uint32_t> g_doneArg{0};
void OnDone(uint32_t arg);

// The body's first steps run after StartAndWait returns: give them a moment.
void WaitUntil(const std::function<bool()>& cond) {
  // Gives up after about two seconds without reporting it; the check after each call shows the
  // failure.
  for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(1ms);
}
void OnDone(uint32_t arg) { g_doneArg = arg; }

}  // namespace

TEST(GinThread, StartIsIdempotentWhileAliveAndTagsAreSeparateThreads) {
  TwoThreads t;
  ASSERT_TRUE(t.GinThread<int>::StartAndWait());
  EXPECT_EQ(t.GinThread<int>::State(), 1);
  EXPECT_TRUE(t.GinThread<int>::Start());  // already running: no second body
  EXPECT_TRUE(t.GinThread<char>::StartAndWait());
  WaitUntil([&] { return t.intRuns.load() == 1 && t.charRuns.load() == 1; });
  EXPECT_EQ(t.intRuns.load(), 1);
  EXPECT_EQ(t.charRuns.load(), 1);
  t.GinThread<int>::StopAndWait();
  EXPECT_FALSE(t.GinThread<int>::IsAlive());
  EXPECT_EQ(t.GinThread<int>::State(), 2);
  EXPECT_TRUE(t.GinThread<char>::IsAlive());  // the other thread is untouched
}

TEST(GinThread, StopAndWaitWithoutThreadReturnsAndRestartRunsAgain) {
  TwoThreads t;
  t.GinThread<int>::StopAndWait();  // never started
  EXPECT_EQ(t.intRuns.load(), 0);
  t.GinThread<int>::SetDoneCallback(OnDone, 77);
  ASSERT_TRUE(t.GinThread<int>::StartAndWait());
  t.release = true;  // the body returns by itself
  while (t.GinThread<int>::IsAlive()) std::this_thread::sleep_for(1ms);
  // The loop above ends once the thread is no longer alive, so the callback must have run before
  // that point.
  EXPECT_EQ(g_doneArg.load(), 77u);
  t.GinThread<int>::StopAndWait();  // already finished
  // Lowered again so that the second body stays until the destructor stops it.
  t.release = false;
  ASSERT_TRUE(t.GinThread<int>::StartAndWait());
  WaitUntil([&] { return t.intRuns.load() == 2; });
  EXPECT_EQ(t.intRuns.load(), 2);
}

TEST(GinThread, StopRightAfterStartIsNotLost) {
  for (int i = 0; i < 50; ++i) {
    TwoThreads t;
    // Start does not wait for the body, so the stop may come before Run begins. It must be
    // remembered, or the body would loop on and StopAndWait would never return; fifty rounds give
    // the race a chance to show.
    ASSERT_TRUE(t.GinThread<char>::Start());
    t.GinThread<char>::StopAndWait();
    EXPECT_FALSE(t.GinThread<char>::IsAlive());
  }
}

namespace {
class Careless : public GinThread<long> {
 public:
  // Static, so that the body touches no member of an object whose own part is already destroyed
  // while the base destructor stops the thread.
  static inline std::atomic<bool> entered{false};

 protected:
  void Run(long*) override {
    entered = true;
    while (!WaitForStop(5)) {}
  }
};
}  // namespace

TEST(GinThread, DestroyedWhileAliveReportsAndStillStops) {
  test::TraceCapture trace;
  {
    Careless c;
    ASSERT_TRUE(c.StartAndWait());
    while (!Careless::entered) std::this_thread::sleep_for(1ms);  // inside the body
  }
  EXPECT_TRUE(trace.Contains("Panic: ~GinThread() alive \n"));
}

namespace {
class Worker : public CMyThread {
 public:
  // Waits without limit, so a test that sets stubborn must clear it before the worker goes out of
  // scope, or this never returns.
  ~Worker() override { Stop(kInfinite); }
  std::atomic<bool> stubborn{false};
  std::atomic<int> loops{0};
  void EndByItself() { m_bRunning = 0; }
  int Run() override {
    while (m_bRunning.load() || stubborn.load()) {
      ++loops;
      std::this_thread::sleep_for(2ms);
    }
    return 5;
  }
};
}  // namespace

TEST(CMyThread, StopWaitsForTheBodyOrGivesUpAfterTheTimeout) {
  Worker w;
  EXPECT_EQ(w.Stop(100), 0);  // nothing started
  ASSERT_TRUE(w.Start());
  while (w.loops.load() == 0) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(w.Stop(CMyThread::kInfinite), 1);
  EXPECT_FALSE(w.IsThreadAlive());

  test::TraceCapture trace;
  w.stubborn = true;
  ASSERT_TRUE(w.Start());
  // With no time to wait, Stop still returns 1 though the body runs on. IsRunning then tells of
  // the cleared flag, not of the thread, and the trace line is the sign that it was left behind.
  EXPECT_EQ(w.Stop(0), 1);
  EXPECT_TRUE(trace.Contains("<ASSERT>: someone thread death waiting...\n"));
  EXPECT_FALSE(w.IsRunning());
  w.stubborn = false;  // the destructor joins the thread left running
}

TEST(CMyThread, WaitWhileRunningEndsAtTheTimeout) {
  Worker w;
  ASSERT_TRUE(w.Start());
  const uint64_t t0 = NowNs();
  w.WaitWhileRunning(50);
  EXPECT_GE(NowNs() - t0, 50'000'000u);
  EXPECT_TRUE(w.IsRunning());
  w.Stop(CMyThread::kInfinite);
  w.WaitWhileRunning(10'000);  // returns at once: not running
}

TEST(CMyThread, WaitForExitLeavesTheBodyRunningAndSeesItsEnd) {
  Worker w;
  EXPECT_TRUE(w.WaitForExit(0));  // nothing started
  w.stubborn = true;
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.WaitForExit(20));
  EXPECT_TRUE(w.IsRunning());  // not asked to stop
  w.stubborn = false;
  // Both conditions of the loop must be false for the body to end; clearing one alone keeps it
  // running.
  w.EndByItself();
  EXPECT_TRUE(w.WaitForExit(10'000));
  EXPECT_FALSE(w.IsThreadAlive());
  EXPECT_EQ(w.Stop(CMyThread::kInfinite), 1);
}

TEST(CEventMutex, AnyThreadMayReleaseAndASecondLockBlocks) {
  // The mutex has no owner: the thread that holds it blocks on a second lock, and another thread
  // may release it.
  CEventMutex mx("");
  mx.Lock();
  EXPECT_FALSE(mx.TryLockFor(30));  // same thread again: blocks
  std::thread other([&] { mx.Unlock(); });
  other.join();
  EXPECT_TRUE(mx.TryLockFor(1000));
  mx.Unlock();
  EXPECT_EQ(mx.LockCount(), 0);
}

TEST(Clock, NowNsHasMillisecondStepsAndAdvances) {
  const uint64_t a = NowNs();
  std::this_thread::sleep_for(5ms);
  const uint64_t b = NowNs();
  EXPECT_EQ(a % 1000000, 0u);
  EXPECT_EQ(b % 1000000, 0u);
  // The sleep lasts at least 5 ms; asking for 4 leaves one millisecond step of slack.
  EXPECT_GE(b - a, 4'000'000u);
}

TEST(DebugTrace, LineIsCutAt511CharactersAndReachesTheLogFile) {
  test::TempDir dir;
  const std::string log = dir / "state/zmplay/debug.txt";
  setenv("ZM_DEBUG_LOG", log.c_str(), 1);
  EXPECT_EQ(DebugLogPath(), log);
  // The folders state/zmplay do not exist yet, so opening the log has to create them.
  ASSERT_TRUE(OpenDebugLog());
  test::TraceCapture trace;
  DebugTrace("%s\n", std::string(600, 'x').c_str());
  DebugTrace("QDiskSystem::Init() - Load MBR failed \n");
  CloseDebugLog();
  unsetenv("ZM_DEBUG_LOG");
  ASSERT_EQ(trace.Lines().size(), 2u);
  // 600 characters and a newline are cut to 511, so the newline is lost. The file size below shows
  // that none is added in its place.
  EXPECT_EQ(trace.Lines()[0].size(), 511u);
  FILE* f = std::fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[2048] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(n, 511u + std::strlen("QDiskSystem::Init() - Load MBR failed \n"));
  EXPECT_NE(std::string(buf).find("Load MBR failed"), std::string::npos);
}

// Engine threads trace while a test (or the window) listens: once the
// listener is replaced it is no longer running, so whatever it captured may
// go.
TEST(DebugTrace, AReplacedListenerIsNoLongerRunning) {
  std::atomic<int> inside{0}, calls{0};
  std::atomic<bool> entered{false};
  SetDebugTraceListener([&](const std::string&) {
    inside.fetch_add(1);
    calls.fetch_add(1);
    entered = true;
    // Holding each call open for a while makes it likely that the listener is being replaced while
    // a thread is inside it.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    inside.fetch_sub(1);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) DebugTrace("thread %d line %d\n", t, i);
    });
  while (!entered) std::this_thread::yield();
  // This must wait for a call in progress to finish, since the listener refers to local variables
  // of this test.
  SetDebugTraceListener({});
  // Nothing is inside the old listener any more, and nothing enters it.
  EXPECT_EQ(inside.load(), 0);
  const int seen = calls.load();
  for (auto& th : threads) th.join();
  // The threads may still be tracing after the replacement, so an equal count after joining them
  // shows that no later line reached the old listener.
  EXPECT_EQ(calls.load(), seen);
  EXPECT_GE(seen, 1);
}
