// A worker thread as a base class. The tag type T only makes instances
// distinct, so one object can own several threads: each body is the override
// of Run(T*) for its own tag.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "DebugTrace.h"

namespace zm {

template <typename T>
class GinThread {
 public:
  using DoneFn = void (*)(uint32_t);

  GinThread() = default;
  GinThread(const GinThread&) = delete;
  GinThread& operator=(const GinThread&) = delete;

  // Owners stop their thread before destruction. A thread still alive here
  // is a bug in the owner: it is reported, asked to stop and joined, so that
  // it never outlives the object.
  virtual ~GinThread() {
    if (m_bAlive.load()) {
      DebugTrace("Panic: ~GinThread() alive \n");
      RequestStop();
    }
    if (m_hThread.joinable() && m_hThread.get_id() != std::this_thread::get_id()) m_hThread.join();
    else if (m_hThread.joinable()) m_hThread.detach();
  }

  // Starts the body unless it is already running (then true at once).
  // Returns false when the thread cannot be created. Does not wait.
  bool Start() {
    if (m_bAlive.load()) return true;
    m_nState.store(0);
    if (m_hThread.joinable()) m_hThread.join();  // finished earlier run
    // Cleared and raised here rather than inside the new thread, so that a
    // stop requested right after Start is seen by the body and waited for.
    m_bStop.store(false);
    m_bAlive.store(true);
    try {
      m_hThread = std::thread(&GinThread::Body, this);
    } catch (const std::system_error&) {
      m_bAlive.store(false);
      return false;
    }
    return true;
  }

  // Start, then wait until the body has begun (state no longer 0).
  bool StartAndWait() {
    if (!Start()) return false;
    std::unique_lock<std::mutex> lock(m_mxWake);
    m_cvWake.wait(lock, [this] { return m_nState.load() != 0; });
    return true;
  }

  // Asks the body to return and waits until it has, without a time limit.
  // Returns at once when no body is running.
  void StopAndWait() {
    if (!m_bAlive.load()) return;
    RequestStop();
    if (m_hThread.get_id() == std::this_thread::get_id()) return;  // from its own body
    {
      std::unique_lock<std::mutex> lock(m_mxWake);
      m_cvWake.wait(lock, [this] { return !m_bAlive.load(); });
    }
    if (m_hThread.joinable()) m_hThread.join();
  }

  bool IsAlive() const { return m_bAlive.load(); }
  // 0 not running yet, 1 body running, 2 body returned.
  int State() const { return m_nState.load(); }
  bool StopRequested() const { return m_bStop.load(); }

  void RequestStop() {
    {
      std::lock_guard<std::mutex> lock(m_mxWake);
      m_bStop.store(true);
    }
    m_cvWake.notify_all();
  }

  // Optional completion callback, called on the thread after Run returns.
  void SetDoneCallback(DoneFn fn, uint32_t arg) {
    m_pfnDone = fn;
    m_pDoneArg = arg;
  }

 protected:
  // The body; expected to return soon after a stop is requested.
  virtual void Run(T* tag) = 0;

  // Sleeps up to ms milliseconds; returns true at once when a stop is requested.
  bool WaitForStop(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_mxWake);
    return m_cvWake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStop.load(); });
  }

 private:
  void Body() {
    SetState(1);
    Run(static_cast<T*>(nullptr));
    if (m_pfnDone) m_pfnDone(m_pDoneArg);
    {
      std::lock_guard<std::mutex> lock(m_mxWake);
      m_nState.store(2);
      m_bAlive.store(false);
    }
    m_cvWake.notify_all();
  }

  void SetState(int s) {
    {
      std::lock_guard<std::mutex> lock(m_mxWake);
      m_nState.store(s);
    }
    m_cvWake.notify_all();
  }

  std::thread m_hThread;
  std::atomic<int> m_nState{0};
  std::atomic<bool> m_bStop{false};
  uint32_t m_pDoneArg = 0;
  DoneFn m_pfnDone = nullptr;
  std::atomic<bool> m_bAlive{false};
  std::mutex m_mxWake;
  std::condition_variable m_cvWake;
};

}  // namespace zm
