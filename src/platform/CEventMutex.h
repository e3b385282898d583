// Two-state, non-recursive lock without an owner: any thread may release it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zm {

class CEventMutex {
 public:
  explicit CEventMutex(const char* name = "");
  CEventMutex(const CEventMutex&) = delete;
  CEventMutex& operator=(const CEventMutex&) = delete;
  ~CEventMutex() = default;

  // Blocks until the lock is free, then takes it. Taking it twice from one
  // thread without Unlock blocks.
  void Lock();
  // Waits at most ms milliseconds; true when the lock was taken.
  bool TryLockFor(unsigned ms);
  void Unlock();

  const char* Name() const { return m_szName; }
  int LockCount() const { return m_nLockCount.load(); }

 private:
  std::mutex m_mx;
  std::condition_variable m_cv;
  bool m_bSignalled = true;
  char m_szName[64];
  std::atomic<int> m_nLockCount{0};  // diagnosis only
};

}  // namespace zm
