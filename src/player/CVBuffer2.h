// The video frame queue; every operation runs inside its critical section.
#pragma once

#include "CBuffer2.h"
#include "CCritSecs.h"

namespace zm {

class CVBuffer2 : public CBuffer2, public CCritSecs {
 public:
  static constexpr int kDefaultMaxFrames = 3600;
  // Sizes the player uses: the staging buffer, and the span inside it in
  // which the write position wraps (a payload up to the rest always fits).
  static constexpr int kBufferBytes = 3145728;
  static constexpr int kWrapBytes = 0xC0000;
  static constexpr int kParam = 0x40000;

  bool Init(int size, int param, int wait) override;
  void Stop() override;
  int Count() override;
  bool Reset(_frame_t* frame) override;
  bool Begin(_frame_t* frame) override;
  bool Push(const _frame_t& frame) override;
  bool Pop(_frame_t* frame) override;
  // Empties the list and signals the event; the state stays.
  void Flush();

  void SetMaxFrames(int n);
  int MaxFrames() const override { return m_nMaxFrames; }

 private:
  int m_nMaxFrames = kDefaultMaxFrames;
};

}  // namespace zm
