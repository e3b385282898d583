// A frame queue: the staging buffer that frame payloads are copied into
// before an output takes them, a FIFO of frame records and the event a
// producer may wait on. CVBuffer2 and CABuffer2 wrap every operation in
// their critical section; this base is not used on its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "FrameRecord.h"

namespace zm {

class CBuffer2 {
 public:
  CBuffer2(const CBuffer2&) = delete;
  CBuffer2& operator=(const CBuffer2&) = delete;
  virtual ~CBuffer2() = default;

  // Allocates the staging buffer (anew when one exists and size / 2 exceeds
  // the kept size), creates or resets the event, stops the queue and empties
  // it. False when the buffer cannot be allocated.
  virtual bool Init(int size, int param, int wait);
  // Stops the queue, empties it and releases a blocked producer.
  virtual void Stop();
  virtual int WaitFlag() { return m_bWait; }
  virtual int Count();
  virtual int Param() { return m_nParam; }
  // Opens the queue and points `frame` at the buffer start with size, type,
  // the reserved word and time cleared (speed code kept); empties the list.
  // False when there is no buffer (frame->pData is then null).
  virtual bool Reset(_frame_t* frame);
  // As Reset, keeping the list.
  virtual bool Begin(_frame_t* frame);
  // Queues a copy of `frame`; false while the queue is stopped.
  virtual bool Push(const _frame_t& frame);
  // Takes the oldest frame; false when the list is empty.
  virtual bool Pop(_frame_t* frame);
  virtual uint8_t* Buffer() { return m_pBuf.get(); }

  int State() const { return m_nState; }
  int BufferSize() const { return m_nBufSize; }
  // Waits up to ms for the event (a push, a flush or a stop); true when it was signalled.
  bool WaitEvent(unsigned ms);

 protected:
  CBuffer2() = default;
  void Signal();
  // Most frames the list holds before it is emptied; 0 = no limit.
  virtual int MaxFrames() const { return 0; }

  std::deque<_frame_t> m_list;
  std::mutex m_mxEvent;
  std::condition_variable m_cvEvent;
  bool m_bEventSignalled = false;
  bool m_bEventExists = false;
  int m_bWait = 0;
  std::unique_ptr<uint8_t[]> m_pBuf;
  int m_nBufSize = 0;
  int m_nBufKeep = 0;
  int m_nState = -1;
  int m_nState2 = -1;
  int m_nParam = 0;
  int m_nCheck = 0;

 private:
  bool Open(_frame_t* frame, bool clearList);
};

}  // namespace zm
