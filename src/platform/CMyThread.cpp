/*
 * Runs a body on a thread and follows its end through a shared ExitState, since std::thread has no
 * timed join. Start creates the state, the body marks it done, and Stop waits on it before
 * joining. A thread that outlasts the wait is parked in m_detached for a later join.
 */
#include "CMyThread.h"

#include <chrono>
#include <system_error>

#include "Clock.h"
#include "DebugTrace.h"

namespace zm {

CMyThread::~CMyThread() {
  m_bRunning.store(0);
  if (m_hThread.joinable()) m_hThread.join();
  for (auto& t : m_detached)
    if (t.joinable()) t.join();
}

bool CMyThread::Start() {
  m_bRunning.store(1);
  // Assigning over a joinable std::thread calls std::terminate, so an earlier handle is moved away
  // first.
  if (m_hThread.joinable()) m_detached.push_back(std::move(m_hThread));
  // A fresh state for each run, also owned by the lambda, so a body that outlives Stop can still
  // mark its end after m_exit is reset.
  auto exit = std::make_shared<ExitState>();
  try {
    m_hThread = std::thread([this, exit] {
      const int code = Run();
      {
        std::lock_guard<std::mutex> lock(exit->mx);
        exit->done = true;
        exit->code = code;
      }
      exit->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_exit = std::move(exit);
  return true;
}

int CMyThread::Stop(unsigned timeoutMs) {
  m_bRunning.store(0);
  if (timeoutMs == kInfinite) {
    // Waiting for ever covers the bodies an earlier Stop gave up on, so an
    // owner's destructor never runs beside one of them.
    for (auto& t : m_detached)
      if (t.joinable()) t.join();
    m_detached.clear();
  }
  if (!m_hThread.joinable()) return 0;
  bool done;
  {
    std::unique_lock<std::mutex> lock(m_exit->mx);
    if (timeoutMs == kInfinite) {
      m_exit->cv.wait(lock, [this] { return m_exit->done; });
      done = true;
    } else {
      done = m_exit->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return m_exit->done; });
    }
  }
  if (done) {
    m_hThread.join();
  } else {
    DebugTrace("<ASSERT>: someone thread death waiting...\n");
    m_detached.push_back(std::move(m_hThread));
  }
  m_exit.reset();
  return 1;
}

void CMyThread::WaitWhileRunning(unsigned timeoutMs) {
  // The time is tested between 10 ms sleeps, so a timeoutMs of 25 takes at most three of them,
  // about 30 ms.
  const uint64_t start = NowNs();
  while (m_bRunning.load() && (NowNs() - start) / 1000000ull < timeoutMs) SleepMs(10);
}

bool CMyThread::IsThreadAlive() const {
  if (!m_exit) return false;
  std::lock_guard<std::mutex> lock(m_exit->mx);
  return !m_exit->done;
}

bool CMyThread::WaitForExit(unsigned timeoutMs) const {
  if (!m_exit) return true;
  std::unique_lock<std::mutex> lock(m_exit->mx);
  return m_exit->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_exit->done; });
}

}  // namespace zm
