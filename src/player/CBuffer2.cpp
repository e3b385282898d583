/*
 * Keeps frame records in arrival order beside one staging buffer. Init leaves the queue stopped,
 * so Reset or Begin must run before Push accepts anything. Push copies the record with its pData
 * pointer, not the bytes behind it. One auto-reset event links Push and Stop to WaitEvent.
 */
#include "CBuffer2.h"

#include <chrono>
#include <new>

namespace zm {

bool CBuffer2::Init(int size, int param, int wait) {
  if (size <= 0) return false;
  if (!m_pBuf || size / 2 > m_nBufKeep) {
    // The old buffer goes first so that two never coexist; pointers taken from it earlier end
    // here.
    m_pBuf.reset();
    m_pBuf.reset(new (std::nothrow) uint8_t[static_cast<size_t>(size)]());
    m_nBufSize = m_pBuf ? size : 0;
  }
  {
    std::lock_guard<std::mutex> lock(m_mxEvent);
    m_bEventExists = true;
    m_bEventSignalled = false;
  }
  m_nState = m_nState2 = -1;
  m_bWait = wait;
  m_nParam = param;
  m_list.clear();
  return m_pBuf != nullptr;
}

void CBuffer2::Stop() {
  m_nState = m_nState2 = -1;
  m_list.clear();
  if (m_bWait && m_bEventExists) Signal();
}

int CBuffer2::Count() { return static_cast<int>(m_list.size()); }

bool CBuffer2::Open(_frame_t* frame, bool clearList) {
  m_nState = m_nState2 = 0;
  frame->pData = m_pBuf.get();
  frame->fsize = 0;
  frame->ftype = 0;
  frame->time = 0;
  if (clearList) m_list.clear();
  return m_pBuf != nullptr;
}

bool CBuffer2::Reset(_frame_t* frame) { return Open(frame, true); }
bool CBuffer2::Begin(_frame_t* frame) { return Open(frame, false); }

bool CBuffer2::Push(const _frame_t& frame) {
  if (m_nState != 0) return false;
  // A full list is dropped whole: at a limit of 3600, the 3601st push leaves one record.
  if (MaxFrames() > 0 && static_cast<int>(m_list.size()) >= MaxFrames()) m_list.clear();
  m_list.push_back(frame);
  Signal();
  return true;
}

bool CBuffer2::Pop(_frame_t* frame) {
  if (m_list.empty()) return false;
  *frame = m_list.front();
  m_list.pop_front();
  return true;
}

void CBuffer2::Signal() {
  {
    std::lock_guard<std::mutex> lock(m_mxEvent);
    m_bEventSignalled = true;
  }
  m_cvEvent.notify_one();
}

bool CBuffer2::WaitEvent(unsigned ms) {
  std::unique_lock<std::mutex> lock(m_mxEvent);
  // A signal sent before the wait still counts, but several count as one.
  if (!m_cvEvent.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bEventSignalled; }))
    return false;
  m_bEventSignalled = false;  // auto-reset
  return true;
}

}  // namespace zm
