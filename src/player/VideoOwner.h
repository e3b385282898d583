// What a video output needs from the player facade that owns it: where its
// messages go, the view selection, the snapshot request and the on-screen
// text. The facade implements it; tests give a small fake.
#pragma once

#include <cstdint>

#include "FrameRecord.h"

namespace zm {

class NotifySink;
class PictureCanvas;
class CVideoCtx;

struct PictureRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class VideoOwner {
 public:
  virtual ~VideoOwner() = default;
  // Receiver of 8031, 8034 and 8037; may be null.
  virtual NotifySink* Notify() = 0;
  // Value passed as the first message parameter (the facade's address).
  virtual uintptr_t NotifyTag() const = 0;
  // 0 whole picture, 1 left half, 2 right half of a side-by-side picture.
  virtual int View() const = 0;
  // Index (0 or 1) of this output among the owner's views.
  virtual int ViewIndex(const CVideoCtx* video) const = 0;
  virtual bool SnapshotPending(int viewIndex) const = 0;
  // While not 0 the output rebuilds its drawing chain at every frame.
  virtual int SnapshotCountdown() const = 0;
  virtual void SetSnapshotCountdown(int n) = 0;
  // Sizes of the last decoded picture and of its drawing.
  virtual void SetPictureSize(int w, int h) = 0;
  virtual void SetDrawSize(int w, int h) = 0;
  // Draws the on-screen text of `viewIndex` and takes a pending snapshot.
  // Called on the play thread inside the output's lock.
  virtual void DrawOverlay(int viewIndex, PictureCanvas& canvas, const _frame_t& frame) = 0;
  // Part of the picture that is shown.
  virtual PictureRect SourceRect() const = 0;
};

}  // namespace zm
