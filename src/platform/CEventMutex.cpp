/*
 * Builds a lock from one flag guarded by a mutex: a taker waits until the flag is set and clears
 * it, and a release sets it and wakes one waiter.
 */
#include "CEventMutex.h"

#include <chrono>
#include <cstdio>

namespace zm {

CEventMutex::CEventMutex(const char* name) {
  std::snprintf(m_szName, sizeof m_szName, "%s", name ? name : "");
}

void CEventMutex::Lock() {
  // Raised before the wait, so blocked callers count too: one holder and two waiters give 3.
  ++m_nLockCount;
  std::unique_lock<std::mutex> lock(m_mx);
  m_cv.wait(lock, [this] { return m_bSignalled; });
  m_bSignalled = false;
}

bool CEventMutex::TryLockFor(unsigned ms) {
  ++m_nLockCount;
  std::unique_lock<std::mutex> lock(m_mx);
  if (!m_cv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bSignalled; })) {
    --m_nLockCount;
    return false;
  }
  m_bSignalled = false;
  return true;
}

void CEventMutex::Unlock() {
  --m_nLockCount;
  {
    std::lock_guard<std::mutex> lock(m_mx);
    m_bSignalled = true;
  }
  m_cv.notify_one();
}

}  // namespace zm
