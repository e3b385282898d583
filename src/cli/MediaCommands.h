#pragma once

#include <string>

#include "CommandLine.h"
#include "Snapshot.h"

namespace zm {

// True when the file at `path` begins with a RIFF header.
bool LooksLikeAvi(const std::string& path);

int RunProbe(const ParsedArgs& args);
int RunAudio(const ParsedArgs& args);
int RunSnapshot(const ParsedArgs& args);

class AVIDec;
class ZMAVICodecInstance;

struct FrameStill {
  int frameMissing = 0;     // 1: no such frame, 2: the frame cannot be read
  SnapshotOutcome outcome;  // the file written, or why not
  _frame_t record;          // the frame's GPS state and fix, and its camera time (no picture data)
};

// Which GPS fix a still carries: the one playback from the start attaches
// to the frame (what the player's snapshot saves), or the one the camera had
// recorded by that frame (what the frame's burned-in text shows; playback
// runs up to a second ahead of it).
enum class StillFix { kPlayback, kRecorded };

// Saves frame `frameNo` of the recording open in `dec` (its camera blocks
// read through `camera`) as a JPEG at `out` with the GPS fix `fix` chooses.
// `view` as for TakeSnapshot. False when the frame is missing or the file
// was not written (*still says which). Leaves `dec` positioned after the
// frame.
bool SaveFrameStill(AVIDec& dec, ZMAVICodecInstance& camera, uint32_t frameNo, int view, const std::string& out,
                    FrameStill* still, StillFix fix = StillFix::kPlayback);

}  // namespace zm
