// Saving the shown frame as a JPEG file: the whole frame, or one camera of
// a side-by-side two-camera frame re-encoded to 640 x 480, in the layout
// its GPS state calls for (E with Exif GPS while the frame has a fix, else
// S for a whole frame and R for a re-encoded camera).
#pragma once

#include <string>

#include "FrameRecord.h"

namespace zm {

struct SnapshotOutcome {
  int result = 0;        // 1 once a layout writer was called, else 0
  bool written = false;  // the file is in place
  char layout = 0;       // 'E', 'S' or 'R'
  std::string path;      // the file name used
  std::string error;     // why nothing was written
};

// A fix of its own (state 1), or the last fix carried between two GPS
// records (state 0 with a position); never the empty position of a frame
// before the first record.
bool SnapshotHasFix(const _frame_t& frame);

// `view` 1 or 2 picks a camera, anything else the whole frame; `requested`
// is the path the user chose (".jpg" is appended unless present). Runs on
// the caller's thread; builds and frees its own codec pair.
SnapshotOutcome TakeSnapshot(const _frame_t& frame, int view, const std::string& requested);

}  // namespace zm
