// The audio frame queue; every operation runs inside its critical section.
#pragma once

#include "CBuffer2.h"
#include "CCritSecs.h"

namespace zm {

class CABuffer2 : public CBuffer2, public CCritSecs {
 public:
  // Sizes the player uses: the staging buffer and the wrap span inside it.
  static constexpr int kBufferBytes = 441000;
  static constexpr int kWrapBytes = 352800;
  bool Init(int size, int param, int wait) override;
  void Stop() override;
  int Count() override;
  bool Reset(_frame_t* frame) override;
  bool Begin(_frame_t* frame) override;
  bool Push(const _frame_t& frame) override;
  bool Pop(_frame_t* frame) override;
  // Empties the list and signals the event; the state stays.
  void Flush();
};

}  // namespace zm
