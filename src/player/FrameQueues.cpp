// The locked wrappers of the two frame queues.
#include "CABuffer2.h"
#include "CVBuffer2.h"

namespace zm {

// Each wrapper takes m_cs, then calls the base version by its qualified name; a plain call would
// dispatch back into the wrapper and recurse without end. Init, Stop, Push and Flush can go on to
// take m_mxEvent inside m_cs, so code holding m_mxEvent must not call into the queue. WaitEvent
// has no wrapper: waiting with m_cs held would keep Pop and Flush on other threads out until the
// timeout. Flush leaves m_nState alone, so an open queue goes on accepting pushes, and it signals
// even when the list was already empty.
#define ZM_LOCKED_QUEUE(Class)                                                                   \
  bool Class::Init(int size, int param, int wait) {                                              \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    return CBuffer2::Init(size, param, wait);                                                     \
  }                                                                                               \
  void Class::Stop() {                                                                            \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    CBuffer2::Stop();                                                                             \
  }                                                                                               \
  int Class::Count() {                                                                            \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    return CBuffer2::Count();                                                                     \
  }                                                                                               \
  bool Class::Reset(_frame_t* frame) {                                                            \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    return CBuffer2::Reset(frame);                                                                \
  }                                                                                               \
  bool Class::Begin(_frame_t* frame) {                                                            \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    return CBuffer2::Begin(frame);                                                                \
  }                                                                                               \
  bool Class::Push(const _frame_t& frame) {                                                       \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    return CBuffer2::Push(frame);                                                                 \
  }                                                                                               \
  bool Class::Pop(_frame_t* frame) {                                                              \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    return CBuffer2::Pop(frame);                                                                  \
  }                                                                                               \
  void Class::Flush() {                                                                           \
    std::lock_guard<std::recursive_mutex> lock(m_cs);                                             \
    m_list.clear();                                                                               \
    Signal();                                                                                     \
  }

// The class named here needs a recursive mutex m_cs and declarations for all eight members,
// including Flush, which has no base version. No semicolon follows, as the expansion ends with a
// function body.
ZM_LOCKED_QUEUE(CVBuffer2)
ZM_LOCKED_QUEUE(CABuffer2)

#undef ZM_LOCKED_QUEUE

void CVBuffer2::SetMaxFrames(int n) {
  // Push reads the limit twice under this same lock, so the value cannot change between the two
  // reads.
  std::lock_guard<std::recursive_mutex> lock(m_cs);
  // Nothing is trimmed here. With 100 records queued, a new limit of 50 takes effect at the next
  // Push, which empties the list and leaves 1. Zero or a negative n removes the limit.
  m_nMaxFrames = n;
}

}  // namespace zm
