// A worker thread whose body loops while m_bRunning is set.
#pragma once

#include <atomic>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zm {

class CMyThread {
 public:
  static constexpr unsigned kInfinite = UINT_MAX;

  CMyThread() = default;
  CMyThread(const CMyThread&) = delete;
  CMyThread& operator=(const CMyThread&) = delete;
  // Joins every thread this object started. Owners call Stop first: a body
  // still running while the derived part is destroyed is the owner's bug.
  virtual ~CMyThread();

  // Sets m_bRunning and starts a thread on Run(). False when it cannot be created.
  virtual bool Start();
  // Clears m_bRunning and waits at most timeoutMs (kInfinite: for ever) for
  // the body to return. On time-out traces an assertion line and lets the
  // thread go on by itself; a later Stop(kInfinite) or the destructor joins
  // it. Returns 1 when a thread was started, 0 otherwise.
  virtual int Stop(unsigned timeoutMs);
  // The body; returns the thread's exit code.
  virtual int Run() = 0;
  // Sleeps 10 ms at a time while m_bRunning is set, for at most timeoutMs.
  virtual void WaitWhileRunning(unsigned timeoutMs);

  bool IsRunning() const { return m_bRunning.load() != 0; }
  // True while a started body has not yet returned.
  bool IsThreadAlive() const;
  // Waits at most timeoutMs for a started body to return, without asking
  // it to stop; true once none is running.
  bool WaitForExit(unsigned timeoutMs) const;

 protected:
  std::atomic<int> m_bRunning{0};

 private:
  struct ExitState {
    std::mutex mx;
    std::condition_variable cv;
    bool done = false;
    int code = 0;
  };

  std::thread m_hThread;
  std::shared_ptr<ExitState> m_exit;
  std::vector<std::thread> m_detached;  // bodies that outlived a Stop time-out
};

}  // namespace zm
